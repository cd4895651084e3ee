// Argument helpers shared by the bif areas: each returns a good value or
// raises, so a bif reads as a straight line.
#pragma once

#include <cstdint>

#include "vm/memory.h"
#include "vm/operands.h"
#include "vm/values/number.h"
#include "vm/values/string.h"

// A number operand's value as a double (integer cells convert exactly).
inline double double_operand() { return num_as_double(number_operand()); }

// The text of a string block as host bytes, for reading only. The length
// is the block's, except that a damaged block (negative length, or text
// running past the top of the VM region) reads as far as the region goes,
// so a host-side search can never leave the region; and a length that no
// block could hold (more than all live blocks together: a real text lies
// inside one) reads as empty, so that a damaged length does not cost a
// search over gigabytes.
struct str_bytes {
    const uint8_t* p;
    uint32_t n;
};

inline str_bytes string_bytes(vmaddr block) {
    vmaddr text = str_text(block);
    int32_t len = str_len(block);
    uint32_t n = len > 0 ? uint32_t(len) : 0;
    uint32_t room = 0xFFFFFFFFu - text;
    if (n > room) n = room;
    if (n > (1u << 20) && n > block_live_bytes()) n = 0;
    return {vm_ptr(text), n};
}

// The block held by the string cell `cell`, as host bytes.
inline str_bytes cell_bytes(vmaddr cell) { return string_bytes(cell_block(cell)); }

// Holds a reference to a string block for the duration of a bif, so that
// bytes read from it stay valid while the bif rewrites a cell (or an array)
// that may share the same block.
struct string_hold {
    vmaddr block;
    explicit string_hold(vmaddr b) : block(b) { vm_wr32(b, vm_rd32(b) + 1); }
    ~string_hold() { string_release(block); }
    string_hold(const string_hold&) = delete;
    string_hold& operator=(const string_hold&) = delete;
};

// The array block held by an array operand's word.
inline vmaddr array_of(vmaddr holder) { return vm_rd32(holder); }
