// Numeric and conversion bifs, called from B-code: INT and ROUND with their
// tolerance and the 2^44 limit, DIVIDE, the eight-byte number string, the
// STR$ and VAL fast paths and their hand-over, and the elementary functions.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>

#include "bifs_numeric_support.h"
#include "harness.h"

using namespace bif_tests;

namespace {

// One bif call per case; "$R" in the call text is the result cell.
struct call_case {
    std::string call;
    cell_value want;
};

void expect_calls(const std::vector<call_case>& cases, std::string_view extra_decls = "") {
    std::string decls = "num";
    std::string body;
    for (size_t i = 0; i < cases.size(); ++i) {
        std::string name = "r" + std::to_string(i);
        decls += (i ? ", " : " ") + name;
        std::string call = cases[i].call;
        call.replace(call.find("$R"), 2, name);
        body += "  " + call + "\n";
    }
    decls += "\n";
    decls += extra_decls;
    auto r = run_program(main_program(decls, body));
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_TRUE(cell_is(r, "r" + std::to_string(i), cases[i].want)) << cases[i].call;
}

// A call that must raise `code` and leave its result cell (preset to 77)
// untouched; `q` is a spare cell for DIVIDE's quotient.
struct raise_case {
    std::string call;
    int32_t code;
};

void expect_raises(const std::vector<raise_case>& cases) {
    for (const auto& c : cases) {
        std::string call = c.call;
        call.replace(call.find("$R"), 2, "r");
        auto r = run_program(protected_main("num r, q", "mov 77, r\n" + call));
        ASSERT_EQ(r.end_text(), "program_exit(0)") << c.call << r.asm_errors;
        EXPECT_EQ(r.num("code"), c.code) << c.call;
        EXPECT_TRUE(cell_is(r, "r", I(77))) << c.call;
    }
}

// The text-form literal with the exact bits of d.
std::string cell_of(double d) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "cell(0x%016llX)", static_cast<unsigned long long>(bits(d)));
    return buf;
}

// Keeps the compiler from folding a library call into a constant of its
// own (which need not match the library bit for bit).
double opaque(double x) {
    volatile double v = x;
    return v;
}

TEST(BifsNumeric, IntAndRound) {
    const double big = 17592186044416.5;  // 2^44 + 0.5: left alone
    expect_calls({
        {"bif 3(-2, $R)", I(-2)},
        {"bif 3(-2.5, $R)", I(-3)},
        {"bif 3(-0.3, $R)", I(-1)},
        {"bif 3(3.9, $R)", I(3)},
        {"bif 3(7, $R)", I(7)},                                // integer cells are copied
        {"bif 3(cell(0xC008000000000000), $R)", I(-3)},        // -3.0 as a double
        {"bif 3(cell(0xC00800000000000A), $R)", I(-3)},        // 10 units below -3 count as -3
        {"bif 3(cell(0xC00800000000001E), $R)", I(-4)},        // 30 units below do not
        {"bif 3(17592186044416.5, $R)", D(big)},
        {"bif 3(-17592186044416.5, $R)", D(-big)},
        {"bif 3(3e9, $R)", D(3e9)},
        {"bif 3(-3000000000.5, $R)", D(-3000000001.0)},
        {"bif 5(-1.5, $R)", I(-1)},
        {"bif 5(1.5, $R)", I(2)},
        {"bif 5(-2.5, $R)", I(-2)},
        {"bif 5(2.5, $R)", I(3)},
        {"bif 5(-0.5, $R)", I(0)},
        {"bif 5(0.5, $R)", I(1)},
        {"bif 5(0.49, $R)", I(0)},
        {"bif 5(cell(0xC00400000000000A), $R)", I(-2)},        // -2.5 less 10 units: still a half
        {"bif 5(cell(0xC00400000000001E), $R)", I(-3)},
        {"bif 5(3e9, $R)", D(3e9)},
        {"bif 5(17592186044416.5, $R)", D(big)},
        {"bif 5(-17592186044416.5, $R)", D(-big)},
        {"bif 5(2147483647.4, $R)", I(2147483647)},
        {"bif 5(2147483647.5, $R)", D(2147483648.0)},
    });
}

TEST(BifsNumeric, DivideGivesFloorQuotientAndDivisorSignedRemainder) {
    const struct {
        const char* a;
        const char* b;
        cell_value q, r;
    } cases[] = {
        {"7", "-2", I(-4), I(-1)},
        {"-7", "2", I(-4), I(1)},
        {"6", "-3", I(-2), I(0)},
        {"7.5", "2", I(3), D(1.5)},
        {"-2147483648", "-1", D(2147483648.0), I(0)},
    };
    for (const auto& c : cases) {
        auto r = run_program(main_program("num q, r", std::string("bif 32(") + c.a + ", " + c.b +
                                                          ", q, r)"));
        ASSERT_EQ(r.end_text(), "program_exit(0)") << c.a << " " << c.b << r.asm_errors;
        EXPECT_TRUE(cell_is(r, "q", c.q)) << c.a << " / " << c.b;
        EXPECT_TRUE(cell_is(r, "r", c.r)) << c.a << " / " << c.b;
    }
    expect_raises({
        {"bif 32(1e15, 3, q, $R)", -3051},
        {"bif 32(5, 0, q, $R)", 3001},
    });
}

