// The graphic objects and menus benchmark: N rectangles shown in one
// window and the window's redraw replayed (an expose, the copy back from
// the backing pixmap and every object drawn again); then the largest menu
// bar the menu range allows (one title, 4998 items) and a chain of 1000
// nested items, each made, given to the toolkit by a menu SHOW and freed,
// through the interface's own entry.
//
// usage: graphics_bench [N]   (N objects; default 1000)
// Prints one line per phase: name, calls, seconds, calls per second; then
// checks a pixel of the last object and the menu ids handed out.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "objects/events.h"
#include "objects/objects.h"
#include "vm/memory.h"
#include "vm/values/array.h"
#include "vm/values/number.h"
#include "vm/values/string.h"
#include "window/install.h"
#include "window/window.h"

namespace {

using namespace bench;
const bench::reporter report{40, 4, "calls/s"};

vmaddr id_cell;

int32_t call(int method, int32_t id, vmaddr attrs, vmaddr strs, vmaddr nums) {
    set_integer(id_cell, id);
    object_interface(object_call{method, id_cell, attrs, strs, nums});
    return num_to_int(id_cell);
}

}  // namespace

int main(int argc, char** argv) {
    long n = argc > 1 ? std::atol(argv[1]) : 1000;
    if (n <= 0 || n > 9900) n = 1000;
    bench::objects_start();
    id_cell = block_alloc(8);
    vmaddr none = strings({}), out_s = strings({}), out_n = numbers({});

    int32_t w = call(0, 0, strings({"visible", "rectangle"}), none, numbers({1, 1, 0, 640, 480, 0}));
    call(4, w, none, none, numbers({}));

    // N small rectangles over the client area, 20 a row.
    vmaddr rect_attrs = strings({"graphic type", "rectangle", "brush color"});
    auto t0 = clock_type::now();
    int32_t last = 0;
    for (long i = 0; i < n; i++) {
        int32_t x = int32_t(i % 20) * 30, y = int32_t(i / 20 % 15) * 30;
        last = call(0, 0, rect_attrs, none, numbers({0, 2, x, x + 25, y + 25, y, int32_t(9 + i % 4)}));
        call(4, last, none, none, numbers({}));
    }
    report("CREATE and SHOW (rectangle)", n, seconds_since(t0));
    const long replays = 100;
    t0 = clock_type::now();
    for (long i = 0; i < replays; i++) window_refresh(w, true);
    report("window redraw (copy back, every object)", replays, seconds_since(t0));

    // The widest bar: one title and every id left in the range.
    vmaddr text = strings({"text"}), item_s = strings({"item"});
    t0 = clock_type::now();
    int32_t title = call(0, 0, text, strings({"Items"}), numbers({3, 0, w}));
    long items = 0;
    for (; objects.highest_menu < last_menu_id; items++) call(0, 0, text, item_s, numbers({3, 1, title}));
    double t_make = seconds_since(t0);
    t0 = clock_type::now();
    call(4, title, none, none, numbers({}));
    double t_show = seconds_since(t0);
    t0 = clock_type::now();
    call(6, title, none, none, numbers({}));
    double t_free = seconds_since(t0);
    report("menu items made (one title)", items, t_make);
    report("menu SHOW of that bar", 1, t_show);
    report("menu FREE of that bar", 1, t_free);

    // A chain 1000 deep.
    t0 = clock_type::now();
    title = call(0, 0, text, strings({"Deep"}), numbers({3, 0, w}));
    int32_t parent = title;
    for (int i = 0; i < 1000; i++) parent = call(0, 0, text, item_s, numbers({3, 1, parent}));
    t_make = seconds_since(t0);
    t0 = clock_type::now();
    call(4, title, none, none, numbers({}));
    t_show = seconds_since(t0);
    report("menu items made (a chain 1000 deep)", 1000, t_make);
    report("menu SHOW of that chain", 1, t_show);

    // Checks: the last rectangle's colour on the window, and the ids.
    call(3, last, strings({"brush color"}), out_s, out_n);
    int32_t colour = num_to_int(array_elements(vm_rd32(out_n)));
    long bad = 0;
    if (items != last_menu_id - first_menu_id) bad++;
    if (parent != first_menu_id + 1000) bad++;
    if (colour != int32_t(9 + (n - 1) % 4)) bad++;
    {
        // The last rectangle's middle, as the window shows it.
        long i = n - 1;
        int x = int(i % 20) * 30 + 12, y = int(i / 20 % 15) * 30 + 12;
        std::vector<xp_color> px = xp_test_pixels(windows.win[w].tk_window, {x, y, x + 1, y + 1});
        if (px.empty() || (px[0] & 0xFFFFFF) != colour_value(colour)) bad++;
    }
    if (bad) {
        std::printf("graphics_bench: %ld checks failed\n", bad);
        return 1;
    }
    return 0;
}
