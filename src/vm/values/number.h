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
#include "vm/inline.h"

constexpr uint32_t int_tag = 0xFFFFFFFFu;

// ---- the rules on cell values ------------------------------------------
//
// A cell's 64 bits, low word in bits 0..31, as num_bits reads them. These
// are the rules; the functions on cells below and the interpreter loop
// (which holds values in registers) both call them.

constexpr uint64_t int_high = uint64_t(int_tag) << 32;  // also the integer 0
constexpr uint64_t sign_bit = 1ull << 63;

// A high word of all ones is exactly a value at or above int_high.
YB_INLINE bool bits_is_int(uint64_t v) { return v >= int_high; }
YB_INLINE bool bits_both_int(uint64_t x, uint64_t y) { return (x & y) >= int_high; }
YB_INLINE int32_t bits_int(uint64_t v) { return int32_t(uint32_t(v)); }
YB_INLINE uint64_t int_bits(int32_t i) { return int_high | uint32_t(i); }
YB_INLINE uint64_t double_bits(double d) { uint64_t v; std::memcpy(&v, &d, 8); return v; }
// A value known to hold a double.
YB_INLINE double raw_double(uint64_t v) { double d; std::memcpy(&d, &v, 8); return d; }
// The value as a double (integers converted exactly).
YB_INLINE double bits_double(uint64_t v) { return bits_is_int(v) ? double(bits_int(v)) : raw_double(v); }

// Sum and product of two doubles. When both are NaNs the hardware gives
// the NaN of whichever operand the compiler happened to put first, and it
// may order a commutative operation differently at each site; the result
// is the first operand's NaN here, so that every site stores the same bits.
YB_INLINE double nan_first(double r, double a, double b) {
    if (YB_LIKELY(r == r)) return r;
    return a != a ? a : (b != b ? b : r);
}
YB_INLINE double double_sum(double a, double b) { return nan_first(a + b, a, b); }
YB_INLINE double double_difference(double a, double b) { return nan_first(a - b, a, b); }
YB_INLINE double double_product(double a, double b) { return nan_first(a * b, a, b); }

// a < b.
YB_INLINE bool bits_less(uint64_t x, uint64_t y) {
    if (bits_is_int(x)) {
        if (YB_LIKELY(bits_is_int(y))) return bits_int(x) < bits_int(y);
        return double(bits_int(x)) < raw_double(y);
    }
    return raw_double(x) < bits_double(y);
}
// a = b: integers by value, anything else by the bit patterns of the doubles.
YB_INLINE bool bits_equal(uint64_t x, uint64_t y) {
    if (bits_both_int(x, y)) return x == y;
    return double_bits(bits_double(x)) == double_bits(bits_double(y));
}
YB_INLINE bool bits_negative(uint64_t v) {
    return bits_is_int(v) ? bits_int(v) < 0 : int32_t(uint32_t(v >> 32)) < 0;
}
YB_INLINE bool bits_positive(uint64_t v) {
    return bits_is_int(v) ? bits_int(v) > 0 : int32_t(uint32_t(v >> 32)) >= 0;
}

// The store rule: the cell value for d, false for an infinity (the caller
// raises 1002 and leaves the cell as it was). Exponent field 0 (zero,
// subnormal) becomes integer 0; anything else, NaN included, is stored as
// it is. Without the sign, a normal double lies in [2^53, 0xFFE0...)
// shifted left by one; one compare after the shift and a subtraction
// finds the others (exponent field 0 or all ones).
YB_INLINE bool double_bits_normal(uint64_t v) { return (v << 1) - (1ull << 53) < 0xFFC0000000000000ull; }
YB_INLINE bool double_cell(double d, uint64_t& out) {
    uint64_t v = double_bits(d);
    if (YB_LIKELY(double_bits_normal(v))) {
        out = v;
        return true;
    }
    if (((v >> 52) & 0x7FF) == 0) v = int_high;
    else if ((v & ~sign_bit) == 0x7FF0000000000000ull) return false;
    out = v;
    return true;
}

// The integer product rule: the product of two integers stays an integer
// when their magnitudes sum to at most 92681 (which keeps it below 2^31);
// otherwise it is formed as a double. Two of at most 46340 each always
// qualify, which two compares find without the magnitudes.
YB_INLINE bool int_product_fits(int32_t x, int32_t y) {
    if (YB_LIKELY(uint32_t(x) + 46340u <= 92680u && uint32_t(y) + 46340u <= 92680u)) return true;
    uint64_t mx = x < 0 ? 0u - uint32_t(x) : uint32_t(x);
    uint64_t my = y < 0 ? 0u - uint32_t(y) : uint32_t(y);
    return mx + my <= 92681u;
}

