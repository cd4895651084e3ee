// Number cells: the store rule, rounding and floor on the bit pattern,
// comparisons and the four operations with their integer fast paths.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "vm/errors.h"
#include "vm/values/number.h"

namespace {

// A value as a test writes it: an integer cell or a double cell.
struct num {
    bool is_int;
    int32_t i;
    double d;
};
num I(int32_t v) { return {true, v, 0}; }
num D(double v) { return {false, 0, v}; }

// x moved k units in the last place toward minus infinity.
double below(double x, int k) {
    while (k-- > 0) x = std::nextafter(x, -HUGE_VAL);
    return x;
}

// std::to_string prints six decimals, so 1e-200 appears as 0.000000 and below(-2.5, 20) as
// -2.500000. Look at the case table when a failure message seems to show equal numbers.
std::string show(const num& n) {
    return n.is_int ? "int " + std::to_string(n.i) : "double " + std::to_string(n.d);
}

struct Numbers : ::testing::Test {
    vmaddr cells = 0;
    void SetUp() override {
        vm_memory_reset();
        // The reset has to come first, as the block belongs to the memory it sets up. The 64 bytes
        // make eight cells, so cell and put are good for k from 0 to 7; neither checks the range.
        cells = block_alloc(8 * 8);
    }
    vmaddr cell(int k) { return cells + 8 * k; }
    vmaddr put(int k, const num& n) {
        if (n.is_int) {
            set_integer(cell(k), n.i);
        } else {
            uint64_t bits;
            // Copying the bytes keeps patterns that a numeric conversion would lose, such as the
            // sign of -0.0.
            std::memcpy(&bits, &n.d, 8);
            num_set_bits(cell(k), bits);  // raw: tests may need any pattern
        }
        return cell(k);
    }
    // Cell k holds exactly n (same form, same bits).
    ::testing::AssertionResult holds(int k, const num& n) {
        vmaddr c = cell(k);
        // The form is compared first, so I(2) and D(2.0) do not match and the value is read only
        // in the form the cell really has. Doubles are compared by bytes, which tells 0.0 from
        // -0.0; the one exception is that any NaN matches any other NaN.
        if (n.is_int != num_is_int(c) ||
            (n.is_int ? num_int(c) != n.i
                      : std::memcmp(vm_ptr(c), &n.d, 8) != 0 && !(std::isnan(n.d) && std::isnan(num_double_bits(c)))))
            return ::testing::AssertionFailure()
                   << "cell holds " << (num_is_int(c) ? "int " + std::to_string(num_int(c))
                                                       : "double " + std::to_string(num_double_bits(c)))
                   << ", expected " << show(n);
        return ::testing::AssertionSuccess();
    }
    // Takes cell indexes, not values, and returns the code of the raise, or 0 when f returns
    // normally. The operands must have been put in their cells before.
    int32_t raised(void (*f)(vmaddr, vmaddr, vmaddr), int a, int b, int out) {
        try {
            f(cell(a), cell(b), cell(out));
        } catch (const vm_raise& e) {
            return e.code;
        }
        return 0;
    }
};

TEST_F(Numbers, StoreDoubleZeroSubnormalAndInfinity) {
    // The smallest subnormal, 2^-1074. A thousand times that is still far below the smallest
    // normal double, 2^-1022, so the -sub * 1000 case also has to store integer 0.
    const double sub = std::numeric_limits<double>::denorm_min();
    struct { double in; num out; } cases[] = {
        {0.0, I(0)}, {-0.0, I(0)}, {sub, I(0)}, {-sub * 1000, I(0)},
        {1.0, D(1.0)},  // never integerized by storing
        {-2.5, D(-2.5)}, {std::numeric_limits<double>::quiet_NaN(), D(std::nan(""))},
    };
    for (auto& c : cases) {
        store_double(cell(0), c.in);
        EXPECT_TRUE(holds(0, c.out)) << c.in;
    }
    for (double inf : {HUGE_VAL, -HUGE_VAL}) {
        // A known value is put back before each attempt, so that a store that wrote the cell
        // before raising would show up in the check after the catch.
        put(0, I(7));
        try {
            store_double(cell(0), inf);
            ADD_FAILURE() << "no raise for " << inf;
        } catch (const vm_raise& e) {
            EXPECT_EQ(e.code, 1002);
        }
        EXPECT_TRUE(holds(0, I(7))) << "nothing is stored when the store raises";
    }
}

// The conversion is done in the cell itself. Both ends of the int32 range are included:
// 2147483647.0 converts, while 2147483648.0 stays the same double.
TEST_F(Numbers, Integerize) {
    struct { num in, out; } cases[] = {
        {D(5.0), I(5)},
        {D(-7.0), I(-7)},
        {D(2147483647.0), I(2147483647)},
        {D(-2147483648.0), I(INT32_MIN)},
        {D(2147483648.0), D(2147483648.0)},
        {D(-2147483649.0), D(-2147483649.0)},
        {D(1e300), D(1e300)},
        {D(2.75), I(2)},    // truncated toward zero
        {D(-2.75), I(-2)},
        {I(-9), I(-9)},
    };
    for (auto& c : cases) {
        put(0, c.in);
        integerize(cell(0));
        EXPECT_TRUE(holds(0, c.out)) << show(c.in);
    }
}

// The results follow floor(x + 0.5): -0.75 gives floor(-0.25) = -1 and -1.5 gives floor(-1.0) =
// -1. A result within int32 becomes an integer cell, any other a double: 2147483647.5 rounds to
// 2147483648.0, one past the range. The exponent limit shows in the pair around 2^44, whose biased
// exponents are 1067 (unchanged) and 1066 (rounded).
TEST_F(Numbers, RoundNumber) {
    struct { num in, out; } cases[] = {
        {D(2.5), I(3)},
        {D(-2.5), I(-2)},  // negative halves round upward
        {D(0.49), I(0)},
        {D(0.5), I(1)},
        {D(-0.5), I(0)},
        {D(0.9999), I(1)},
        {D(-0.75), I(-1)},
        {D(1.5), I(2)},
        {D(-1.5), I(-1)},
        {D(-1.0), I(-1)},
        {D(-3.0), I(-3)},
        {D(7.0), I(7)},
        {D(1e-200), I(0)},
        {D(-1e-200), I(0)},
        {D(3000000000.4), D(3000000000.0)},
        {D(2147483647.5), D(2147483648.0)},
        {D(-2147483648.4), I(INT32_MIN)},
        {D(17592186044416.5), D(17592186044416.5)},  // 2^44 + 0.5: exponent above 1066, unchanged
        {D(17592186044415.5), D(17592186044416.0)},
        {D(below(-2.5, 20)), I(-2)},  // within 21 units below a negative half: upward
        {D(below(-2.5, 22)), I(-3)},
        {D(below(2.5, 1)), I(2)},     // positive values have no shrink
        {I(42), I(42)},
        {I(INT32_MIN), I(INT32_MIN)},
    };
    for (auto& c : cases) {
        put(0, c.in);
        // The source comes first and the destination second. Cell 0 must still hold the input
        // afterwards, because the in-place call starts from it.
        round_number(cell(0), cell(1));
        EXPECT_TRUE(holds(1, c.out)) << show(c.in);
        round_number(cell(0), cell(0));  // in place
        EXPECT_TRUE(holds(0, c.out)) << show(c.in) << " in place";
    }
}

// Goes toward minus infinity, unlike integerize, which cuts -2.75 to -2. The tolerance below a
// negative integer is counted in last-place units of the number itself, so -1e-200 is nowhere near
// 0 by that measure and floors to -1.
TEST_F(Numbers, FloorNumber) {
    struct { num in, out; } cases[] = {
        {D(-2.5), I(-3)},
        {D(-3.0), I(-3)},
        {D(2.9), I(2)},
        {D(0.5), I(0)},
        {D(-0.5), I(-1)},
        {D(-1e-200), I(-1)},
        {D(below(-3.0, 20)), I(-3)},  // within 21 units below an integer: that integer
        {D(below(-3.0, 22)), I(-4)},
        {D(below(3.0, 1)), I(2)},
        {D(-2.9), I(-3)},
        {D(3000000000.7), D(3000000000.0)},
        {D(-3000000000.7), D(-3000000001.0)},
        {D(-2147483648.5), D(-2147483649.0)},
        {I(-5), I(-5)},
    };
    for (auto& c : cases) {
        put(0, c.in);
        floor_number(cell(0), cell(1));
        EXPECT_TRUE(holds(1, c.out)) << show(c.in);
    }
}

TEST_F(Numbers, SignsAndComparisons) {
    struct { num n; bool negative, positive; } signs[] = {
        {I(0), false, false}, {I(-1), true, false}, {I(1), false, true},
        {D(-0.25), true, false}, {D(1e10), false, true},
    };
    for (auto& s : signs) {
        put(0, s.n);
        EXPECT_EQ(num_is_negative(cell(0)), s.negative) << show(s.n);
        EXPECT_EQ(num_is_positive(cell(0)), s.positive) << show(s.n);
    }
    // An integer compared with a double is taken as a double, so 2 equals 2.0. A row with both
    // flags false means that a is greater, as 3e9 is against 2147483647, or that a NaN is compared
    // with something else.
    struct { num a, b; bool less, equal; } cmp[] = {
        {I(-5), I(3), true, false},
        {I(3), I(3), false, true},
        {I(INT32_MIN), I(INT32_MAX), true, false},
        {I(2), D(2.0), false, true},  // converted exactly, same pattern
        {D(2.5), I(3), true, false},
        {D(3e9), I(INT32_MAX), false, false},
        {D(0.1), D(0.1), false, true},
        {D(std::nan("")), D(std::nan("")), false, true},  // equal means identical bits
        {D(std::nan("")), I(1), false, false},
    };
    for (auto& c : cmp) {
        put(0, c.a);
        put(1, c.b);
        EXPECT_EQ(num_less(cell(0), cell(1)), c.less) << show(c.a) << " < " << show(c.b);
        EXPECT_EQ(num_equal(cell(0), cell(1)), c.equal) << show(c.a) << " = " << show(c.b);
    }
}

using binop = void (*)(vmaddr, vmaddr, vmaddr);

struct arith_case {
    const char* op;
    num a, b, out;
};

// Only the first character counts, and anything but +, - or * selects division, so a mistyped
// operator in a table would run as num_div.
binop op_named(const char* op) {
    switch (op[0]) {
    case '+': return num_add;
    case '-': return num_sub;
    case '*': return num_mul;
    default: return num_div;
    }
}

// Integer results that leave int32 become doubles instead of wrapping. For products the bound is
// the sum of the magnitudes: with a sum of 92681 the largest product is 46340 * 46341 =
// 2147441940, which fits, while 46341 * 46341 = 2147488281 does not. Two integers divide to an
// integer only if the quotient is whole and fits, so INT32_MIN / -1 gives a double.
TEST_F(Numbers, Arithmetic) {
    const arith_case cases[] = {
        {"+", I(2147483647), I(1), D(2147483648.0)},
        {"+", I(-2147483647), I(-1), I(INT32_MIN)},
        {"+", I(INT32_MIN), I(-1), D(-2147483649.0)},
        {"+", I(INT32_MIN), I(INT32_MAX), I(-1)},
        {"+", D(0.1), D(-0.1), I(0)},  // a double zero is never stored
        {"+", D(0.5), D(0.5), D(1.0)},  // stays a double
        {"+", I(1), D(0.5), D(1.5)},
        {"-", I(0), I(INT32_MIN), D(2147483648.0)},
        {"-", I(-1), I(INT32_MIN), I(INT32_MAX)},
        {"-", I(INT32_MIN), I(1), D(-2147483649.0)},
        {"-", I(5), I(5), I(0)},
        {"-", D(2.5), D(2.5), I(0)},
        {"*", I(46340), I(46341), I(2147441940)},  // magnitudes sum to 92681
        {"*", I(-46340), I(46341), I(-2147441940)},
        {"*", I(46341), I(46341), D(2147488281.0)},
        {"*", I(92681), I(0), I(0)},
        {"*", I(92682), I(0), I(0)},  // the double path, and zero is an integer
        {"*", I(INT32_MIN), I(1), D(-2147483648.0)},  // never the integer path
        {"*", I(INT32_MIN), I(INT32_MIN), D(4611686018427387904.0)},
        {"*", I(-3), I(-4), I(12)},
        {"*", D(1.5), I(2), D(3.0)},
        {"/", I(7), I(2), D(3.5)},
        {"/", I(6), I(3), I(2)},
        {"/", I(-6), I(3), I(-2)},
        {"/", I(INT32_MIN), I(-1), D(2147483648.0)},
        {"/", I(INT32_MIN), I(1), I(INT32_MIN)},
        {"/", I(5), I(-1), I(-5)},
        {"/", I(0), I(7), I(0)},
        {"/", D(7.0), I(2), D(3.5)},
        {"/", D(6.0), I(3), D(2.0)},  // mixed: a double quotient
    };
    for (const auto& c : cases) {
        std::string what = show(c.a) + " " + c.op + " " + show(c.b);
        put(0, c.a);
        put(1, c.b);
        op_named(c.op)(cell(0), cell(1), cell(2));
        EXPECT_TRUE(holds(2, c.out)) << what;
        // The result may replace either operand.
        put(0, c.a);
        op_named(c.op)(cell(0), cell(1), cell(0));
        EXPECT_TRUE(holds(0, c.out)) << what << " into a";
        // The run before left its result in cell 0, so a is written again. Cell 1 still holds b,
        // since no earlier run of this case wrote to it.
        put(0, c.a);
        op_named(c.op)(cell(0), cell(1), cell(1));
        EXPECT_TRUE(holds(1, c.out)) << what << " into b";
    }
}

// Code 3001 stands for a zero divisor and 1002 for a result beyond the double range: 1.7e308 +
// 1.7e308 is 3.4e308, above the maximum of about 1.8e308.
TEST_F(Numbers, ArithmeticErrorsLeaveTheResultAlone) {
    struct { const char* op; num a, b; int32_t code; } cases[] = {
        {"/", I(1), I(0), 3001},
        {"/", D(1.5), I(0), 3001},
        {"/", D(1e300), D(1e-300), 1002},
        {"*", D(1e300), D(1e300), 1002},
        {"+", D(1.7e308), D(1.7e308), 1002},
        {"-", D(-1.7e308), D(1.7e308), 1002},
    };
    for (auto& c : cases) {
        put(0, c.a);
        put(1, c.b);
        // A marker that the operation must leave in place when it raises.
        put(2, I(99));
        EXPECT_EQ(raised(op_named(c.op), 0, 1, 2), c.code) << show(c.a) << c.op << show(c.b);
        EXPECT_TRUE(holds(2, I(99)));
    }
    // A double zero divisor can only be poked in, but still divides by zero.
    put(0, I(1));
    // put writes the bits directly. Through store_double the -0.0 would become integer 0, and this
    // would only repeat the I(0) case.
    put(1, D(-0.0));
    EXPECT_EQ(raised(num_div, 0, 1, 2), 3001);
}

// The quotient is floored and the remainder is a - q * b, so it takes the sign of the divisor: 7
// by -2 gives floor(-3.5) = -4 and 7 - 8 = -1. A double remainder stays a double even when whole,
// as 7 - 2 * 2.5 = 2.0, but a zero one is integer 0.
TEST_F(Numbers, Divmod) {
    struct { num a, b, q, r; } cases[] = {
        {I(7), I(-2), I(-4), I(-1)},
        {I(6), I(-3), I(-2), I(0)},
        {I(-7), I(2), I(-4), I(1)},
        {I(7), I(2), I(3), I(1)},
        {I(-7), I(-2), I(3), I(-1)},
        {I(0), I(5), I(0), I(0)},
        {I(INT32_MIN), I(-1), D(2147483648.0), I(0)},  // the double path
        {D(7.5), I(2), I(3), D(1.5)},
        {D(-7.5), I(2), I(-4), D(0.5)},
        {I(7), D(2.5), I(2), D(2.0)},
        {D(0.5), I(3), I(0), D(0.5)},  // p = 0: the remainder is a itself
        {D(6.0), I(3), I(2), I(0)},
    };
    for (auto& c : cases) {
        std::string what = show(c.a) + " divmod " + show(c.b);
        put(0, c.a);
        put(1, c.b);
        num_divmod(cell(0), cell(1), cell(2), cell(3));
        EXPECT_TRUE(holds(2, c.q)) << what << " quotient";
        EXPECT_TRUE(holds(3, c.r)) << what << " remainder";
        // Outputs over the operands.
        num_divmod(cell(0), cell(1), cell(1), cell(0));
        // The first call wrote only cells 2 and 3, so this second one still found its operands. As
        // each output lands on an operand, both must be read before either is written.
        EXPECT_TRUE(holds(1, c.q)) << what << " quotient over b";
        EXPECT_TRUE(holds(0, c.r)) << what << " remainder over a";
    }
}

TEST_F(Numbers, DivmodErrors) {
    // Gives the code of the raise, or 0 if num_divmod returned. The markers 11 and 12 are checked
    // only after a raise, because a successful call is meant to overwrite them.
    auto code_of = [&](num a, num b) {
        put(0, a);
        put(1, b);
        put(2, I(11));
        put(3, I(12));
        int32_t code = 0;
        try {
            num_divmod(cell(0), cell(1), cell(2), cell(3));
        } catch (const vm_raise& e) {
            code = e.code;
        }
        if (code != 0) EXPECT_TRUE(holds(2, I(11)) && holds(3, I(12))) << "outputs written on a raise";
        return code;
    };
    EXPECT_EQ(code_of(I(5), I(0)), 3001);
    EXPECT_EQ(code_of(D(5.5), I(0)), 3001);
    // The size of the quotient matters, not its sign: 99999999999999 passes and 100000000000000.5
    // raises.
    EXPECT_EQ(code_of(D(1e15), I(1)), -3051);
    EXPECT_EQ(code_of(D(-1e15), I(1)), -3051);
    EXPECT_EQ(code_of(D(100000000000000.5), I(1)), -3051);
    EXPECT_EQ(code_of(D(99999999999999.0), I(1)), 0);
    // The division itself overflows here, and that is reported as 1002 rather than as a quotient
    // that is too large.
    EXPECT_EQ(code_of(D(1e300), D(1e-300)), 1002);
}

}  // namespace
