// String bifs, called from B-code: LEN, the six searches, case conversion,
// bit packing into strings and the keyed integer table, whose stored
// layouts are checked byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "bifs/bifs.h"
#include "bifs_numeric_support.h"
#include "harness.h"

using namespace bif_tests;

namespace {

struct search_case {
    int bif;
    std::string a, b;
    const char* start;
    int32_t want;
};

TEST(BifsString, SearchTable) {
    using namespace std::string_literals;
    const std::vector<search_case> cases = {
        {15, "abcabc", "c", "4", 6},
        {15, "abc", "", "0", 1},
        {15, "abc", "", "9", 4},
        {15, "abc", "", "3", 3},
        {15, "", "", "1", 1},
        {15, "abc", "abcd", "1", 0},
        {15, "aab", "ab", "1", 2},          // a failed partial match resumes one byte on
        {15, "abcabc", "bc", "3", 5},
        {15, "abcabc", "bc", "6", 0},
        {15, "abcab", "abc", "2", 0},       // a match would run past the end
        {15, "xxab", "ab", "-2147483648", 3},
        {15, "a\0b\xFF"s, "\xFF", "1", 4},  // bytes of any value, NUL included
        {15, "a\0b\0c"s, "\0c"s, "1", 4},
        {15, "abc", "b", "2.5", 0},         // the start rounds to 3
        {381, "abcabc", "c", "4", 6},
        {494, "aab", "ab", "1", 2},
        {254, "abcabc", "bc", "9", 5},
        {254, "abcabc", "bc", "4", 2},
        {254, "abcabc", "abc", "3", 1},
        {254, "abc", "", "2", 2},
        {254, "abc", "", "0", 0},
        {254, "abc", "", "2147483647", 4},
        {254, "abc", "abcd", "9", 0},
        {254, "ab\x80", "\x80", "3", 3},
        {253, "hello", "lo", "1", 3},
        {253, "hello", "lo", "6", 0},
        {253, "hello", "", "1", 0},
        {253, "hello", "o", "-5", 5},
        {253, "a\xE9z", "\xE9\x01", "1", 2},
        {252, "hello", "lo", "99", 5},
        {252, "hello", "he", "2", 2},
        {252, "hello", "l", "2", 0},
        {252, "hello", "l", "0", 0},
        {252, "hello", "", "5", 0},
        {251, "  x", " ", "1", 3},
        {251, "abc", "", "2", 2},
        {251, "abc", "xyz", "4", 0},
        {251, "aaa", "a", "1", 0},
        {251, "", "", "1", 0},
        {250, "ab  ", " ", "4", 2},
        {250, "ab  ", "", "9", 4},
        {250, "ab", "", "0", 0},
        {250, "  ", " ", "2", 0},
        {250, "a\xFF\xFE", "\xFE\xFF", "3", 1},
    };
    std::string decls = "num";
    std::string body;
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        std::string r = "r" + std::to_string(i);
        decls += (i ? ", " : " ") + r;
        body += "  bif " + std::to_string(c.bif) + "(" + lit(c.a) + ", " + lit(c.b) + ", " +
                c.start + ", " + r + ")\n";
    }
    auto r = run_program(main_program(decls, body));
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors;
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        EXPECT_TRUE(cell_is(r, "r" + std::to_string(i), I(c.want)))
            << "bif " << c.bif << " (" << c.a << ", " << c.b << ", " << c.start << ")";
    }
}

TEST(BifsString, LenUnderBothNumbers) {
    auto r = run_program(main_program("num a, b, c\n str s",
                                      "bif 10(\"\", a)\n bif 380(\"abc\", b)\n"
                                      "smov " + lit(std::string("x\0y", 3)) + ", s\n bif 10(s, c)"));
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors;
    EXPECT_EQ(r.num("a"), 0);
    EXPECT_EQ(r.num("b"), 3);
    EXPECT_EQ(r.num("c"), 3);
}

