// What every benchmark program here needs: a clock, a line per phase, and
// the array operands the Object interface takes (a holder cell pointing at
// a one-dimensional array, as the program's own variables are).
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "objects/events.h"
#include "objects/objects.h"
#include "vm/memory.h"
#include "vm/values/array.h"
#include "vm/values/number.h"
#include "vm/values/string.h"
#include "window/install.h"
#include "window/window.h"

namespace bench {

using clock_type = std::chrono::steady_clock;

inline double seconds_since(clock_type::time_point t0) {
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

// One line per phase: name, items or calls, seconds, rate. Each program
// keeps the columns and rate unit its script and notes were written with.
//   const bench::reporter report{40, 4, "per s"};   report("phase", n, s);
struct reporter {
    int width;          // of the name column
    int digits;         // after the point in the seconds
    const char* unit;   // after the rate
    void operator()(const char* what, long n, double s) const {
        std::printf("%-*s %8ld %9.*f s %12.0f %s\n", width, what, n, digits, s, n / s, unit);
    }
};

// The run-time as a bound program has it before its first instruction,
// without a program: VM memory, strings, the window layer, the event queue
// and the Object interface fresh and installed, the hidden default window
// made (on whatever screen QT_QPA_PLATFORM names).
inline void objects_start() {
    vm_memory_init();
    strings_init();
    window_reset();
    event_queue_reset();
    objects_reset();
    window_install();
    events_install();
    objects_install();
    window_create_default();
}

// A new cell holding `array`, as a program's array variable does.
inline vmaddr holder_of(vmaddr array) {
    vmaddr h = block_alloc(4);
    vm_wr32(h, array);
    return h;
}

// A string array (1 to size) holding `items`, through its holder.
inline vmaddr strings(const std::vector<std::string>& items) {
    const int32_t b[2] = {1, int32_t(items.size())};
    vmaddr a = array_new(array_strings, 1, b, 0x7FFFFFFF);
    for (size_t i = 0; i < items.size(); i++)
        string_set_bytes(array_elements(a) + 8 * uint32_t(i), items[i].data(), int32_t(items[i].size()));
    return holder_of(a);
}

// A number array (1 to size) holding `items`, through its holder.
inline vmaddr numbers(const std::vector<int32_t>& items) {
    const int32_t b[2] = {1, int32_t(items.size())};
    vmaddr a = array_new(array_numbers, 1, b, 0);
    for (size_t i = 0; i < items.size(); i++) set_integer(array_elements(a) + 8 * uint32_t(i), items[i]);
    return holder_of(a);
}

}  // namespace bench
