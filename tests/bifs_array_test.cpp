// Array bifs, called from B-code: SIZE and LBOUND under their two numbers,
// MAXSIZE and MAXLEN, re-dimensioning from a bounds string, and the join
// and split of string arrays at the item delimiter.
#include <gtest/gtest.h>

#include "bifs/arrays.h"
#include "bifs_numeric_support.h"
#include "harness.h"

using namespace bif_tests;

namespace {

// Bounds in declarations are lower and upper: g is 3 by 4, s has 2 elements.
const char* arrays = "numarr a(1 to 10)\n numarr g(0 to 2, 5 to 8)\n strarr s(3 to 4)*20\n";

// The bounds string of the given (lower, count) pairs.
std::string bounds(std::initializer_list<std::pair<int32_t, int32_t>> dims) {
    std::string b;
    for (auto [lower, count] : dims)
        for (int32_t v : {lower, count})
            for (int k = 3; k >= 0; --k) b += char(uint32_t(v) >> (8 * k));
    return b;
}

TEST(BifsArray, SizeAndLboundUnderBothNumbers) {
    const struct {
        const char* call;   // the result goes to r
        int32_t code;       // raised code, or 0
        int32_t want;
    } cases[] = {
        {"bif 84(a, 0, r)", 0, 10},
        {"bif 84(a, 2147483647, r)", 0, 10},
        {"bif 84(a, 1, r)", 0, 10},
        {"bif 84(a, 2, r)", 4004, 0},
        {"bif 84(a, -1, r)", 4004, 0},
        {"bif 84(g, 0, r)", 0, 12},
        {"bif 84(g, 2, r)", 0, 4},
        {"bif 84(g, 1.4, r)", 0, 3},      // the dimension is read as an integer
        {"bif 85(s, 0, r)", 0, 2},
        {"bif 348(a, 0, r)", 4004, 0},
        {"bif 348(a, 2147483647, r)", 0, 10},
        {"bif 348(g, 1, r)", 0, 3},
        {"bif 348(g, 3, r)", 4004, 0},
        {"bif 349(s, 0, r)", 4004, 0},
        {"bif 349(s, 1, r)", 0, 2},
        {"bif 86(a, 0, r)", 0, 1},
        {"bif 86(a, 2147483647, r)", 0, 1},
        {"bif 86(g, 0, r)", 4008, 0},
        {"bif 86(g, 2147483647, r)", 4008, 0},
        {"bif 86(g, 2, r)", 0, 5},
        {"bif 86(g, 3, r)", 4008, 0},
        {"bif 87(s, 0, r)", 0, 3},
        {"bif 350(a, 0, r)", 4008, 0},
        {"bif 350(a, 2147483647, r)", 0, 1},
        {"bif 350(g, 1, r)", 0, 0},
        {"bif 351(s, 0, r)", 4008, 0},
        {"bif 351(s, 1, r)", 0, 3},
        {"bif 341(a, r)", 0, 2147483647},
        {"bif 342(s, r)", 0, 2147483647},
        {"bif 344(s, r)", 0, 20},
    };
    for (const auto& c : cases) {
        auto r = run_program(protected_main(std::string(arrays) + "num r", std::string("mov 77, r\n") + c.call));
        ASSERT_EQ(r.end_text(), "program_exit(0)") << c.call << r.asm_errors;
        EXPECT_EQ(r.num("code"), c.code) << c.call;
        EXPECT_EQ(r.num("r"), c.code ? 77 : c.want) << c.call;
    }
}

TEST(BifsArray, MaxlenOfStringVariables) {
    auto r = run_program(main_program("str u, d*80\n num a, b", "bif 343(u, a)\n bif 343(d, b)"));
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors;
    EXPECT_EQ(r.num("a"), 2147483647);
    EXPECT_EQ(r.num("b"), 80);
}

// a(1 to 10) holds 1 ... 10; the bounds strings re-dimension it in turn.
std::string fill_a() {
    return "mov 1, i\nfill: nelem1 a, i, e\n mov i, e\n add i, 1, i\n gt i, 10\n bclr fill\n";
}

TEST(BifsArray, RedimShrinksAndGrowsBackWithZeros) {
    auto r = run_program(main_program(
        std::string(arrays) + "num i, n1, n2, lb\n reserve e",
        fill_a() + "bif 80(a, " + lit(bounds({{0, 5}})) + ")\n bif 84(a, 0, n1)\n" +
            "bif 80(a, " + lit(bounds({{-2, 10}})) + ")\n bif 84(a, 0, n2)\n bif 86(a, 1, lb)"));
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors;
    EXPECT_EQ(r.num("n1"), 5);
    EXPECT_EQ(r.num("n2"), 10);
    EXPECT_EQ(r.num("lb"), -2);
    EXPECT_EQ(number_elements(r, "a"), (std::vector<double>{1, 2, 3, 4, 5, 0, 0, 0, 0, 0}));
    vmaddr a = vm_rd32(r.cell("a"));
    EXPECT_EQ(vm_rds32(a + 8), 10);   // the high-water count
}

TEST(BifsArray, RedimKeepsRowMajorPositionsAndStrings) {
    auto r = run_program(main_program(
        std::string(arrays) + "num n\n reserve e",
        "selem1 s, 3, e\n smov \"x\", e\n selem1 s, 4, e\n smov \"y\", e\n"
        "bif 81(s, " + lit(bounds({{1, 1}})) + ")\n"      // drops "y"
        "bif 81(s, " + lit(bounds({{1, 3}})) + ")\n"      // two empty elements come back
        "bif 80(g, " + lit(bounds({{0, 4}, {1, 2}})) + ")\n bif 84(g, 0, n)"));
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors;
    EXPECT_EQ(string_elements(r, "s"), (std::vector<std::string>{"x", "", ""}));
    EXPECT_EQ(r.num("n"), 8);
    vmaddr g = vm_rd32(r.cell("g"));
    EXPECT_EQ(array_lower(g, 0), 0);
    EXPECT_EQ(array_dim_count(g, 0), 4);
    EXPECT_EQ(array_lower(g, 1), 1);
    EXPECT_EQ(array_dim_count(g, 1), 2);
    // New string elements take the array's element maxlen.
    vmaddr s = vm_rd32(r.cell("s"));
    EXPECT_EQ(cell_maxlen(array_elements(s) + 16), 20);
}

TEST(BifsArray, RedimRefusesBadCountsBeforeChangingAnything) {
    const struct {
        std::string bounds;
        int32_t code;
    } cases[] = {
        {bounds({{0, -1}, {0, 2}}), 6005},
        {bounds({{0, 65536}, {0, 65536}}), 5001},        // 2^32 elements
        {bounds({{0, 2147483647}, {0, 2}}), 5001},
        {bounds({{0, 600000000}, {0, 1}}), 5001},       // the block would pass 4 GiB
        {bounds({{0, 2147483647}, {0, 0}}), 0},          // a zero count wins
        {bounds({{1, 3}}), 0},                           // the missing count reads as 0
    };
    for (const auto& c : cases) {
        auto r = run_program(protected_main(arrays, "bif 80(g, " + lit(c.bounds) + ")"));
        ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors;
        EXPECT_EQ(r.num("code"), c.code);
        vmaddr g = vm_rd32(r.cell("g"));
        if (c.code) {
            EXPECT_EQ(array_count(g), 12);
            EXPECT_EQ(array_dim_count(g, 0), 3);
            EXPECT_EQ(array_dim_count(g, 1), 4);
        } else {
            EXPECT_EQ(array_count(g), 0);
        }
    }
}

TEST(BifsArray, SplitAndJoinAtTheDelimiter) {
    const struct {
        std::string text;
        std::vector<std::string> items;
    } cases[] = {
        {"a|b|", {"a", "b", ""}},
        {"", {}},
        {"|", {"", ""}},
        {"one", {"one"}},
        {"x||y|z", {"x", "", "y", "z"}},
    };
    for (const auto& c : cases) {
        auto r = run_program(main_program(std::string(arrays) + "str back\n num n, lb",
                                          "bif 458(" + lit(c.text) + ", s, 0)\n bif 85(s, 0, n)\n"
                                          " bif 87(s, 0, lb)\n bif 458(back, s, 1)"));
        ASSERT_EQ(r.end_text(), "program_exit(0)") << c.text << r.asm_errors;
        EXPECT_EQ(string_elements(r, "s"), c.items) << c.text;
        EXPECT_EQ(r.num("n"), int32_t(c.items.size())) << c.text;
        EXPECT_EQ(r.num("lb"), 3) << c.text;        // the lower bound stays
        EXPECT_EQ(r.str("back"), c.text) << c.text;
    }
}

TEST(BifsArray, JoinOfOneElementSharesItAndTheDelimiterCanChange) {
    auto r = run_program(main_program(std::string(arrays) + "str j\n reserve e",
                                      "bif 458(\"solo\", s, 0)\n bif 458(j, s, 1)"));
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    vmaddr s = vm_rd32(r.cell("s"));
    EXPECT_EQ(cell_block(r.cell("j")), cell_block(array_elements(s)));

    // Each run starts from runtime_reset, so the delimiter is set as the
    // run begins.
    run_options semicolon;
    semicolon.before_link = [] { array_bifs.item_delimiter = ';'; };
    auto semi = run_program(main_program(std::string(arrays) + "str j",
                                         "bif 458(\"a;b|c\", s, 0)\n bif 458(j, s, 7)"),
                            semicolon);
    ASSERT_EQ(semi.end_text(), "program_exit(0)");
    EXPECT_EQ(string_elements(semi, "s"), (std::vector<std::string>{"a", "b|c"}));
    EXPECT_EQ(semi.str("j"), "a;b|c");
}

TEST(BifsArray, JoinAndSplitRespectDeclaredLengths) {
    // Items longer than the elements' maxlen (20).
    auto r = run_program(protected_main(arrays, "bif 458(\"ok|this item is too long for it\", s, 0)"));
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(r.num("code"), 1106);
    EXPECT_EQ(string_elements(r, "s")[0], "ok");   // earlier items are set

    auto j = run_program(protected_main(std::string(arrays) + "str j*4",
                                 "smov \"old\", j\n bif 458(\"ab|cd\", s, 0)\n bif 458(j, s, 1)"));
    ASSERT_EQ(j.end_text(), "program_exit(0)");
    EXPECT_EQ(j.num("code"), 1106);
    EXPECT_EQ(j.str("j"), "old");
}

TEST(BifsArray, SplitOfAnElementOfTheSameArray) {
    // The text is an element (a heap block of its own) that the split
    // overwrites while it still reads from it.
    auto r = run_program(main_program(std::string(arrays) + "reserve e",
                                      "selem1 s, 4, e\n cat \"p|q\", \"|r\", e\n bif 458(S:e, s, 0)"));
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors;
    EXPECT_EQ(string_elements(r, "s"), (std::vector<std::string>{"p", "q", "r"}));
    // Here the element holding the text is released by the shrink to one item.
    auto shrink = run_program(main_program(std::string(arrays) + "reserve e",
                                           "selem1 s, 4, e\n cat \"so\", \"lo\", e\n bif 458(S:e, s, 0)"));
    ASSERT_EQ(shrink.end_text(), "program_exit(0)");
    EXPECT_EQ(string_elements(shrink, "s"), (std::vector<std::string>{"solo"}));
}

}  // namespace
