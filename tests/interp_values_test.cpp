// Number, string and array element opcodes, run as B-code programs.
#include <gtest/gtest.h>

#include "harness.h"
#include "vm/values/array.h"
#include "vm/values/number.h"

namespace {

// The condition flag after `body`, as 0 or 1 in `c`.
std::string flag_of(std::string_view decls, std::string_view body) {
    // The flag has to outlive the comparison: mov 0, c runs between it and the branch, so this
    // relies on mov leaving the flag alone. With "gt 3, 4" the flag is clear, bclr jumps over mov
    // 1, c and c stays 0; with "gt 4, 3" the jump is not taken and c ends as 1.
    std::string b(body);
    b += "\n  mov 0, c\n  bclr clear\n  mov 1, c\nclear: nop\n";
    // c is declared here, ahead of the caller's declarations, so decls may be empty but must not
    // declare c again.
    return main_program(std::string("num c\n") + std::string(decls), b);
}

// One arithmetic program and the cell it must leave in r. Value and form are separate expectations
// because equal numbers can be stored in either form.
struct num_case {
    const char* what;
    const char* body;    // computes r
    double value;        // expected value of r
    // True for an integer cell, false for a double; 0.5 + 0.5 is expected as the double 1.0, not
    // the integer 1.
    bool integer;        // expected form of r
};

// The rows sit on both sides of the 32-bit limit 2147483647: 46340 * 46341 = 2147441940 still fits
// and stays an integer, while 46341 * 46341 = 2147488281 is 4634 too large and becomes a double. A
// sum of doubles turns into an integer only in the zero case tested here.
TEST(InterpNumbers, ArithmeticKeepsTheCellForms) {
    const num_case cases[] = {
        {"int add", "add 2, 3, r", 5, true},
        {"add overflows to a double", "add 2147483647, 1, r", 2147483648.0, false},
        {"sub of the smallest int", "sub 0, -2147483648, r", 2147483648.0, false},
        {"mul within the integer path", "mul 46340, 46341, r", 2147441940.0, true},
        {"mul past it", "mul 46341, 46341, r", 2147488281.0, false},
        {"inexact div", "div 7, 2, r", 3.5, false},
        {"exact div", "div 6, 3, r", 2, true},
        {"div of the smallest int by -1", "div -2147483648, -1, r", 2147483648.0, false},
        {"doubles summing to zero give integer 0", "add 0.1, -0.1, r", 0, true},
        {"halves stay a double", "add 0.5, 0.5, r", 1.0, false},
        {"result cell is an input", "mov 4, r\n  mul r, r, r", 16, true},
        {"mov copies the cell", "mov 2.5, r", 2.5, false},
    };
    for (const auto& c : cases) {
        auto r = run_program(main_program("num r", c.body));
        ASSERT_EQ(r.end_text(), "program_exit(0)") << c.what;
        EXPECT_EQ(r.is_int("r"), c.integer) << c.what;
        // Exact comparison is fine, since each expected value in the table can be represented
        // exactly as a double.
        EXPECT_EQ(r.dbl("r"), c.value) << c.what;
    }
}

// Division by zero raises 3001 for integer and double dividends alike; a result beyond the double
// range raises 1002, as with 1e300 * 1e300 = 1e600, where the largest double is about 1.8e308.
TEST(InterpNumbers, ErrorsLeaveTheTargetAlone) {
    const struct {
        const char* body;
        int32_t code;
    } cases[] = {
        {"div 1, 0, r", 3001},
        {"div 1.5, 0, r", 3001},
        {"mul 1e300, 1e300, r", 1002},
        {"add 1.7e308, 1.7e308, r", 1002},
        {"div 1e300, 1e-300, r", 1002},
    };
    for (const auto& c : cases) {
        // r is set to 9 first, so a partial or infinite result stored before the error was raised
        // would show up in the last check.
        auto r = run_program(protected_main("num r", std::string("mov 9, r\n") + c.body));
        ASSERT_EQ(r.end_text(), "program_exit(0)") << c.body;
        EXPECT_EQ(r.num("code"), c.code) << c.body;
        EXPECT_EQ(r.num("r"), 9) << c.body;
    }
}

// Operands may mix integer and double cells. The row "gt -1, 2147483647" fails if integers are
// compared unsigned, because -1 would then be 0xFFFFFFFF and the larger one.
TEST(InterpNumbers, Comparisons) {
    const struct {
        const char* body;
        int32_t flag;
    } cases[] = {
        {"eq 3, 3", 1},           {"eq 3, 4", 0},         {"eq 3, 3.0", 1},  // 3 converts exactly
        {"eq 2.5, 2.5", 1},       {"gt 4, 3", 1},         {"gt 3, 3", 0},
        {"gt 3, 4", 0},           {"gt 3.5, 3", 1},       {"gt -1, 2147483647", 0},
        {"ge 3, 3", 1},           {"ge 2, 3", 0},         {"ge 3.0, 3", 1},
        {"ge -2147483648, -2147483648", 1},
    };
    for (const auto& c : cases) {
        auto r = run_program(flag_of("", c.body));
        ASSERT_EQ(r.end_text(), "program_exit(0)") << c.body;
        EXPECT_EQ(r.num("c"), c.flag) << c.body;
    }
}

// One string program and the text it must leave in a named variable. The declarations belong to
// the row because some cases need a second string or a maximum length, such as e*0.
struct str_case {
    const char* what;
    const char* decls;
    const char* body;
    // Names the variable to read back, which differs between rows and may also be a source
    // operand.
    const char* var;
    const char* text;
};

// Positions count from 1 and both ends are included. Substrings are clipped to the text: [0:2] of
// abcdef gives ab, [5:100] gives ef, and a last position before the first gives an empty string.
// In an assignment such a range inserts: 1:0 puts X before abc, and 5:4 on abc appends. Rows whose
// target is also a source check that the old bytes are read before they are overwritten: a[2:2] =
// a on abc gives a + abc + c.
TEST(InterpStrings, ConcatenationSubstringAndSubstringAssignment) {
    const str_case cases[] = {
        {"empty & empty into maxlen 0", "str e*0", "cat \"\", \"\", e", "e", ""},
        {"a = a & a", "str a", "smov \"ab\", a\n cat a, a, a", "a", "abab"},
        {"a = b & a", "str a, b", "smov \"cd\", a\n smov \"ab\", b\n cat b, a, a", "a", "abcd"},
        {"a = a & b", "str a, b", "smov \"ab\", a\n smov \"cd\", b\n cat a, b, a", "a", "abcd"},
        {"a = a & b twice in place", "str a",
         "smov \"x\", a\n cat a, \"yz\", a\n cat a, \"w\", a", "a", "xyzw"},
        {"into a third cell", "str r", "cat \"ab\", \"cd\", r", "r", "abcd"},
        {"abcdef[0:2]", "str r", "substr \"abcdef\", 0, 2, r", "r", "ab"},
        {"abcdef[3:2]", "str r", "substr \"abcdef\", 3, 2, r", "r", ""},
        {"abcdef[5:100]", "str r", "substr \"abcdef\", 5, 100, r", "r", "ef"},
        {"abcdef[2:4]", "str r", "substr \"abcdef\", 2, 4, r", "r", "bcd"},
        {"abcdef[-5:-1]", "str r", "substr \"abcdef\", -5, -1, r", "r", ""},
        {"a = a[1:3]", "str a", "cat \"abc\", \"def\", a\n substr a, 1, 3, a", "a", "abc"},
        {"a = a[2:4]", "str a", "cat \"abc\", \"def\", a\n substr a, 2, 4, a", "a", "bcd"},
        {"a = a[1:3] of a literal's block", "str a", "smov \"abcdef\", a\n substr a, 1, 3, a", "a",
         "abc"},
        {"abc with X at 5:4", "str a", "smov \"abc\", a\n subset \"X\", a, 5, 4", "a", "abcX"},
        {"abcd with empty at 2:3", "str a", "smov \"abcd\", a\n subset \"\", a, 2, 3", "a", "ad"},
        {"abc with XY at 2:2", "str a", "smov \"abc\", a\n subset \"XY\", a, 2, 2", "a", "aXYc"},
        {"insert before 1", "str a", "smov \"abc\", a\n subset \"X\", a, 1, 0", "a", "Xabc"},
        {"replace all with nothing", "str a", "smov \"abc\", a\n subset \"\", a, 1, 3", "a", ""},
        {"a[2:2] = a", "str a", "smov \"abc\", a\n subset a, a, 2, 2", "a", "aabcc"},
        {"grow in place", "str a",
         "cat \"abc\", \"def\", a\n subset \"XYZ\", a, 7, 6\n subset \"-\", a, 1, 0", "a",
         "-abcdefXYZ"},
    };
    for (const auto& c : cases) {
        auto r = run_program(main_program(c.decls, c.body));
        ASSERT_EQ(r.end_text(), "program_exit(0)") << c.what;
        EXPECT_EQ(r.str(c.var), c.text) << c.what;
    }
}

TEST(InterpStrings, WritesNeverReachASharedBlock) {
    // b shares a's block; every later write to b must copy first.
    auto r = run_program(main_program("str a, b, c, d",
                                      "cat \"abc\", \"def\", a\n"
                                      "smov a, b\n smov a, c\n smov a, d\n"
                                      "subset \"X\", b, 1, 1\n"
                                      "cat c, \"!\", c\n"
                                      "substr d, 1, 2, d"));
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    // The three writes went through b, c and d, each with a different opcode, so a changed a would
    // mean that one of them wrote in place into the common block.
    EXPECT_EQ(r.str("a"), "abcdef");
    EXPECT_EQ(r.str("b"), "Xbcdef");
    EXPECT_EQ(r.str("c"), "abcdef!");
    EXPECT_EQ(r.str("d"), "ab");
}

// s holds ab and has room for 4 bytes. Appending cde needs 5 and raises 1106 instead of cutting
// the text off; inserting s into itself at 3:2 gives abab, exactly 4, and succeeds.
TEST(InterpStrings, TooLongForTheTargetRaises1106AndKeepsIt) {
    const struct {
        const char* body;
        int32_t code;
    } cases[] = {
        {"smov \"abcde\", s", 1106},
        {"cat \"ab\", \"cde\", s", 1106},
        {"cat s, \"cde\", s", 1106},
        {"cat \"cde\", s, s", 1106},
        {"substr \"abcdef\", 1, 5, s", 1106},
        {"subset \"XYZ\", s, 3, 2", 1106},
        {"subset s, s, 3, 2", 0},      // abab just fits
        {"cat \"ab\", \"cd\", s", 0},
        {"subset \"Y\", s, 3, 2", 0},
    };
    for (const auto& c : cases) {
        auto r = run_program(protected_main("str s*4", std::string("smov \"ab\", s\n") + c.body));
        ASSERT_EQ(r.end_text(), "program_exit(0)") << c.body;
        EXPECT_EQ(r.num("code"), c.code) << c.body;
        // Only failing rows must keep the old text; the successful ones replace it.
        if (c.code) EXPECT_EQ(r.str("s"), "ab") << c.body;
        // The limit belongs to the variable and stays 4 whether or not the assignment succeeded.
        EXPECT_EQ(r.maxlen("s"), 4) << c.body;
    }
}

// The first differing byte decides; if one string is a prefix of the other, the longer one is
// greater, so abc > ab.
TEST(InterpStrings, Comparisons) {
    const struct {
        const char* body;
        int32_t flag;
    } cases[] = {
        {"seq \"abc\", \"abd\"", 0}, {"sgt \"abd\", \"abc\"", 1}, {"sgt \"abc\", \"abd\"", 0},
        {"sgt \"abc\", \"ab\"", 1},  {"sge \"ab\", \"abc\"", 0},  {"seq \"ab\", \"abc\"", 0},
        {"seq \"\", \"\"", 1},       {"sge \"\", \"\"", 1},       {"sgt \"\", \"\"", 0},
        {"seq \"abc\", \"abc\"", 1}, {"sge \"abc\", \"abc\"", 1},
        // Bytes compare unsigned.
        {"sgt \"\\xFF\", \"a\"", 1}, {"sgt \"a\\x80\", \"a\\x7F\"", 1},
    };
    for (const auto& c : cases) {
        auto r = run_program(flag_of("", c.body));
        ASSERT_EQ(r.end_text(), "program_exit(0)") << c.body;
        EXPECT_EQ(r.num("c"), c.flag) << c.body;
    }
}

// A reserved slot receives the element's address, and later instructions read or write through it.
// The slot u is used for a number element first and a string element afterwards.
TEST(InterpElements, AddressesFollowTheBoundsRowMajor) {
    auto r = run_program(main_program(
        "numarr v(5 to 7)\n numarr g(1 to 2, 0 to 3)\n strarr s(0 to 2)\n reserve t, u, w\n num x\n str y",
        "nelem1 v, 6, t\n mov 7, t\n"      // v(6) = 7
        "nelem1 v, 6, u\n mov u, x\n"      // x = v(6) through another slot
        "nelem g, 2, 1, w\n mov 9, w\n"    // g(2, 1) = 9
        "selem1 s, 2, u\n smov \"two\", u\n"
        "selem s, 2, t\n smov t, y"));
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(r.num("x"), 7);
    EXPECT_EQ(r.str("y"), "two");
    // The variable's cell holds the address of the array, not its elements, so it is read before
    // any element address is worked out.
    vmaddr g = vm_rd32(r.cell("g"));
    // g(2, 1) is row 2 - 1 = 1 of 4 columns, column 1 - 0 = 1: element 1 * 4 + 1 = 5, which is 40
    // bytes in at 8 bytes per number cell.
    EXPECT_EQ(r.cell("w"), array_elements(g) + 8 * (1 * 4 + 1));
    EXPECT_EQ(num_int(array_elements(g) + 8 * 5), 9);
}

// Each subscript is checked against its own dimension; checking only the flat index would miss two
// rows. g(1, 4) would land on index 4, which is g(2, 0), and g(3, -1) on 2 * 4 - 1 = 7, which is
// g(2, 3). Fractions are rounded before the check.
TEST(InterpElements, SubscriptOutsideTheBoundsRaises2001) {
    const struct {
        const char* body;
        int32_t code;
    } cases[] = {
        {"nelem1 v, 4, t", 2001},      // one below the lower bound
        {"nelem1 v, 8, t", 2001},      // one past the last
        {"nelem1 v, 7, t", 0},
        {"nelem1 v, 5, t", 0},
        {"nelem1 v, 6.5, t", 0},       // rounds to 7
        {"nelem1 v, 7.5, t", 2001},    // rounds to 8
        {"nelem g, 0, 0, t", 2001},
        {"nelem g, 1, 4, t", 2001},
        {"nelem g, 2, 3, t", 0},
        {"nelem g, 3, -1, t", 2001},
        {"selem1 s, -1, t", 2001},
        {"selem s, 3, t", 2001},
        {"selem s, 2, t", 0},
    };
    for (const auto& c : cases) {
        auto r = run_program(
            protected_main("numarr v(5 to 7)\n numarr g(1 to 2, 0 to 3)\n strarr s(0 to 2)\n reserve t",
                    c.body));
        ASSERT_EQ(r.end_text(), "program_exit(0)") << c.body;
        // Code 0 is expected for the rows that stay inside the bounds, so the same table also
        // catches a check that is too strict at 5, 7 or g(2, 3).
        EXPECT_EQ(r.num("code"), c.code) << c.body;
    }
}

}  // namespace
