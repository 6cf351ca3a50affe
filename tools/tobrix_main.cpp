// The tobrix command-line host: lists devices, describes media files,
// records streams into AVI files and grabs frames, through the library's
// exported calls.
#include <tobrix.h>

#include "commands.h"
#include "library_session.h"

extern "C" {
#include <libavutil/log.h>
}

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Command {
  const char* name;
  int (*run)(Arguments&);
  const char* summary;
};

constexpr Command kCommands[] = {
    {"devices", RunDevices, "list the video input devices and virtual cameras"},
    {"info", RunInfo, "describe a media file: streams, codec, size, rate, frames, key frames, index"},
    {"record", RunRecord, "record devices and files into AVI files, one a stream"},
    {"grab", RunGrab, "write one frame of a device or file to a PNG"},
    {"play", RunPlay, "play an AVI file, counting frames; a contact sheet of it"},
    {"serve", RunServe, "show every stream live in a web browser, with grab and record buttons"},
};

void PrintUsage(FILE* out) {
  const unsigned version = GetTOBRIXVersion();
  std::fprintf(out, "usage: tobrix [-v] COMMAND [OPTIONS] | --version   (library %u.%u)\n\ncommands:\n", version >> 16,
               version & 0xFFFF);
  for (const Command& command : kCommands) std::fprintf(out, "  %-8s %s\n", command.name, command.summary);
  std::fprintf(out,
               "\n`tobrix COMMAND --help` describes a command. -v prints the library's log on stderr.\n"
               "Virtual cameras come from TOBRIX_VIRTUAL_CAMERAS, for example\n"
               "  TOBRIX_VIRTUAL_CAMERAS='Test Camera:640x480@30:YUY2;Camcorder:dv'\n\n%s",
               kExitCodeHelp);
}

}  // namespace

int main(int argc, char** argv) {
  // A write past the limit on file sizes (ulimit -f) fails as one on a full
  // disk does, so that the files written so far are completed.
  std::signal(SIGXFSZ, SIG_IGN);
  const bool verbose = TakeVerbose(&argc, argv);
  SetVerbose(verbose);
  // FFmpeg's notes on what it probes are no business of the user's.
  if (!verbose) av_log_set_level(AV_LOG_QUIET);
  if (argc < 2) {
    PrintUsage(stderr);
    return kExitUsage;
  }
  const std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    PrintUsage(stdout);
    return kExitOk;
  }
  if (name == "--version" || name == "-V") {
    const unsigned version = GetTOBRIXVersion();
    std::printf("tobrix %u.%u\n", version >> 16, version & 0xFFFF);
    return kExitOk;
  }
  for (const Command& command : kCommands) {
    if (name != command.name) continue;
    Arguments arguments(std::vector<std::string>(argv + 2, argv + argc));
    return command.run(arguments);
  }
  return Fail(kExitUsage, "no command '" + name + "' (see tobrix --help)");
}
