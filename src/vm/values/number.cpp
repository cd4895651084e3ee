// Number cells: the store rule, rounding on the bit pattern and the
// floating-point halves of the arithmetic.
#include "vm/values/number.h"

#include <cmath>
#include <cstring>

#include "vm/errors.h"

double divmod_limit = 100000000000000.5;

namespace {

constexpr uint64_t sign_bit = 1ull << 63;
constexpr uint64_t int_zero = uint64_t(int_tag) << 32;
constexpr uint64_t one_bits = 0x3FF0000000000000ull;          // 1.0
constexpr uint64_t int_max_bits = 0x41DFFFFFFFC00000ull;      // 2147483647.0
constexpr uint64_t int_min_bits = 0xC1E0000000000000ull;      // -2147483648.0
// Doubles of magnitude 2^44 and above (and every integer cell, whose
// high word reads as exponent 2047) have no fraction worth rounding.
constexpr uint32_t last_fraction_exponent = 1066;
// Negative values shrink by this many units in the last place before
// rounding, so that negative halves, and values a little off them, round up.
constexpr uint64_t negative_shrink = 21;

inline uint32_t exponent_of(uint64_t v) { return uint32_t(v >> 52) & 0x7FF; }
inline uint64_t bits_of(double d) { uint64_t v; std::memcpy(&v, &d, 8); return v; }
inline double double_of(uint64_t v) { double d; std::memcpy(&d, &v, 8); return d; }
inline uint64_t int_bits(int32_t i) { return int_zero | uint32_t(i); }
inline bool bits_are_int(uint64_t v) { return uint32_t(v >> 32) == int_tag; }
inline double bits_as_double(uint64_t v) {
    return bits_are_int(v) ? double(int32_t(uint32_t(v))) : double_of(v);
}

// The cell value store_double would write for d.
uint64_t double_cell_bits(double d) {
    uint64_t v = bits_of(d);
    uint32_t e = exponent_of(v);
    if (e == 0) return int_zero;
    if (e == 0x7FF && (v & ~sign_bit) == 0x7FF0000000000000ull) raise_error(err_overflow);
    return v;
}

}  // namespace

uint64_t integerize_bits(uint64_t v) {
    // Compared on the patterns: positive doubles order like their bits, and
    // negative ones too once the sign is set. NaNs and the integer tag both
    // lie above either limit.
    uint64_t limit = (v & sign_bit) ? int_min_bits : int_max_bits;
    if (bits_are_int(v) || v > limit) return v;
    return int_bits(int32_t(double_of(v)));
}

uint64_t round_bits(uint64_t v) {
    if (exponent_of(v) > last_fraction_exponent) return v;
    if (v & sign_bit) {
        // -0.0 and negative subnormals within the shrink are zero in effect.
        if ((v & ~sign_bit) <= negative_shrink) return int_zero;
        v -= negative_shrink;
    }
    uint32_t e = exponent_of(v);
    if (e < 1022) return int_zero;
    if (e == 1022) {
        v = (v & sign_bit) | one_bits;  // magnitude in [0.5, 1) rounds to 1
    } else {
        uint32_t c = 1074 - e;  // bit position of one half, 8 .. 51
        v += 1ull << c;
        v &= ~((2ull << c) - 1);
    }
    return integerize_bits(v);
}

uint64_t floor_bits(uint64_t v) {
    if (exponent_of(v) > last_fraction_exponent) return v;
    if (v & sign_bit) {
        uint64_t mag = v & ~sign_bit;
        if (mag == 0) return int_zero;
        v = mag <= negative_shrink ? sign_bit : v - negative_shrink;
        v = bits_of(double_of(v) - 1.0);
    }
    uint32_t e = exponent_of(v);
    if (e < 1023) return int_zero;
    if (e < 1075) v &= ~((2ull << (1074 - e)) - 1);  // drop every fraction bit
    return integerize_bits(v);
}

void store_double_slow(vmaddr cell, double d) { num_set_bits(cell, double_cell_bits(d)); }

int32_t num_to_int_slow(vmaddr cell) {
    uint64_t v = round_bits(num_bits(cell));
    if (bits_are_int(v)) return int32_t(uint32_t(v));
    // Still a double: beyond 32 bits (or NaN), saturate by its sign.
    return (v >> 63) ? INT32_MIN : INT32_MAX;
}

void integerize(vmaddr cell) { num_set_bits(cell, integerize_bits(num_bits(cell))); }

void round_number(vmaddr src, vmaddr dst) { num_set_bits(dst, round_bits(num_bits(src))); }

void floor_number(vmaddr src, vmaddr dst) { num_set_bits(dst, floor_bits(num_bits(src))); }

bool num_less_slow(vmaddr a, vmaddr b) { return num_as_double(a) < num_as_double(b); }

bool num_equal_slow(vmaddr a, vmaddr b) {
    return bits_of(num_as_double(a)) == bits_of(num_as_double(b));
}

void num_add_slow(vmaddr a, vmaddr b, vmaddr out) {
    store_double(out, num_as_double(a) + num_as_double(b));
}

void num_sub_slow(vmaddr a, vmaddr b, vmaddr out) {
    store_double(out, num_as_double(a) - num_as_double(b));
}

void num_mul_slow(vmaddr a, vmaddr b, vmaddr out) {
    store_double(out, num_as_double(a) * num_as_double(b));
}

void num_div(vmaddr a, vmaddr b, vmaddr out) {
    bool b_int = num_is_int(b);
    if (b_int ? num_int(b) == 0 : num_double_bits(b) == 0.0) raise_error(err_division_by_zero);
    if (b_int && num_is_int(a)) {
        int32_t x = num_int(a), y = num_int(b);
        // -1 first: x % -1 traps for the smallest x, whose quotient needs a double anyway.
        if (y == -1) {
            if (x != INT32_MIN) { set_integer(out, -x); return; }
        } else if (x % y == 0) {
            set_integer(out, x / y);
            return;
        }
    }
    store_double(out, num_as_double(a) / num_as_double(b));
}

void num_divmod(vmaddr a, vmaddr b, vmaddr quotient, vmaddr remainder) {
    if (num_is_int(b) && num_int(b) == 0) raise_error(err_division_by_zero);
    uint64_t q, r;
    if (num_is_int(a) && num_is_int(b) && !(num_int(a) == INT32_MIN && num_int(b) == -1)) {
        int32_t x = num_int(a), y = num_int(b);
        int32_t qi = x / y, ri = x % y;
        if (ri != 0 && (ri ^ y) < 0) { qi -= 1; ri += y; }
        q = int_bits(qi);
        r = int_bits(ri);
    } else {
        double x = num_as_double(a), y = num_as_double(b);
        q = double_cell_bits(x / y);
        if (!bits_are_int(q) && std::fabs(double_of(q)) >= divmod_limit)
            raise_error(err_too_large_for_accuracy);
        q = floor_bits(q);
        double p = bits_as_double(q) * y;
        if (p == 0.0) {
            r = num_bits(a);
        } else {
            if (std::isinf(p)) raise_error(err_overflow);
            r = double_cell_bits(x - p);
        }
    }
    // Both are known before either is written: the outputs may be a or b.
    num_set_bits(quotient, q);
    num_set_bits(remainder, r);
}
