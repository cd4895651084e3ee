// Number cells: 8 bytes, low word first. A high word of 0xFFFFFFFF marks a
// signed 32-bit integer in the low word; anything else is an IEEE double.
// Zero is always the integer form, and an infinite result is never stored.
#pragma once

#include <cstdint>

#include "vm/memory.h"

constexpr uint32_t int_tag = 0xFFFFFFFFu;

inline bool num_is_int(vmaddr cell) { return vm_rd32(cell + 4) == int_tag; }
inline int32_t num_int(vmaddr cell) { return vm_rds32(cell); }
inline double num_double_bits(vmaddr cell) { double d; std::memcpy(&d, vm_ptr(cell), 8); return d; }
// The value as a double (integers converted exactly).
inline double num_as_double(vmaddr cell) {
    return num_is_int(cell) ? double(num_int(cell)) : num_double_bits(cell);
}

void set_integer(vmaddr cell, int32_t v);
// Stores d; exponent field 0 (zero, subnormal) becomes integer 0; infinity raises 1002.
void store_double(vmaddr cell, double d);
void integerize(vmaddr cell);
void round_number(vmaddr src, vmaddr dst);
void floor_number(vmaddr src, vmaddr dst);

bool num_is_negative(vmaddr cell);
bool num_is_positive(vmaddr cell);
bool num_less(vmaddr a, vmaddr b);
bool num_equal(vmaddr a, vmaddr b);

// `out` may be the same cell as a or b.
void num_add(vmaddr a, vmaddr b, vmaddr out);
void num_sub(vmaddr a, vmaddr b, vmaddr out);
void num_mul(vmaddr a, vmaddr b, vmaddr out);
void num_div(vmaddr a, vmaddr b, vmaddr out);
void num_divmod(vmaddr a, vmaddr b, vmaddr quotient, vmaddr remainder);

// The -3051 limit of num_divmod (100000000000000.5), set at linking.
extern double divmod_limit;
