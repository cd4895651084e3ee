// Number cells: 8 bytes, low word first. A high word of 0xFFFFFFFF marks a
// signed 32-bit integer in the low word; anything else is an IEEE double.
// Zero is always the integer form, and an infinite result is never stored.
//
// The integer fast paths of the arithmetic are inline here; anything that
// needs the floating-point unit goes out of line to number.cpp.
#pragma once

#include <cstdint>
#include <cstring>

#include "vm/memory.h"

constexpr uint32_t int_tag = 0xFFFFFFFFu;

inline bool num_is_int(vmaddr cell) { return vm_rd32(cell + 4) == int_tag; }
inline int32_t num_int(vmaddr cell) { return vm_rds32(cell); }
inline double num_double_bits(vmaddr cell) { double d; std::memcpy(&d, vm_ptr(cell), 8); return d; }
// The value as a double (integers converted exactly).
inline double num_as_double(vmaddr cell) {
    return num_is_int(cell) ? double(num_int(cell)) : num_double_bits(cell);
}
// The cell's 64 bits (low word in bits 0..31).
inline uint64_t num_bits(vmaddr cell) { uint64_t v; std::memcpy(&v, vm_ptr(cell), 8); return v; }
inline void num_set_bits(vmaddr cell, uint64_t v) { std::memcpy(vm_ptr(cell), &v, 8); }
inline void num_copy(vmaddr dst, vmaddr src) { num_set_bits(dst, num_bits(src)); }

inline void set_integer(vmaddr cell, int32_t v) {
    vm_wr32(cell, uint32_t(v));
    vm_wr32(cell + 4, int_tag);
}
// Stores d; exponent field 0 (zero, subnormal) becomes integer 0; infinity
// raises 1002 and leaves the cell as it was. Normal numbers are stored in
// line; the two ends of the exponent go out of line.
void store_double_slow(vmaddr cell, double d);
inline void store_double(vmaddr cell, double d) {
    uint64_t v;
    std::memcpy(&v, &d, 8);
    if (((v >> 52) & 0x7FF) - 1 < 0x7FE) {
        num_set_bits(cell, v);
        return;
    }
    store_double_slow(cell, d);
}
void integerize(vmaddr cell);
void round_number(vmaddr src, vmaddr dst);
void floor_number(vmaddr src, vmaddr dst);

// The same rules on cell values held outside VM memory (bits as num_bits).
uint64_t round_bits(uint64_t v);
uint64_t floor_bits(uint64_t v);
uint64_t integerize_bits(uint64_t v);

// The value as a 32-bit integer, as integer operands read it: doubles
// round (round_bits) and saturate at the 32-bit ends; integers in line.
int32_t num_to_int_slow(vmaddr cell);
inline int32_t num_to_int(vmaddr cell) {
    if (num_is_int(cell)) return num_int(cell);
    return num_to_int_slow(cell);
}

inline bool num_is_negative(vmaddr cell) {
    return num_is_int(cell) ? num_int(cell) < 0 : int32_t(vm_rd32(cell + 4)) < 0;
}
inline bool num_is_positive(vmaddr cell) {
    return num_is_int(cell) ? num_int(cell) > 0 : int32_t(vm_rd32(cell + 4)) >= 0;
}

bool num_less_slow(vmaddr a, vmaddr b);
bool num_equal_slow(vmaddr a, vmaddr b);
inline bool num_less(vmaddr a, vmaddr b) {
    if (num_is_int(a) && num_is_int(b)) return num_int(a) < num_int(b);
    return num_less_slow(a, b);
}
inline bool num_equal(vmaddr a, vmaddr b) {
    if (num_is_int(a) && num_is_int(b)) return num_int(a) == num_int(b);
    return num_equal_slow(a, b);
}

// `out` may be the same cell as a or b.
void num_add_slow(vmaddr a, vmaddr b, vmaddr out);
void num_sub_slow(vmaddr a, vmaddr b, vmaddr out);
void num_mul_slow(vmaddr a, vmaddr b, vmaddr out);

inline void num_add(vmaddr a, vmaddr b, vmaddr out) {
    if (num_is_int(a) && num_is_int(b)) {
        int32_t x = num_int(a), y = num_int(b);
        int32_t s = int32_t(uint32_t(x) + uint32_t(y));
        // No overflow when the signs differ or the sum keeps the sign of x.
        if ((x ^ y) < 0 || (s ^ x) >= 0) { set_integer(out, s); return; }
    }
    num_add_slow(a, b, out);
}
inline void num_sub(vmaddr a, vmaddr b, vmaddr out) {
    if (num_is_int(a) && num_is_int(b)) {
        int32_t x = num_int(a), y = num_int(b);
        int32_t s = int32_t(uint32_t(x) - uint32_t(y));
        if ((x ^ y) >= 0 || (s ^ x) >= 0) { set_integer(out, s); return; }
    }
    num_sub_slow(a, b, out);
}
inline void num_mul(vmaddr a, vmaddr b, vmaddr out) {
    if (num_is_int(a) && num_is_int(b)) {
        int32_t x = num_int(a), y = num_int(b);
        // Magnitudes summing to at most 92681 keep the product below 2^31.
        uint32_t mx = x < 0 ? 0u - uint32_t(x) : uint32_t(x);
        uint32_t my = y < 0 ? 0u - uint32_t(y) : uint32_t(y);
        if (mx <= 92681u && my <= 92681u - mx) { set_integer(out, x * y); return; }
    }
    num_mul_slow(a, b, out);
}
void num_div(vmaddr a, vmaddr b, vmaddr out);
void num_divmod(vmaddr a, vmaddr b, vmaddr quotient, vmaddr remainder);

// The -3051 limit of num_divmod (100000000000000.5), set at linking.
extern double divmod_limit;
