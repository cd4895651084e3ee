// Source-line scanner bifs, called from B-code: bif 97 reads the leading
// line number, each bif 98 delivers one token (kind, text, column).
#include <gtest/gtest.h>

#include "bifs_numeric_support.h"
#include "harness.h"

using namespace bif_tests;

namespace {

// Equality is member by member, so an expected token matches only when kind, text and column all
// agree.
struct token {
    int32_t kind;
    // Empty for operators, end-of-line and error tokens; names arrive in lower case, while numbers
    // and quoted strings keep their source spelling.
    std::string text;
    // Counts from 1. The end token, kind 28, carries the position after the last character, or
    // that of a `!` that cuts the line short.
    int32_t column;
    bool operator==(const token&) const = default;
};

// Lets a failed comparison print readable tokens; it must stay in the namespace of `token`, where
// argument-dependent lookup finds it.
std::ostream& operator<<(std::ostream& o, const token& t) {
    return o << "{" << t.kind << ", \"" << t.text << "\", " << t.column << "}";
}

// Scans `line` and returns the line number and the first `count` tokens.
std::pair<int32_t, std::vector<token>> scan(const std::string& line, size_t count) {
    std::string nums = "num kind, column, number";
    std::string strs = "str line, text";
    // The four result variables are named only here: bif 98 takes no operands and writes to the
    // kind, text and column variables given to bif 97.
    std::string body = "smov " + lit(line) + ", line\n bif 97(line, kind, text, column, number)\n";
    for (size_t i = 0; i < count; ++i) {
        std::string n = std::to_string(i);
        nums += ", k" + n + ", c" + n;
        strs += ", t" + n;
        // Each bif 98 overwrites the same three variables, so their values are copied to numbered
        // ones before the next call.
        body += " bif 98()\n mov kind, k" + n + "\n smov text, t" + n + "\n mov column, c" + n + "\n";
    }
    auto r = run_program(main_program(nums + "\n" + strs, body));
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_EQ(r.end_text(), "program_exit(0)") << line << r.asm_errors;
    std::vector<token> tokens;
    for (size_t i = 0; i < count; ++i) {
        std::string n = std::to_string(i);
        tokens.push_back({r.num("k" + n), r.str("t" + n), r.num("c" + n)});
    }
    return {r.num("number"), tokens};
}

// -1 means the line does not start with a digit, so a leading blank turns 100 into an ordinary
// token. 0 also stands for a number that is rejected: `12abc` gives 0 and scanning resumes at
// column 3.
TEST(BifsScanner, LineNumbers) {
    const struct {
        std::string line;
        int32_t number;
        token first;   // the token after it
    } cases[] = {
        {"100 PRINT x", 100, {23, "print", 5}},
        {"12abc", 0, {23, "abc", 3}},
        {" 100", -1, {25, "100", 2}},
        {"PRINT", -1, {23, "print", 1}},
        {"", -1, {28, "", 1}},
        {"100", 100, {28, "", 4}},
        {"999999 x", 999999, {23, "x", 8}},
        {"10000000 x", 0, {25, "0", 8}},      // past 999999: 0, the scan goes on after that digit
        {"007!", 7, {28, "", 4}},
        {"10.5", 10, {26, ".5", 3}},
    };
    for (const auto& c : cases) {
        auto [number, tokens] = scan(c.line, 1);
        EXPECT_EQ(number, c.number) << c.line;
        EXPECT_EQ(tokens[0], c.first) << c.line;
    }
}

// Both `=>` and `>=` give kind 3, but `==` is two tokens of kind 1. A malformed number such as
// `1e` is one token of kind 30 at its first character. In `x=1.5e-3` the number fills columns 3 to
// 8, so the end token is at 9.
TEST(BifsScanner, TokenTable) {
    const struct {
        std::string line;
        std::vector<token> tokens;
    } cases[] = {
        {"100 PRINT x", {{23, "print", 5}, {23, "x", 11}, {28, "", 12}, {28, "", 12}}},
        {"a$<=b", {{24, "a$", 1}, {5, "", 3}, {23, "b", 5}, {28, "", 6}}},
        {"x=1.5e-3", {{23, "x", 1}, {1, "", 2}, {26, "1.5e-3", 3}, {28, "", 9}}},
        {"x=1e", {{23, "x", 1}, {1, "", 2}, {30, "", 3}}},
        {"? \"a\"\"b\" ! c", {{19, "", 1}, {27, "\"a\"\"b\"", 3}, {28, "", 10}, {28, "", 10}}},
        {"\"\"", {{27, "\"\"", 1}, {28, "", 3}}},
        {"\"open", {{31, "", 1}, {28, "", 6}}},
        {"\"a\"\"", {{31, "", 1}}},
        {"=> >= <> >< == <", {{3, "", 1}, {3, "", 4}, {6, "", 7}, {6, "", 10}, {1, "", 13},
                              {1, "", 14}, {4, "", 16}, {28, "", 17}}},
        {"&^+-*/([)]", {{7, "", 1}, {8, "", 2}, {9, "", 3}, {10, "", 4}, {11, "", 5},
                        {12, "", 6}, {13, "", 7}, {13, "", 8}, {14, "", 9}, {14, "", 10}}},
        {"#,;:?{}", {{15, "", 1}, {16, "", 2}, {17, "", 3}, {18, "", 4}, {19, "", 5},
                     {20, "", 6}, {21, "", 7}, {28, "", 8}}},
        {"_ @\t\x80", {{29, "", 1}, {29, "", 3}, {29, "", 5}, {28, "", 6}}},
        {"Ab_1$x Q9", {{24, "ab_1$", 1}, {23, "x", 6}, {23, "q9", 8}}},
        {"x 12 3.25 .5 5. 1E+7 2e3", {{23, "x", 1}, {25, "12", 3}, {26, "3.25", 6},
                                     {26, ".5", 11}, {26, "5.", 14}, {26, "1E+7", 17},
                                     {26, "2e3", 22}}},
        {"x 1..2", {{23, "x", 1}, {30, "", 3}}},
        {"x 1e5.3", {{23, "x", 1}, {30, "", 3}}},
        {"x 1e5e", {{23, "x", 1}, {30, "", 3}}},
        {"x 12abc", {{23, "x", 1}, {30, "", 3}}},
        {"x .", {{23, "x", 1}, {30, "", 3}}},
        {"x 1e+", {{23, "x", 1}, {30, "", 3}}},
        {"x 1ex", {{23, "x", 1}, {30, "", 3}}},
        {"x 3(", {{23, "x", 1}, {25, "3", 3}, {13, "", 4}}},
    };
    for (const auto& c : cases) {
        // The row's length sets how many tokens are requested: a row may stop before the end of
        // its line, or ask again past it and get the same end token.
        auto [number, tokens] = scan(c.line, c.tokens.size());
        EXPECT_EQ(tokens, c.tokens) << c.line;
    }
}

TEST(BifsScanner, KeepsItsOwnCopyOfTheLine) {
    // The line is a block of its own, changed in place after bif 97; the
    // scan still delivers the tokens of the line it was given.
    auto r = run_program(main_program("str line, text, t1, t2\n num kind, column, number",
                                      "cat \"10 alpha\", \" beta\", line\n"
                                      "bif 97(line, kind, text, column, number)\n"
                                      "subset \"ZZZZZZZZZZ\", line, 1, 13\n"
                                      "bif 98()\n smov text, t1\n bif 98()\n smov text, t2"));
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors;
    EXPECT_EQ(r.num("number"), 10);
    EXPECT_EQ(r.str("t1"), "alpha");
    EXPECT_EQ(r.str("t2"), "beta");
    // Confirms that the overwrite took effect; without it the token checks would pass even if the
    // scanner read the variable itself.
    EXPECT_NE(r.str("line"), "10 alpha beta");
}

// `text` holds at most three characters: `x` fits, the eight of `longname` do not. The protected
// block catches the raised code, so the program still ends normally.
TEST(BifsScanner, TokenTextIntoAShortVariableRaises1106) {
    auto r = run_program(protected_main("str line, text*3\n num kind, column, number",
                                 "smov \"x longname\", line\n"
                                 "bif 97(line, kind, text, column, number)\n"
                                 "bif 98()\n bif 98()"));   // the second token is too long
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors;
    EXPECT_EQ(r.num("code"), 1106);
    EXPECT_EQ(r.str("text"), "x");
    // `longname` starts at column 3, so a 1 here is left from the first token.
    EXPECT_EQ(r.num("column"), 1);   // nothing of the failing token was written
}

}  // namespace