TEST(BifsString, CaseConversionChangesOnlyAsciiLetters) {
    std::string mixed = "abz\xE9{AZ@`\x80\xFF[9";
    auto r = run_program(main_program("str u, l, s",
                                      "bif 19(" + lit(mixed) + ", u)\n"
                                      "bif 20(" + lit(mixed) + ", l)\n"
                                      "smov \"MiXeD\", s\n bif 20(s, s)"));   // in place
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors;
    EXPECT_EQ(r.str("u"), "ABZ\xE9{AZ@`\x80\xFF[9");
    EXPECT_EQ(r.str("l"), "abz\xE9{az@`\x80\xFF[9");
    EXPECT_EQ(r.str("s"), "mixed");

    // A shared block is copied, not changed under the other holder.
    auto shared = run_program(main_program("str s, t", "smov \"abc\", s\n smov s, t\n bif 19(s, s)"));
    ASSERT_EQ(shared.end_text(), "program_exit(0)");
    EXPECT_EQ(shared.str("s"), "ABC");
    EXPECT_EQ(shared.str("t"), "abc");

    auto too_long = run_program(protected_main("str t*3", "smov \"ab\", t\n bif 19(\"abcd\", t)"));
    ASSERT_EQ(too_long.end_text(), "program_exit(0)");
    EXPECT_EQ(too_long.num("code"), 1106);
    EXPECT_EQ(too_long.str("t"), "ab");
}

// PACKB writes into s, starting from `start` (the string before), then
// each UNPACKB row reads back from s.
TEST(BifsString, PackAndUnpackBits) {
    using namespace std::string_literals;
    const struct {
        std::string start;
        const char* pack;   // operands after s: bit, count, value
        std::string after;
    } packs[] = {
        {"", "1, 8, 65", "A"},
        {"A", "9, 4, 15", "A\xF0"},
        {"A", "100, 8, 66", "AB"},                       // a start beyond the end is pulled back
        {"A", "-5, 8, 66", "B"},                         // and one before it forward
        {"\0"s, "5, 8, 255", "\x0F\xF0"},                // bit by bit across a byte boundary
        {"", "5, 8, 255", "\xFF"},                       // (on an empty string it starts at 1)
        {"\xFF\xFF", "3, 4, 0", "\xC3\xFF"},             // other bits are kept
        {"", "1, 40, -1", "\0\xFF\xFF\xFF\xFF"s},        // beyond 32 bits: leading zeros
        {"", "1, 44, -1", "\0\x0F\xFF\xFF\xFF\xF0"s},
        {"", "1, -16, 258", "\x01\x02"},                 // the count's sign is dropped
        {"", "1, 1280265799, 305419896", "\x78\x56\x34\x12"},    // "LONG": little-endian
        {"abcdef", "3, 1280265799, -2", "ab\xFE\xFF\xFF\xFF"},
        {"ab", "9, 1280265799, 1", "ab\x01\0\0\0"s},     // offset limited to the length
        {"xyz", "1, 0, 7", "xyz"},                       // nothing to write
    };
    for (const auto& c : packs) {
        auto r = run_program(main_program("str s", "smov " + lit(c.start) + ", s\n bif 22(s, " +
                                                       c.pack + ")"));
        ASSERT_EQ(r.end_text(), "program_exit(0)") << c.pack << r.asm_errors;
        EXPECT_EQ(r.str("s"), c.after) << "PACKB(" << c.start << ", " << c.pack << ")";
    }

    const struct {
        std::string s;
        const char* unpack;  // operands after s: bit, count
        int32_t want;
    } unpacks[] = {
        {"A\xF0", "9, -4", -1},
        {"A\xF0", "9, 4", 15},
        {"A\xF0", "1, 8", 65},
        {"A\xF0", "9, -8", -16},
        {"A\xF0", "1, -16", 0x41F0},
        {"A\xF0", "2, 3", 4},
        {"A\xF0", "10, 12", 0xE00},          // bits beyond the end read as 0
        {"A\xF0", "17, 8", 0},
        {"A\xF0", "-3, 8", 65},              // the start is limited below
        {"\x12\x34\x56\x78\x9A", "1, 40", 0x3456789A},   // the last 32 bits survive
        {"\x80\0\0\0"s, "1, -32", INT32_MIN},
        {"\x78\x56\x34\x12", "1, 1280265799", 0x12345678},
        {"\0\xFE\xFF\xFF\xFF"s, "2, 1280265799", -2},
        {"abc", "1, 1280265799", 0},         // fewer than 4 bytes
        {"abcd", "2, 1280265799", 0},
    };
    for (const auto& c : unpacks) {
        auto r = run_program(main_program("num v", "mov 99, v\n bif 23(" + lit(c.s) + ", " +
                                                       c.unpack + ", v)"));
        ASSERT_EQ(r.end_text(), "program_exit(0)") << c.unpack << r.asm_errors;
        EXPECT_TRUE(cell_is(r, "v", I(c.want))) << "UNPACKB(" << c.s << ", " << c.unpack << ")";
    }

    auto too_long = run_program(protected_main("str s*1", "smov \"A\", s\n bif 22(s, 9, 8, 66)"));
    ASSERT_EQ(too_long.end_text(), "program_exit(0)");
    EXPECT_EQ(too_long.num("code"), 1106);
    EXPECT_EQ(too_long.str("s"), "A");
}

