// The opcode handlers named in opcodes.def, and the few helpers they share
// with the bifs that do part of an opcode's work (405 and hret).
#pragma once

#include <cstdint>

#include "vm/memory.h"

#define OP(byte, mnemonic, shape, handler, decoded) void handler();
#include "vm/opcodes.def"
#undef OP

// Every byte that is not an opcode: fatal_stop("illegal op").
void op_illegal();

// Drops the GOSUB entries a local handler block made and restores the
// depth saved by its call (first half of hret, and bif 405).
void drop_handler_block();

// The decoded loop of the last NEXT executed. Keyed by the address of the
// NEXT's offset bytes and the frame, so recursion into the same loop
// decodes again. Limit and step are copies taken at the first NEXT. The
// interpreter loop runs the fast path of NEXT itself, from this entry.
struct next_cache_entry {
    vmaddr pos;        // address of the NEXT's offset bytes; 0 = empty
    vmaddr fp;
    vmaddr var;        // the loop variable's cell
    bool negative;     // step < 0: the loop runs downward
    bool fast;         // limit and step are small integers
    uint8_t mode;      // the two above in one: fast upward 0, fast downward 1, general 2
    int32_t limit_i;   // the fast path's copies
    int32_t step_i;
    uint64_t limit;    // the general path's copies (cell bits)
    uint64_t step;
    vmaddr body;       // first instruction of the body
    vmaddr exit;       // the instruction after the NEXT
};
extern next_cache_entry next_cache;

// Fills next_cache from the NEXT whose offset bytes are at vm.ip and its FOR.
void next_decode();
// The NEXT step for whatever next_cache cannot take on its fast path;
// sets vm.ip to the body or past the NEXT.
void next_general();

// Range of the fast path: a variable and a step inside it cannot overflow
// 32 bits when added.
constexpr int32_t next_fast_low = -16777216;
constexpr int32_t next_fast_high = 16777215;
inline bool in_fast_range(int32_t v) {
    return uint32_t(v) - uint32_t(next_fast_low) <= uint32_t(next_fast_high - next_fast_low);
}

// The string opcodes on resolved operand cells, for the interpreter loop
// (vm.ip already past the operands, where a raise must find it).
bool str_equal_cells(vmaddr a, vmaddr b);
int str_compare_cells(vmaddr a, vmaddr b);  // < 0, 0, > 0
void str_concat_cells(vmaddr a, vmaddr b, vmaddr result);
void str_substr_cells(vmaddr a, int32_t from, int32_t to, vmaddr result);
