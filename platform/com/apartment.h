/*
 * Lets object creation refuse a thread that has no CoInitialize outstanding.
 */
#pragma once

#include <platform/com.h>

bool ComInitializedOnThisThread();
