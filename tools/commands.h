// The commands of the tobrix host. Each takes the words after its name and
// returns the process's exit code (command_line.h).
#pragma once

#include "command_line.h"

int RunDevices(Arguments& arguments);
int RunInfo(Arguments& arguments);
int RunRecord(Arguments& arguments);
int RunGrab(Arguments& arguments);
int RunPlay(Arguments& arguments);
int RunServe(Arguments& arguments);
