// The System subroutine (bif 507): directories, listings, disk space,
// setting the date and time, filling a string.
#pragma once

#include <ctime>

// Sets the system's clock to the local time `local` (fields already checked);
// returns 0, or the system's error number when it refuses. The default asks
// the kernel; tests install their own so the machine's clock is never changed.
using clock_set_fn = int (*)(const std::tm& local);
int system_clock_set_default(const std::tm& local);

// The unit's state; system_reset gives it the values shown.
struct system_state {
    clock_set_fn clock_set = system_clock_set_default;
};
extern system_state system_bifs;
void system_reset();
