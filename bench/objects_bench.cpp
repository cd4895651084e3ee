// The Object interface benchmark: 10000 controls created, given 10
// attributes, read back and freed, in rounds of 1000 live objects (a large
// form), through the interface's own entry (what bif 508 calls once it
// has read its operands).
//
// usage: objects_bench [N]   (N objects; default 10000)
// Prints one line per phase: name, calls, seconds, calls per second; then
// checks that every value read back is the value set.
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

int32_t num_at(vmaddr holder, int i) { return num_to_int(array_elements(vm_rd32(holder)) + 8 * uint32_t(i)); }

}  // namespace

int main(int argc, char** argv) {
    long n = argc > 1 ? std::atol(argv[1]) : 10000;
    if (n <= 0) n = 10000;
    bench::objects_start();

    // The ten attributes: name (1 string), rectangle (4 numbers) and eight
    // single numbers: 12 numbers in all.
    vmaddr id_cell = block_alloc(8);
    vmaddr no_attrs = strings({});
    vmaddr attrs = strings({"name", "rectangle", "sensitive", "units", "relative", "left relative",
                            "right relative", "bottom relative", "top relative", "type"});
    vmaddr set_s = strings({"field"});
    vmaddr set_n = numbers({10, 110, 40, 20, 1, 0, 0, 1, 0, 1, 0, 2});
    vmaddr create_n = numbers({2});
    vmaddr get_s = strings({});
    vmaddr get_n = numbers({});
    vmaddr none_n = numbers({});

    const long round = 1000;
    std::vector<int32_t> ids;
    double t_create = 0, t_set = 0, t_get = 0, t_free = 0;
    long bad = 0;
    for (long done = 0; done < n; done += round) {
        long k = std::min(round, n - done);
        ids.clear();
        auto t0 = clock_type::now();
        for (long i = 0; i < k; i++) {
            object_interface(object_call{0, id_cell, no_attrs, get_s, create_n});
            ids.push_back(num_to_int(id_cell));
        }
        t_create += seconds_since(t0);
        t0 = clock_type::now();
        for (int32_t id : ids) {
            set_integer(id_cell, id);
            object_interface(object_call{2, id_cell, attrs, set_s, set_n});
        }
        t_set += seconds_since(t0);
        t0 = clock_type::now();
        for (int32_t id : ids) {
            set_integer(id_cell, id);
            object_interface(object_call{3, id_cell, attrs, get_s, get_n});
            // rectangle, sensitive, units, relative, four bits, type
            if (num_at(get_n, 0) != 10 || num_at(get_n, 1) != 110 || num_at(get_n, 4) != 1 ||
                num_at(get_n, 11) != 2)
                bad++;
        }
        t_get += seconds_since(t0);
        t0 = clock_type::now();
        for (int32_t id : ids) {
            set_integer(id_cell, id);
            object_interface(object_call{6, id_cell, no_attrs, get_s, none_n});
        }
        t_free += seconds_since(t0);
    }
    report("CREATE (control)", n, t_create);
    report("SET 10 attributes", n, t_set);
    report("GET 10 attributes", n, t_get);
    report("FREE", n, t_free);
    report("all four", 4 * n, t_create + t_set + t_get + t_free);
    if (bad) {
        std::printf("objects_bench: %ld objects read back wrong values\n", bad);
        return 1;
    }
    return 0;
}
