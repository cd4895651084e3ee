// The window benchmark: refresh steps after small drawings, and key events
// through the window callback, the event queue and the event bif.
//
// usage: window_bench [N]   (N steps and N keys; default 100000)
// Prints one line per measurement: name, count, seconds, per second.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "bench_support.h"
#include "objects/events.h"
#include "vm/interp.h"
#include "vm/memory.h"
#include "vm/state.h"
#include "vm/values/string.h"
#include "window/install.h"
#include "window/window.h"

namespace {

using namespace bench;
const bench::reporter report{34, 3, "/s"};

}  // namespace

int main(int argc, char** argv) {
    long n = argc > 1 ? std::atol(argv[1]) : 100000;
    if (n <= 0) n = 100000;
    vm_memory_init();
    strings_init();
    window_reset();
    event_queue_reset();
    window_install();
    events_install();
    window_create_default();
    window_check_default();
    window_record& w = windows.win[0];

    // A short line on the window and on its backing pixmap, then the
    // refresh step, as a drawing bif does; a pump every 32 drawings, about
    // as often as a program of drawing calls reaches a yield point.
    auto t0 = clock_type::now();
    for (long i = 0; i < n; i++) {
        int x = int(i % 600), y = int((i / 600) % 400);
        xp_dwin_draw_set_pos(w.tk_window, x, y);
        xp_dwin_draw_line(w.tk_window, x + 5, y + 3);
        xp_dwin_draw_set_pos(w.pixmap, x, y);
        xp_dwin_draw_line(w.pixmap, x + 5, y + 3);
        window_refresh(0);
        if (i % 32 == 31) xp_pump_events_at_yield();
    }
    xp_pump_events();
    report("drawing + refresh step", n, seconds_since(t0));

    // Keys through the callback into the queue, then out through the bif.
    event_mode_set(true);
    xp_event ev;
    ev.kind = xp_e_char;
    ev.win = w.tk_window;
    uint64_t bytes0 = block_live_bytes();
    t0 = clock_type::now();
    for (long i = 0; i < n; i++) {
        ev.y = 32 + int(i % 90);
        window_event(0, ev);
    }
    double queued = seconds_since(t0);
    uint64_t bytes1 = block_live_bytes();
    t0 = clock_type::now();
    long got = 0;
    while (event_bif(0).name[0]) got++;
    double delivered = seconds_since(t0);
    report("keys: callback -> queue", n, queued);
    report("keys: queue -> event bif", got, delivered);
    std::printf("%-34s %8.1f bytes\n", "queue memory per key event", double(bytes1 - bytes0) / double(n));

    // The same keys as Qt key events, through the toolkit's test interface
    // (posted to the widget, converted and delivered by the pump).
    t0 = clock_type::now();
    for (long i = 0; i < n; i++) xp_test_key(w.tk_window, 'a' + int(i % 26));
    while (event_pending_keys() < n) xp_pump_events();
    double through_qt = seconds_since(t0);
    got = 0;
    while (event_bif(0).name[0]) got++;
    report("keys: Qt key event -> queue", n, through_qt);
    return got == n ? 0 : 1;
}
