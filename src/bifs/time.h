// Dates, times, random numbers and the timed pause.
#pragma once

#include <cstdint>

// The random state: one seed for the whole run, and the secondary sequence
// RANDOMIZE mixes in (s := s * 214013 + 2531011, value (s >> 16) & 0x7FFF).
struct random_state {
    uint32_t seed;
    uint32_t secondary;
};

// An unseeded program always produces the same sequence from this seed.
constexpr uint32_t rnd_start_seed = 0xFFFF0000u;

// Sets the seed to its start value; linking calls it before the main
// program runs. The secondary sequence runs on for the whole process.
void random_reset();

// The pause wait: `ms` milliseconds (nothing for 0 or less) with the wait
// flag set, pumping window events meanwhile so windows and menus stay alive;
// no B-code runs during it.
void pause_wait(int32_t ms);

using pause_wait_fn = void (*)(int32_t ms);

// The unit's state; time_reset gives it the values shown.
struct time_state {
    random_state rnd = {rnd_start_seed, 1};
    pause_wait_fn wait = pause_wait;  // what PAUSE calls with its milliseconds; tests replace it
};
extern time_state time_bifs;
void time_reset();

// Sets the wait flag for its lifetime and restores the previous value,
// also when an error or a process end leaves through it.
struct wait_flag_scope {
    bool saved;
    wait_flag_scope();
    ~wait_flag_scope();
    wait_flag_scope(const wait_flag_scope&) = delete;
    wait_flag_scope& operator=(const wait_flag_scope&) = delete;
};