// Little-endian word i of a table string.
uint32_t word(const std::string& t, size_t i) {
    const auto* p = reinterpret_cast<const uint8_t*>(t.data()) + 4 * i;
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}

TEST(BifsString, KeyedTableLayoutIsByteExact) {
    auto r = run_program(main_program("str t, u, copy\n num a, b, n1, n2, absent, empty, old",
                                      "bif 95(t, \"ab\", 7)\n"
                                      "bif 10(t, n1)\n"
                                      "smov t, copy\n"               // shares the block
                                      "bif 95(t, \"ab\", 9)\n"      // replaced in place
                                      "bif 96(copy, \"ab\", old)\n"
                                      "bif 10(t, n2)\n"
                                      "bif 96(t, \"ab\", a)\n"
                                      "bif 96(t, \"abc\", absent)\n"
                                      "bif 96(u, \"ab\", empty)"));
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors;
    EXPECT_EQ(r.num("n1"), 480 + 16);
    EXPECT_EQ(r.num("n2"), 480 + 16);
    EXPECT_EQ(r.num("a"), 9);
    EXPECT_EQ(r.num("old"), 7);     // the sharer kept its own table
    EXPECT_EQ(r.num("absent"), -1);
    EXPECT_EQ(r.num("empty"), -1);
    std::string t = r.str("t");
    ASSERT_EQ(t.size(), 496u);
    // "ab": hash 97·65536 + 98·256 = 6382080, bucket 6382080 rem 119 = 110.
    EXPECT_EQ(word(t, 0), 119u);
    for (size_t i = 1; i <= 119; ++i) EXPECT_EQ(word(t, i), i == 111 ? 120u : 0u) << i;
    EXPECT_EQ(t.substr(480), std::string("\0\0\0\0\x09\0\0\0\x02\0\0\0ab\0\0", 16));
}

TEST(BifsString, KeyedTableChainsCollidingKeys) {
    // "\x01", "x" and "\xFF" share bucket 86: 65536 rem 119 = 86, 120·86 rem 119 = 86,
    // and the sign-extended 0xFF gives -65536, whose remainder -86 counts as 86.
    auto r = run_program(main_program("str t\n num a, b, c, d, e",
                                      "bif 95(t, \"\\x01\", 1)\n"
                                      "bif 95(t, \"x\", 2)\n"
                                      "bif 95(t, \"\\xFF\", 3)\n"
                                      "bif 95(t, \"longer key\", -5)\n"
                                      "bif 95(t, \"x\", 20)\n"
                                      "bif 96(t, \"\\x01\", a)\n"
                                      "bif 96(t, \"x\", b)\n"
                                      "bif 96(t, \"\\xFF\", c)\n"
                                      "bif 96(t, \"longer key\", d)\n"
                                      "bif 96(t, \"\\x02\", e)"));
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors;
    EXPECT_EQ(r.num("a"), 1);
    EXPECT_EQ(r.num("b"), 20);
    EXPECT_EQ(r.num("c"), 3);
    EXPECT_EQ(r.num("d"), -5);
    EXPECT_EQ(r.num("e"), -1);
    std::string t = r.str("t");
    ASSERT_EQ(t.size(), 480u + 16 + 16 + 16 + 24);
    EXPECT_EQ(word(t, 87), 120u);    // head of bucket 86 -> the first entry
    EXPECT_EQ(word(t, 120), 124u);   // first -> second
    EXPECT_EQ(word(t, 124), 128u);   // second -> third
    EXPECT_EQ(word(t, 128), 0u);
    EXPECT_EQ(word(t, 125), 20u);    // the second entry's value, replaced
    EXPECT_EQ(word(t, 134), 10u);    // key length of "longer key", padded to 12 bytes
}

