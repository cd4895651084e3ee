// string_to_memory, PEEK and POKE.
//
// PEEK and POKE reach only the blocks string_to_memory handed out: any other
// address reads 0 and writes nothing, so a program cannot damage its own
// strings, arrays or frames through them, let alone the run-time.
#include "bifs/memory_bifs.h"

#include <map>

#include "bifs/args.h"
#include "bifs/bifs.h"
#include "vm/operands.h"
#include "vm/values/number.h"

namespace {

// Start address -> length of every block handed out. The blocks are never
// released by the run-time, so the table only grows.
std::map<vmaddr, uint32_t> blocks;

}  // namespace

bool raw_memory_holds(vmaddr a, uint32_t n) {
    auto it = blocks.upper_bound(a);
    if (it == blocks.begin()) return false;
    --it;
    uint64_t offset = uint64_t(a) - it->first;
    return offset + n <= it->second && n > 0;
}

void raw_memory_forget() { blocks.clear(); }

// S s -> N address
void bif_string_to_memory() {
    str_bytes s = cell_bytes(string_operand());
    vmaddr out = number_operand();
    vmaddr p = block_alloc(s.n);
    vm_write_bytes(p, s.p, s.n);
    blocks[p] = s.n;
    set_integer(out, static_cast<int32_t>(p));
}

// N address -> N byte (-128 ... 127)
void bif_PEEK() {
    vmaddr a = static_cast<vmaddr>(read_int_operand());
    vmaddr out = number_operand();
    set_integer(out, raw_memory_holds(a, 1) ? static_cast<int8_t>(vm_rd8(a)) : 0);
}

// N address, N value
void bif_POKE() {
    vmaddr a = static_cast<vmaddr>(read_int_operand());
    int32_t v = read_int_operand();
    if (raw_memory_holds(a, 1)) vm_wr8(a, static_cast<uint8_t>(v));
}
