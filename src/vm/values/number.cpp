// Number cells: the store rule, rounding on the bit pattern and the
// floating-point halves of the arithmetic.
#include "vm/values/number.h"

#include <cmath>
#include <cstring>

#include "vm/errors.h"

double divmod_limit = 100000000000000.5;

namespace {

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

// The cell value store_double would write for d.
uint64_t double_cell_bits(double d) {
    uint64_t v;
    if (!double_cell(d, v)) raise_error(err_overflow);
    return v;
}

}  // namespace

void raise_number_overflow() { raise_error(err_overflow); }

uint64_t integerize_bits(uint64_t v) {
    // Compared on the patterns: positive doubles order like their bits, and
    // negative ones too once the sign is set. NaNs and the integer tag both
    // lie above either limit.
    uint64_t limit = (v & sign_bit) ? int_min_bits : int_max_bits;
    if (bits_is_int(v) || v > limit) return v;
    return int_bits(int32_t(raw_double(v)));
}

uint64_t round_bits(uint64_t v) {
    if (exponent_of(v) > last_fraction_exponent) return v;
    if (v & sign_bit) {
        // -0.0 and negative subnormals within the shrink are zero in effect.
        if ((v & ~sign_bit) <= negative_shrink) return int_high;
        v -= negative_shrink;
    }
    uint32_t e = exponent_of(v);
    if (e < 1022) return int_high;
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
        if (mag == 0) return int_high;
        v = mag <= negative_shrink ? sign_bit : v - negative_shrink;
        v = double_bits(raw_double(v) - 1.0);
    }
    uint32_t e = exponent_of(v);
    if (e < 1023) return int_high;
    if (e < 1075) v &= ~((2ull << (1074 - e)) - 1);  // drop every fraction bit
    return integerize_bits(v);
}

int32_t bits_to_int_slow(uint64_t v) {
    v = round_bits(v);
    if (bits_is_int(v)) return bits_int(v);
    // Still a double: beyond 32 bits (or NaN), saturate by its sign.
    return (v >> 63) ? INT32_MIN : INT32_MAX;
}

void num_add_slow(vmaddr a, vmaddr b, vmaddr out) {
    store_double(out, double_sum(num_as_double(a), num_as_double(b)));
}

void num_sub_slow(vmaddr a, vmaddr b, vmaddr out) {
    store_double(out, double_difference(num_as_double(a), num_as_double(b)));
}

void num_mul_slow(vmaddr a, vmaddr b, vmaddr out) {
    store_double(out, double_product(num_as_double(a), num_as_double(b)));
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
        if (!bits_is_int(q) && std::fabs(raw_double(q)) >= divmod_limit)
            raise_error(err_too_large_for_accuracy);
        q = floor_bits(q);
        double p = bits_double(q) * y;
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