// Damaged table strings: every lookup is -1, every store raises -4021 and
// leaves the string as it was, and nothing outside the string is touched.
TEST(BifsString, DamagedTablesAreNeverFollowedOutside) {
    auto words = [](std::initializer_list<uint32_t> w, size_t total_words) {
        std::string s(4 * total_words, '\0');
        size_t i = 0;
        for (uint32_t v : w) {
            for (int k = 0; k < 4; ++k) s[4 * i + k] = char(v >> (8 * k));
            ++i;
        }
        return s;
    };
    // One bucket (N = 1): every key hashes to it; head at word 1, entries from word 2.
    const struct {
        const char* what;
        std::string table;
    } cases[] = {
        {"three bytes", "abc"},
        {"length not a multiple of 4", words({1, 0}, 2) + "x"},
        {"no buckets", words({0}, 1)},
        {"negative count", words({0xFFFFFFFF, 0}, 2)},
        {"heads past the end", words({200}, 120)},
        {"head past the end", words({1, 50}, 2)},
        {"head into the heads", words({1, 1}, 6)},
        {"entry cut short", words({1, 2, 0, 5}, 4)},
        {"key past the end", words({1, 2, 0, 5, 400}, 6)},
        {"chain loops on itself", words({1, 2, 2, 5, 1, 'q'}, 6)},
        {"chain runs backward", words({1, 2, 6, 5, 1, 'q', 2, 6, 1, 'r'}, 10)},
    };
    for (const auto& c : cases) {
        auto r = run_program(protected_main("str t\n num v, w",
                                     "smov " + lit(c.table) + ", t\n"
                                     "bif 96(t, \"x\", v)\n"
                                     "bif 95(t, \"x\", 1)",
                                     "", "bif 96(t, \"x\", w)"));
        ASSERT_EQ(r.end_text(), "program_exit(0)") << c.what << r.asm_errors;
        EXPECT_EQ(r.num("v"), -1) << c.what;
        EXPECT_EQ(r.num("code"), -4021) << c.what;
        EXPECT_EQ(r.num("w"), -1) << c.what;
        EXPECT_EQ(r.str("t"), c.table) << c.what;
    }
    // A well-formed one-bucket table of someone else's making is read and extended.
    std::string own = words({1, 2, 0, 5, 1, 'q'}, 6);
    auto r = run_program(main_program("str t\n num v, w",
                                      "smov " + lit(own) + ", t\n"
                                      "bif 96(t, \"q\", v)\n bif 95(t, \"x\", 8)\n bif 96(t, \"x\", w)"));
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors;
    EXPECT_EQ(r.num("v"), 5);
    EXPECT_EQ(r.num("w"), 8);
    EXPECT_EQ(word(r.str("t"), 2), 6u);   // the old entry now links to the new one
}

TEST(BifsString, KeyedTableRespectsTheDeclaredLength) {
    auto r = run_program(protected_main("str t*490", "bif 95(t, \"ab\", 7)"));
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(r.num("code"), 1106);
    EXPECT_EQ(r.str("t"), "");
    // The key may be the table itself.
    auto self = run_program(main_program("str t\n num v", "bif 95(t, \"k\", 1)\n bif 95(t, t, 2)\n"
                                                          "smov t, t\n bif 96(t, \"k\", v)"));
    ASSERT_EQ(self.end_text(), "program_exit(0)");
    EXPECT_EQ(self.num("v"), 1);
    EXPECT_EQ(self.str("t").size(), 480u + 16 + 12 + 496);
}

}  // namespace

