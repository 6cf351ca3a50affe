// The system reference clock.
#pragma once

#include <platform/dshow/clock.h>

// The system clock: the monotonic clock in 100-ns units.
REFERENCE_TIME SystemClockNow();
// A new IReferenceClock on SystemClockNow, with one reference.
IReferenceClock* CreateSystemClock();
