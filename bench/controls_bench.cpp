// The controls benchmark: a list box filled with N items (default 100000)
// through SET "list" on a shown list box, read back with GET "list", and
// filled again; then a form of 1000 controls (every kind in turn) created,
// shown and freed. Through the interface's own entry (what bif 508 calls
// once it has read its operands), on the headless screen.
//
// usage: controls_bench [N]
// Prints one line per phase: name, items or calls, seconds, per second;
// then checks that the native list holds every item.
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
#include "window/toolkit/xp_controls.h"
#include "window/window.h"
#include "objects/controls.h"

namespace {

using namespace bench;
const bench::reporter report{40, 4, "per s"};

}  // namespace

int main(int argc, char** argv) {
    long n = argc > 1 ? std::atol(argv[1]) : 100000;
    if (n <= 0) n = 100000;
    bench::objects_start();

    vmaddr id_cell = block_alloc(8);
    vmaddr none_s = strings({});
    vmaddr none_n = numbers({});
    vmaddr typed = strings({"rectangle", "control type"});
    vmaddr list_attr = strings({"list"});
    std::vector<std::string> items;
    for (long i = 0; i < n; i++) items.push_back("item " + std::to_string(i + 1));
    vmaddr item_s = strings(items);
    vmaddr count_n = numbers({int32_t(n)});
    vmaddr get_s = strings({});
    vmaddr get_n = numbers({});

    object_interface(object_call{0, id_cell, typed, none_s, numbers({2, 10, 300, 400, 10, 19})});
    int32_t list = num_to_int(id_cell);
    object_interface(object_call{4, id_cell, none_s, none_s, none_n});

    auto t0 = clock_type::now();
    object_interface(object_call{2, id_cell, list_attr, item_s, count_n});
    report("SET list on a shown list box", n, seconds_since(t0));
    t0 = clock_type::now();
    object_interface(object_call{3, id_cell, list_attr, get_s, get_n});
    report("GET list", n, seconds_since(t0));
    t0 = clock_type::now();
    object_interface(object_call{2, id_cell, list_attr, item_s, count_n});
    report("SET list again (replacing it)", n, seconds_since(t0));
    size_t native_items = xp_ctl_list_items(control_of(*object_at(list))->tk_control).size();
    object_interface(object_call{6, id_cell, none_s, none_s, none_n});

    const int kinds[] = {12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22};
    const long form = 1000;
    std::vector<int32_t> ids;
    double t_create = 0, t_show = 0, t_free = 0;
    t0 = clock_type::now();
    for (long i = 0; i < form; i++) {
        int32_t x = int32_t(i % 40) * 20, y = int32_t(i / 40) * 20;
        object_interface(
            object_call{0, id_cell, typed, none_s, numbers({2, x, x + 18, y + 18, y, kinds[i % 11]})});
        ids.push_back(num_to_int(id_cell));
    }
    t_create = seconds_since(t0);
    t0 = clock_type::now();
    for (int32_t id : ids) {
        set_integer(id_cell, id);
        object_interface(object_call{4, id_cell, none_s, none_s, none_n});
    }
    t_show = seconds_since(t0);
    t0 = clock_type::now();
    for (int32_t id : ids) {
        set_integer(id_cell, id);
        object_interface(object_call{6, id_cell, none_s, none_s, none_n});
    }
    t_free = seconds_since(t0);
    report("CREATE a control of every kind in turn", form, t_create);
    report("SHOW (the native control made)", form, t_show);
    report("FREE", form, t_free);
    if (native_items != size_t(n)) {
        std::printf("controls_bench: the native list holds %zu items, not %ld\n", native_items, n);
        return 1;
    }
    return 0;
}
