// The bif shapes the tools use against the run-time itself: the bifs that
// can run on plain cells read exactly as many operand bytes as their
// register row's shape says. (That every native number has a shape of
// known letters is checked where the rows are compiled.)
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bcode.h"
#include "bifs/bif_shapes.h"
#include "bifs/register.h"
#include "vm/memory.h"
#include "vm/state.h"

namespace {

TEST(AsmShapes, BifsReadExactlyTheOperandsOfTheirShape) {
    vm_memory_reset();
    // Four tables of the same eight descriptors, each naming a zeroed
    // number cell (kind 32 from the first number base).
    vmaddr cells = block_alloc_zeroed(16, 8);
    std::vector<uint8_t> table;
    for (uint32_t e = 0; e < 8; e++) {
        bcode::put16(table, 32);
        bcode::put16(table, 8 * e);
    }
    vmaddr t = block_alloc(uint32_t(table.size()));
    vm_write_bytes(t, table.data(), uint32_t(table.size()));
    vm.number_base1 = cells;
    vm.num_desc = vm.str_desc = vm.num_arr_desc = vm.str_arr_desc = t;
    // The inert bifs, and numeric bifs that accept 0.
    const int bifs[] = {24,  92,  93,  104, 373, 374, 377, 385, 391, 392, 397, 400, 401, 402, 403, 404, 423,
                        427, 428, 429, 434, 435, 436, 440, 444, 448, 459, 461, 468, 471, 476, 478, 480, 482,
                        483, 484, 485, 491, 505, 506, 3,   5,   26,  27,  65,  67,  71,  72,  73,  74,  304,
                        305, 306, 307, 308, 319};
    for (int n : bifs) {
        bif_fn f = native_bif(n);
        if (!f) continue;  // not built yet
        std::vector<uint8_t> stream;
        size_t count = std::strlen(bif_shape(n));
        for (size_t k = 0; k < count; k++) stream.push_back(uint8_t(1 + k % 7));
        stream.push_back(0x98);
        std::memset(vm_ptr(cells), 0, 16 * 8);
        for (int c = 0; c < 16; c++) vm_wr32(cells + 8 * uint32_t(c) + 4, 0xFFFFFFFF);  // integer 0
        vmaddr ip = block_alloc(uint32_t(stream.size()));
        vm_write_bytes(ip, stream.data(), uint32_t(stream.size()));
        vm.ip = ip;
        f();
        EXPECT_EQ(vm.ip - ip, count) << "bif " << n << " shape " << bif_shape(n);
    }
}

}  // namespace
