// TIME, DATE$, RND, RANDOMIZE and PAUSE.
#include "bifs/time.h"

#include <unistd.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "bifs/args.h"
#include "bifs/bifs.h"
#include "vm/interp.h"
#include "vm/operands.h"
#include "vm/state.h"
#include "vm/values/number.h"
#include "vm/values/string.h"
#include "window/text.h"

// Reads the clock and draws pseudo-random numbers for the program, storing results through operand
// cells. RND and RANDOMIZE share the seed held here: the first steps it, the second shifts it.
// PAUSE waits through a pointer in the same state. time_reset restores all of this, while
// random_reset touches the seed alone.
time_state time_bifs;

void time_reset() { time_bifs = time_state{}; }

void random_reset() { time_bifs.rnd.seed = rnd_start_seed; }

// Saving the old value lets scopes nest: an inner one that ends leaves the flag set for the outer.
wait_flag_scope::wait_flag_scope() : saved(vm.wait_flag) { vm.wait_flag = true; }
wait_flag_scope::~wait_flag_scope() { vm.wait_flag = saved; }

void pause_wait(int32_t ms) { text_pause_wait(ms); }

// -> N seconds since local midnight
void bif_TIME() {
    vmaddr out = number_operand();
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm t;
    localtime_r(&ts.tv_sec, &t);
    int64_t ms = t.tm_hour * 3600000ll + t.tm_min * 60000ll + t.tm_sec * 1000ll + ts.tv_nsec / 1000000;
    store_double(out, static_cast<double>(ms) / 1000.0);
}

// -> S local date as eight digits
void bif_DATE_string() {
    vmaddr out = string_operand();
    std::time_t now = std::time(nullptr);
    std::tm t;
    localtime_r(&now, &t);
    char text[32];
    std::snprintf(text, sizeof text, "%d%.2d%.2d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    string_set_cstr(out, text);
}

// -> N next number in [0, 1)
void bif_RND() {
    vmaddr out = number_operand();
    // Wraps modulo 2^32. From the start seed 0xFFFF0000 the first step gives 0x8C6B0001; dropping
    // the low bit leaves 31 bits, and the division gives about 0.5485.
    time_bifs.rnd.seed = time_bifs.rnd.seed * 1220703125u + 1u;
    uint32_t v = time_bifs.rnd.seed >> 1;
    if (v == 0) set_integer(out, 0);
    else store_double(out, static_cast<double>(v) / 2147483648.0);
}

void bif_RANDOMIZE() {
    uint32_t t = static_cast<uint32_t>(std::time(nullptr));
    time_bifs.rnd.secondary = time_bifs.rnd.secondary * 214013u + 2531011u;
    uint32_t r = (time_bifs.rnd.secondary >> 16) & 0x7FFFu;
    uint32_t p = static_cast<uint32_t>(getpid());
    time_bifs.rnd.seed = time_bifs.rnd.seed + r * p + t;
}

// N seconds
void bif_PAUSE() {
    double ms = double_operand() * 1000.0;
    // Rounded as ROUND does; below one half (and NaN) nothing is waited.
    if (!(ms >= 0.5)) return;
    // The cap comes before the cast, which is undefined for a double beyond int32_t.
    int32_t n = ms >= 2147483647.0 ? INT32_MAX : static_cast<int32_t>(std::round(ms));
    time_bifs.wait(n);
}