TEST(BifsNumeric, NumStringIsTheBigEndianDouble) {
    auto r = run_program(main_program("str s, t\n num x, y, z",
                                      "bif 8(1, s)\n"            // integer 1 becomes 1.0
                                      "bif 8(-2.5, t)\n"
                                      "bif 9(s, x)\n"
                                      "bif 9(t, y)\n"
                                      "bif 8(1.7976931348623157e308, s)\n"
                                      "bif 9(s, z)"));
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors;
    EXPECT_EQ(r.str("t"), std::string("\xC0\x04\0\0\0\0\0\0", 8));
    EXPECT_TRUE(cell_is(r, "x", D(1.0)));
    EXPECT_TRUE(cell_is(r, "y", D(-2.5)));
    EXPECT_TRUE(cell_is(r, "z", D(DBL_MAX)));

    // NUM(NUM$(x)) = x for finite values, tiny and huge ones included.
    for (double x : {0.1, -1e-300, 2.2250738585072014e-308, 123456789.125, -DBL_MAX}) {
        auto rr = run_program(main_program("str s\n num x, y",
                                           "mov " + cell_of(x) + ", x\n"
                                           "bif 8(x, s)\n bif 9(s, y)"));
        ASSERT_EQ(rr.end_text(), "program_exit(0)") << rr.asm_errors;
        EXPECT_TRUE(cell_is(rr, "y", D(x))) << x;
    }
}

TEST(BifsNumeric, NumOfSpecialPatterns) {
    std::string inf = lit(std::string("\x7F\xF0\0\0\0\0\0\0", 8));
    std::string minus_inf = lit(std::string("\xFF\xF0\0\0\0\0\0\0", 8));
    std::string zero = lit(std::string("\x80\0\0\0\0\0\0\0", 8));       // -0.0
    std::string denormal = lit(std::string("\0\0\0\0\0\0\0\x01", 8));
    expect_calls({
        {"bif 9(" + inf + ", $R)", D(DBL_MAX)},
        {"bif 9(" + minus_inf + ", $R)", D(-DBL_MAX)},
        {"bif 9(" + zero + ", $R)", I(0)},
        {"bif 9(" + denormal + ", $R)", I(0)},
    });
    expect_raises({
        {"bif 9(" + lit(std::string("\x7F\xF8\0\0\0\0\0\0", 8)) + ", $R)", -4020},   // NaN
        {"bif 9(" + lit(std::string("\xFF\xF0\0\0\0\0\0\x01", 8)) + ", $R)", -4020},  // NaN
        {"bif 9(" + lit(std::string("\x3F\xF0\0\0\0\0\0", 7)) + ", $R)", -4020},      // 7 bytes
        {"bif 9(\"\", $R)", -4020},
    });
    // NUM$ into a variable declared shorter than 8 characters.
    auto r = run_program(protected_main("str s*7", "bif 8(1, s)"));
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(r.num("code"), 1106);
    EXPECT_EQ(r.str("s"), "");
}

// Bifs 13 and 14 served by B-code when the fast path does not apply: the
// routines record what they were given, so the operand bytes they read are
// seen to be the caller's.
const char* fallbacks = R"(
usage 13 = str_fallback
usage 14 = val_fallback
routine str_fallback
    prologue
      val num x
      result str r
    endprologue
    mov x, main.seen
    smov "fallback", r
    leave
routine val_fallback
    prologue
      val str s
      result num r
    endprologue
    smov s, main.seen$
    mov -999, r
    leave
)";

TEST(BifsNumeric, StrFastPathAndHandOver) {
    const struct {
        const char* x;
        const char* text;
        bool fast;
    } cases[] = {
        {"99999999", "99999999", true},
        {"-99999999", "-99999999", true},
        {"0", "0", true},
        {"5", "5", true},
        {"-7", "-7", true},
        {"100000000", "fallback", false},
        {"-100000000", "fallback", false},
        {"0.5", "fallback", false},
        {"3.0", "fallback", false},   // a double, though integral
    };
    for (const auto& c : cases) {
        auto r = run_program(main_program("num seen, after\n str seen$, s",
                                          std::string("mov 1234, seen\n bif 13(") + c.x +
                                              ", s)\n add after, 1, after",
                                          fallbacks));
        ASSERT_EQ(r.end_text(), "program_exit(0)") << c.x << r.asm_errors << r.fatal_text;
        EXPECT_EQ(r.str("s"), c.text) << c.x;
        EXPECT_EQ(r.num("after"), 1) << c.x;   // execution went on after the operands
        if (c.fast) EXPECT_EQ(r.num("seen"), 1234) << c.x;
        else EXPECT_EQ(r.dbl("seen"), std::stod(c.x)) << c.x;
    }
    // The fast path needs room for 20 characters in the result.
    auto r = run_program(protected_main("num seen\n str seen$, s*10", "bif 13(5, s)", fallbacks));
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(r.num("code"), 1106);
}