// Rounding and the integer part on cell values.
uint64_t round_bits(uint64_t v);
uint64_t floor_bits(uint64_t v);
uint64_t integerize_bits(uint64_t v);

// The integer read: the value as a 32-bit integer, as integer operands
// read it. Doubles round (round_bits) and saturate at the 32-bit ends
// (NaN by its sign); integers in line.
int32_t bits_to_int_slow(uint64_t v);
YB_INLINE int32_t bits_to_int(uint64_t v) {
    if (YB_LIKELY(bits_is_int(v))) return bits_int(v);
    return bits_to_int_slow(v);
}

// ---- the same rules on cells in VM memory -------------------------------

inline uint64_t num_bits(vmaddr cell) { return vm_rd64(cell); }
inline void num_set_bits(vmaddr cell, uint64_t v) { vm_wr64(cell, v); }
inline void num_copy(vmaddr dst, vmaddr src) { num_set_bits(dst, num_bits(src)); }

inline bool num_is_int(vmaddr cell) { return vm_rd32(cell + 4) == int_tag; }
inline int32_t num_int(vmaddr cell) { return vm_rds32(cell); }
inline double num_double_bits(vmaddr cell) { return raw_double(num_bits(cell)); }
inline double num_as_double(vmaddr cell) { return bits_double(num_bits(cell)); }

inline void set_integer(vmaddr cell, int32_t v) { num_set_bits(cell, int_bits(v)); }
// Stores d by the store rule; an infinity raises 1002 and leaves the cell
// as it was.
[[noreturn]] void raise_number_overflow();
inline void store_double(vmaddr cell, double d) {
    uint64_t v;
    if (YB_UNLIKELY(!double_cell(d, v))) raise_number_overflow();
    num_set_bits(cell, v);
}
inline void integerize(vmaddr cell) { num_set_bits(cell, integerize_bits(num_bits(cell))); }
inline void round_number(vmaddr src, vmaddr dst) { num_set_bits(dst, round_bits(num_bits(src))); }
inline void floor_number(vmaddr src, vmaddr dst) { num_set_bits(dst, floor_bits(num_bits(src))); }
inline int32_t num_to_int(vmaddr cell) { return bits_to_int(num_bits(cell)); }

inline bool num_is_negative(vmaddr cell) { return bits_negative(num_bits(cell)); }
inline bool num_is_positive(vmaddr cell) { return bits_positive(num_bits(cell)); }
inline bool num_less(vmaddr a, vmaddr b) { return bits_less(num_bits(a), num_bits(b)); }
inline bool num_equal(vmaddr a, vmaddr b) { return bits_equal(num_bits(a), num_bits(b)); }

// `out` may be the same cell as a or b.
void num_add_slow(vmaddr a, vmaddr b, vmaddr out);
void num_sub_slow(vmaddr a, vmaddr b, vmaddr out);
void num_mul_slow(vmaddr a, vmaddr b, vmaddr out);

inline void num_add(vmaddr a, vmaddr b, vmaddr out) {
    uint64_t x = num_bits(a), y = num_bits(b);
    int32_t s;
    if (bits_both_int(x, y) && !__builtin_add_overflow(bits_int(x), bits_int(y), &s)) {
        set_integer(out, s);
        return;
    }
    num_add_slow(a, b, out);
}
inline void num_sub(vmaddr a, vmaddr b, vmaddr out) {
    uint64_t x = num_bits(a), y = num_bits(b);
    int32_t s;
    if (bits_both_int(x, y) && !__builtin_sub_overflow(bits_int(x), bits_int(y), &s)) {
        set_integer(out, s);
        return;
    }
    num_sub_slow(a, b, out);
}
inline void num_mul(vmaddr a, vmaddr b, vmaddr out) {
    uint64_t x = num_bits(a), y = num_bits(b);
    if (bits_both_int(x, y) && int_product_fits(bits_int(x), bits_int(y))) {
        set_integer(out, bits_int(x) * bits_int(y));
        return;
    }
    num_mul_slow(a, b, out);
}
void num_div(vmaddr a, vmaddr b, vmaddr out);
void num_divmod(vmaddr a, vmaddr b, vmaddr quotient, vmaddr remainder);

// The -3051 limit of num_divmod (100000000000000.5), set at linking.
extern double divmod_limit;