namespace {

// UNPACKB as its stored format is defined, step by step over every bit or
// byte of the count: the reference the bif must agree with, however it
// computes.
int32_t unpackb_stepwise(const std::string& s, int64_t p, int64_t c) {
    int64_t b = std::max<int64_t>(p - 1, 0);
    bool is_signed = c < 0;
    if (is_signed) c = -c;
    uint32_t r = 0;
    auto inside = [&](int64_t bit) { return bit / 8 < int64_t(s.size()); };
    if (c % 8 == 0 && b % 8 == 0) {
        bool taken = false;
        for (; c > 0; c -= 8, b += 8) {
            r <<= 8;
            if (!inside(b)) continue;
            uint8_t byte = uint8_t(s[size_t(b / 8)]);
            if (is_signed && !taken) {
                r = uint32_t(int32_t(int8_t(byte)));
                taken = true;
            } else {
                r += byte;
            }
        }
    } else {
        bool first = true;
        for (; c > 0; --c, ++b) {
            r <<= 1;
            if (inside(b)) r += (uint8_t(s[size_t(b / 8)]) >> (7 - b % 8)) & 1;
            if (is_signed && first && r == 1) r = 0xFFFFFFFFu;
            first = false;
        }
    }
    return int32_t(r);
}

struct UnpackCells : ::testing::Test {
    vmaddr cell = 0, out = 0;
    void SetUp() override {
        vm_memory_reset();
        strings_init();
        cell = block_alloc(16);
        out = cell + 8;
        vm_wr32(cell, empty_string);
        vm_wr32(cell + 4, uint32_t(maxlen_undeclared));
    }
    int32_t unpack(const std::string& s, int32_t p, int32_t c) {
        string_set_bytes(cell, s.data(), int32_t(s.size()));
        unpackb_cells(cell, p, c, out);
        EXPECT_TRUE(num_is_int(out));
        return num_int(out);
    }
};

// Every start and count over strings whose bits differ everywhere, signed
// and unsigned, aligned and not, inside, across and past the end.
TEST_F(UnpackCells, AgreesWithTheStepwiseReading) {
    using namespace std::string_literals;
    for (const std::string s : {""s, "\x80"s, "\xA5\x3C\xFF\x00\x81\x7E"s, "\x12\x34\x56\x78\x9A\xBC\xDE\xF0\x0F"s}) {
        for (int32_t p = -2; p <= int32_t(8 * s.size()) + 3; ++p)
            for (int32_t c = -80; c <= 80; ++c) {
                if (c == 0x4C4F4E47) continue;
                ASSERT_EQ(unpack(s, p, c), unpackb_stepwise(s, p, c)) << "p " << p << ", c " << c << ", |s| " << s.size();
            }
    }
}

// Counts near 2^31 over a long string: only the last 32 bits read (here
// all past the end, or the last ones inside) can survive.
TEST_F(UnpackCells, HugeCountsReadOnlyTheBitsThatMatter) {
    std::string s(1 << 20, '\xFF');
    s[s.size() - 1] = '\x5A';
    const int32_t bits = int32_t(8 * s.size());
    struct { int32_t p, c; int32_t want; } cases[] = {
        {1, INT32_MAX, 0},                  // the last 32 bits lie past the end
        {1, -INT32_MAX, 0},
        {1, INT32_MIN, 0},                  // the sign of -2^31 is dropped as well
        {1, bits, int32_t(0xFFFFFF5A)},     // ends on the last bit
        {1, -bits, int32_t(0xFFFFFF5A)},
        {9, bits - 12, int32_t(0xFFFFFFF5)}, // a count of no whole bytes, ending inside the last one
        {1, bits + 8, int32_t(0xFFFF5A00)}, // one byte past the end
        {bits - 7, -8, 0x5A},               // the last byte as a signed field: positive
        {bits - 3, -4, -6},                 // its low half, 1010: negative
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unpack(s, c.p, c.c), c.want) << "p " << c.p << ", c " << c.c;
        if (std::abs(int64_t(c.c)) <= int64_t(bits) + 64)
            EXPECT_EQ(unpackb_stepwise(s, c.p, c.c), c.want) << "reference, p " << c.p << ", c " << c.c;
    }
}

}  // namespace