TEST(BifsNumeric, ValFastPathAndHandOver) {
    const struct {
        std::string s;
        bool fast;
        int32_t value;
    } cases[] = {
        {"123456789", true, 123456789},
        {"-12345678", true, -12345678},
        {"-123456789", false, 0},          // ten characters with the sign
        {"0", true, 0},
        {"-0", true, 0},
        {"007", true, 7},
        {"1234567890", false, 0},
        {"-1234567890", false, 0},
        {" 1", false, 0},
        {"+1", false, 0},
        {"1.5", false, 0},
        {"1e3", false, 0},
        {"12a", false, 0},
        {"", false, 0},
        {"-", false, 0},
        {"1-", false, 0},
    };
    for (const auto& c : cases) {
        auto r = run_program(main_program("num v, seen, after\n str seen$, s",
                                          "smov \"none\", seen$\n smov " + lit(c.s) +
                                              ", s\n bif 14(s, v)\n add after, 1, after",
                                          fallbacks));
        ASSERT_EQ(r.end_text(), "program_exit(0)") << c.s << r.asm_errors << r.fatal_text;
        EXPECT_EQ(r.num("after"), 1) << c.s;
        if (c.fast) {
            EXPECT_TRUE(cell_is(r, "v", I(c.value))) << c.s;
            EXPECT_EQ(r.str("seen$"), "none") << c.s;
        } else {
            EXPECT_EQ(r.num("v"), -999) << c.s;
            EXPECT_EQ(r.str("seen$"), c.s) << c.s;
        }
    }
}

TEST(BifsNumeric, ElementaryFunctionsAreTheLibrarys) {
    expect_calls({
        {"bif 65(2, $R)", D(std::sqrt(opaque(2.0)))},
        {"bif 65(0, $R)", I(0)},
        {"bif 65(4, $R)", D(2.0)},            // a double, as every function result
        {"bif 67(1, $R)", D(std::exp(opaque(1.0)))},
        {"bif 67(-1000, $R)", I(0)},          // underflow is no error
        {"bif 67(-740, $R)", I(0)},           // nor is a denormal result
        {"bif 68(10, $R)", D(std::log(opaque(10.0)))},
        {"bif 69(8, $R)", D(std::log(opaque(8.0)) / 0.6931471805599453)},
        {"bif 69(10, $R)", D(std::log(opaque(10.0)) / 0.6931471805599453)},
        {"bif 70(1000, $R)", D(std::log10(opaque(1000.0)))},
        {"bif 71(1e300, $R)", D(std::sin(opaque(1e300)))},   // huge arguments reduce exactly
        {"bif 72(0.5, $R)", D(std::cos(opaque(0.5)))},
        {"bif 73(1.25, $R)", D(std::tan(opaque(1.25)))},
        {"bif 74(1, $R)", D(std::atan(opaque(1.0)))},
        {"bif 74(1e308, $R)", D(std::atan(opaque(1e308)))},
        {"bif 304(0.5, $R)", D(std::asin(opaque(0.5)))},
        {"bif 305(-1, $R)", D(std::acos(opaque(-1.0)))},
        {"bif 306(2, $R)", D(std::sinh(opaque(2.0)))},
        {"bif 307(-2, $R)", D(std::cosh(opaque(-2.0)))},
        {"bif 308(1000, $R)", D(1.0)},
        {"bif 308(0.25, $R)", D(std::tanh(opaque(0.25)))},
        {"bif 319($R)", I(-1)},
    });
    expect_raises({
        {"bif 65(-1, $R)", 3005},
        {"bif 65(-1e-300, $R)", 3005},
        {"bif 67(1000, $R)", 1003},
        {"bif 67(710, $R)", 1003},
        {"bif 68(0, $R)", 3004},
        {"bif 68(-1, $R)", 3004},
        {"bif 69(0, $R)", 3004},
        {"bif 70(-0.5, $R)", 3004},
        {"bif 304(1.5, $R)", 3007},
        {"bif 305(-1.0000001, $R)", 3007},
        {"bif 306(1000, $R)", 1003},
        {"bif 307(-1000, $R)", 1003},
    });
}

TEST(BifsNumeric, PowersOfTwo) {
    expect_calls({
        {"bif 26(1, $R)", I(0)},
        {"bif 26(0.75, $R)", I(-1)},
        {"bif 26(1024, $R)", I(10)},
        {"bif 26(1023.9, $R)", I(9)},
        {"bif 26(-0.25, $R)", I(-2)},
        {"bif 26(0, $R)", I(-1)},
        {"bif 27(3, 4, $R)", D(48.0)},
        {"bif 27(1, -1074, $R)", I(0)},  // a denormal is stored as 0
        {"bif 27(1, -2000, $R)", I(0)},  // underflow is no error
        {"bif 27(0.75, 1024, $R)", D(std::ldexp(opaque(0.75), 1024))},
        {"bif 27(5, 2.5, $R)", D(40.0)},  // the count is read as an integer (rounds to 3)
    });
    expect_raises({
        {"bif 27(1, 1024, $R)", 1002},
        {"bif 27(-1, 5000, $R)", 1002},
    });
}

}  // namespace
