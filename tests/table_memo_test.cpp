// The keyed table's searches remember the chains they walked (strings.cpp,
// chain_memo). The memory is only a guess at where the next entry lies:
// every answer must still be the stored bytes' answer after anything has
// written them, so these programs look a key up, write the table's bytes
// behind the bifs' back, and look it up again, decoded and undecoded.
#include <gtest/gtest.h>

#include <string>

#include "harness.h"
#include "vm/code_cache.h"

namespace {

// "\x01", "x" and "\xFF" share bucket 86 and are chained in that order
// (entries 120, 124, 128: 16 bytes each, after the 480 bytes of heads);
// "Q" is alone in bucket 64 (entry 132).
const char* const fill =
    "bif 95(t, \"\\x01\", 1)\n"
    "bif 95(t, \"x\", 2)\n"
    "bif 95(t, \"\\xFF\", 3)\n"
    "bif 95(t, \"Q\", 4)\n";
const char* const look_all =
    "bif 96(t, \"\\x01\", a)\n"
    "bif 96(t, \"x\", b)\n"
    "bif 96(t, \"\\xFF\", c)\n"
    "bif 96(t, \"Q\", d)\n";

TEST(TableMemo, SubstringAssignmentsBetweenLookupsAreSeen) {
    struct change {
        const char* what;
        const char* subset;  // subset SOURCE, t, FROM, TO (1-based text positions)
        int a, b, c, d;      // the lookups afterwards
    } const cases[] = {
        // Entry 120's key byte (text byte 493) becomes "x": the chain now
        // holds "x" twice and the first one (value 1) answers.
        {"a key rewritten into an earlier twin", "subset \"x\", t, 493, 493", -1, 1, 3, 4},
        // Bucket 86's head (word 87, bytes 349..352) skips entry 120.
        {"a head moved past an entry", "subset \"\\x7C\\x00\\x00\\x00\", t, 349, 352", -1, 2, 3, 4},
        // Entry 124's link (bytes 497..500) ends the chain after "x".
        {"a chain cut short", "subset \"\\x00\\x00\\x00\\x00\", t, 497, 500", 1, 2, -1, 4},
        // A value rewritten in place (entry 132's value, bytes 533..536).
        {"a value rewritten", "subset \"\\x2A\\x00\\x00\\x00\", t, 533, 536", 1, 2, 3, 42},
        // The text cut before the last entry: entry 132 no longer fits.
        {"the text cut short", "subset \"\", t, 529, 544", 1, 2, 3, -1},
        // Entry 128's key length word (bytes 521..524) says 2.
        {"a key length changed", "subset \"\\x02\", t, 521, 521", 1, 2, -1, 4},
    };
    for (bool decoded : {true, false}) {
        for (const change& ch : cases) {
            code_cache_off = !decoded;
            std::string body = std::string(fill) + look_all + "mov a, a0\nmov b, b0\nmov c, c0\nmov d, d0\n" +
                               ch.subset + "\n" + look_all;
            auto r = run_program(main_program("str t\n num a, b, c, d, a0, b0, c0, d0", body));
            SCOPED_TRACE(std::string(ch.what) + (decoded ? ", decoded" : ", undecoded"));
            ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors;
            EXPECT_EQ(r.num("a0"), 1);
            EXPECT_EQ(r.num("b0"), 2);
            EXPECT_EQ(r.num("c0"), 3);
            EXPECT_EQ(r.num("d0"), 4);
            EXPECT_EQ(r.num("a"), ch.a);
            EXPECT_EQ(r.num("b"), ch.b);
            EXPECT_EQ(r.num("c"), ch.c);
            EXPECT_EQ(r.num("d"), ch.d);
        }
    }
}

// B-code can write a table's text with no string operation at all: the
// table's own slot, read as a number-array holder, makes nelem1 put an
// address inside the text into a reference slot, and a number store
// through that slot writes 8 bytes there. A side index trusted for as long
// as no string operation touched its block would still answer 3 for "Q"
// here; the stored bytes no longer hold "Q".
//
// The layout: "Aj" (bucket 1) is entry 120, "AAABC" (bucket 2) entry 124,
// "Q" entry 129. As an array, the block reads dims 1 (its reference
// count), count 120 (bucket 1's head) and lower bound 124 (bucket 2's
// head); element 187 lies at text offset 20 + 8 * 63 = 524, "Q"'s key
// length word. The store writes length 1 and the key bytes FF FF FF FF.
TEST(TableMemo, AStoreThroughAStrayReferenceIsSeen) {
    const std::string program = R"(
entry main
routine main
        prologue unit
          num before, after, aj, abc, ff, n
          str t
          reserve e
        endprologue
        bif 95(t, "Aj", 1)
        bif 95(t, "AAABC", 2)
        bif 95(t, "Q", 3)
        bif 96(t, "Q", before)
        bif 96(t, "Aj", aj)
        nelem1 frame[40], 187, e
        mov 1, e
        bif 96(t, "Q", after)
        bif 96(t, "\xFF", ff)
        bif 96(t, "AAABC", abc)
        bif 10(t, n)
        end 0
)";
    for (bool decoded : {true, false}) {
        code_cache_off = !decoded;
        auto r = run_program(program);
        SCOPED_TRACE(decoded ? "decoded" : "undecoded");
        ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors;
        EXPECT_EQ(r.num("before"), 3);
        EXPECT_EQ(r.num("aj"), 1);
        EXPECT_EQ(r.num("after"), -1);
        EXPECT_EQ(r.num("ff"), -1);
        EXPECT_EQ(r.num("abc"), 2);
        EXPECT_EQ(r.num("n"), 532);
        std::string t = r.str("t");
        ASSERT_EQ(t.size(), 532u);
        EXPECT_EQ(t.substr(524), std::string("\x01\0\0\0\xFF\xFF\xFF\xFF", 8));
    }
}

// Two tables searched in turns, and a third that pushes one of them out
// of the memory: every answer stays the table's own.
TEST(TableMemo, TablesSearchedInTurnsKeepTheirOwnAnswers) {
    auto r = run_program(main_program("str t, u, w\n num a, b, c, d, e, f",
                                      "bif 95(t, \"x\", 1)\n"
                                      "bif 95(u, \"x\", 2)\n"
                                      "bif 95(w, \"x\", 3)\n"
                                      "bif 95(t, \"\\x01\", 10)\n"   // the same bucket as "x"
                                      "bif 96(t, \"x\", a)\n"
                                      "bif 96(u, \"x\", b)\n"
                                      "bif 96(w, \"x\", c)\n"
                                      "bif 96(t, \"\\x01\", d)\n"
                                      "bif 96(u, \"\\x01\", e)\n"
                                      "smov t, u\n"                   // u now shares t's block
                                      "bif 96(u, \"\\x01\", f)\n"));
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors;
    EXPECT_EQ(r.num("a"), 1);
    EXPECT_EQ(r.num("b"), 2);
    EXPECT_EQ(r.num("c"), 3);
    EXPECT_EQ(r.num("d"), 10);
    EXPECT_EQ(r.num("e"), -1);
    EXPECT_EQ(r.num("f"), 10);
}

}  // namespace
