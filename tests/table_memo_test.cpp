// The keyed table's searches remember the chains they walked (strings.cpp,
// chain_memo) and the bucket head of each key cell's key (key_guess). Both
// are only guesses at where the next loads go: every answer must still be
// the stored bytes' answer after anything has written the table or the
// key, so these programs look a key up, write the table's bytes (or the
// key's) behind the bifs' back, and look it up again, decoded and
// undecoded.
#include <gtest/gtest.h>

#include <string>

#include "bifs/bifs.h"
#include "harness.h"
#include "vm/code_cache.h"
#include "vm/memory.h"
#include "vm/values/string.h"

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

// One key cell whose key changes between lookups, in place and in length,
// searched in the usual table t and in a hand-made table u of one bucket:
// a bucket head remembered for the cell must follow the key's bytes, its
// length and the table's bucket count.
TEST(TableMemo, KeysRewrittenInTheirCellsAreSeen) {
    // u: 1 bucket, its head 2 (offset 8), one entry: link 0, value 7, key "ab".
    const std::string u = lit(std::string("\x01\0\0\0\x02\0\0\0\0\0\0\0\x07\0\0\0\x02\0\0\0ab\0\0", 24));
    const std::string body = "bif 95(t, \"ab\", 1)\n"
                             "bif 95(t, \"cd\", 2)\n"
                             "bif 95(t, \"ab\\x00\", 3)\n"  // the same bucket as "ab"
                             "smov " + u + ", u\n"
                             "cat \"a\", \"b\", k\n"          // k's own block, written in place below
                             "bif 96(t, k, a)\n"
                             "subset \"cd\", k, 1, 2\n"
                             "bif 96(t, k, b)\n"
                             "subset \"ab\", k, 1, 2\n"
                             "cat k, \"\\x00\", k\n"
                             "bif 96(t, k, c)\n"
                             "subset \"\", k, 3, 3\n"
                             "bif 96(u, k, d)\n"
                             "bif 96(t, k, e)\n"
                             "bif 96(u, k, f)\n"
                             "subset \"x\", k, 2, 2\n"
                             "bif 96(u, k, g)\n";
    for (bool decoded : {true, false}) {
        code_cache_off = !decoded;
        auto r = run_program(main_program("str t, u, k\n num a, b, c, d, e, f, g", body));
        SCOPED_TRACE(decoded ? "decoded" : "undecoded");
        ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors;
        EXPECT_EQ(r.str("k"), "ax");
        EXPECT_EQ(r.num("a"), 1);
        EXPECT_EQ(r.num("b"), 2);
        EXPECT_EQ(r.num("c"), 3);
        EXPECT_EQ(r.num("d"), 7);
        EXPECT_EQ(r.num("e"), 1);
        EXPECT_EQ(r.num("f"), 7);
        EXPECT_EQ(r.num("g"), -1);
    }
}

// A table copied (and then written through the copy), freed, and a new one
// built where it may have stood; a shared table stored into, which moves
// the store's table to a copy: every lookup answers from its own table's
// bytes, whatever was remembered about the text at that address.
TEST(TableMemo, TablesCopiedFreedAndRebuiltKeepTheirOwnAnswers) {
    // fill: "\x01", "x", "\xFF" chained in bucket 86 (entries at offsets
    // 480, 496, 512); "x"'s key byte is text byte 509.
    const std::string body = std::string(fill) + look_all +
                             "smov t, u\n"
                             "subset \"\\x01\", u, 509, 509\n"  // u's "x" becomes a second "\x01"
                             "bif 96(u, \"x\", ux)\n"
                             "bif 96(u, \"\\x01\", u1)\n"
                             "bif 96(t, \"x\", tx)\n"
                             "smov \"\", t\n"                    // t's block is freed
                             "bif 95(w, \"\\xFF\", 30)\n"
                             "bif 95(w, \"x\", 20)\n"
                             "bif 96(w, \"x\", wx)\n"
                             "bif 96(w, \"\\xFF\", wf)\n"
                             "bif 96(w, \"\\x01\", w1)\n"
                             "bif 95(t, \"x\", 5)\n"
                             "bif 96(t, \"x\", tx2)\n"
                             "bif 96(t, \"\\x01\", t1)\n"
                             "bif 96(u, \"\\xFF\", uf)\n"
                             // A store into a shared table gives it its own copy
                             // (its memory follows the store's table, not the other).
                             "smov u, v\n"
                             "bif 95(v, \"\\xFF\", 33)\n"
                             "bif 95(v, \"y\", 34)\n"
                             "bif 96(u, \"\\xFF\", uf2)\n"
                             "bif 96(v, \"\\xFF\", vf)\n"
                             "bif 96(u, \"y\", uy)\n"
                             "bif 96(v, \"y\", vy)\n";
    for (bool decoded : {true, false}) {
        code_cache_off = !decoded;
        auto r = run_program(
            main_program("str t, u, v, w\n num a, b, c, d, ux, u1, tx, wx, wf, w1, tx2, t1, uf, uf2, vf, uy, vy", body));
        SCOPED_TRACE(decoded ? "decoded" : "undecoded");
        ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors;
        EXPECT_EQ(r.num("b"), 2);
        EXPECT_EQ(r.num("ux"), -1);
        EXPECT_EQ(r.num("u1"), 1);
        EXPECT_EQ(r.num("tx"), 2);
        EXPECT_EQ(r.num("wx"), 20);
        EXPECT_EQ(r.num("wf"), 30);
        EXPECT_EQ(r.num("w1"), -1);
        EXPECT_EQ(r.num("tx2"), 5);
        EXPECT_EQ(r.num("t1"), -1);
        EXPECT_EQ(r.num("uf"), 3);
        EXPECT_EQ(r.num("uf2"), 3);
        EXPECT_EQ(r.num("vf"), 33);
        EXPECT_EQ(r.num("uy"), -1);
        EXPECT_EQ(r.num("vy"), 34);
    }
}

// One chain of 100 entries (a hand-made table of one bucket), longer than
// what a chain's memory holds: stores and lookups along all of it, then a
// key deep in the chain rewritten into a later key's twin, and a store
// and lookups after that.
TEST(TableMemo, AChainLongerThanItsMemory) {
    // Keys "K" + STR$(i), 2 to 4 bytes: every entry is 16 bytes, entry i
    // at offset 8 + 16 (i - 1); "K80"'s "8" is text byte 1286.
    const std::string body = R"(
        smov "\x01\x00\x00\x00\x00\x00\x00\x00", t
stores: for i, 1, 100, 1, stored
        bif 13(i, text)
        cat "K", text, k
        bif 95(t, k, i)
        next stores
stored: mov 0, s1
look1:  for i, 1, 100, 1, looked1
        bif 13(i, text)
        cat "K", text, k
        bif 96(t, k, v)
        add s1, v, s1
        next look1
looked1:
        subset "9", t, 1286, 1286
        bif 95(t, "K100", 1000)
        mov 0, s2
look2:  for i, 1, 100, 1, looked2
        bif 13(i, text)
        cat "K", text, k
        bif 96(t, k, v)
        add s2, v, s2
        next look2
looked2:
        bif 96(t, "K90", k90)
        bif 10(t, n)
)";
    for (bool decoded : {true, false}) {
        code_cache_off = !decoded;
        auto r = run_program(main_program("str t, k, text\n num i, v, s1, s2, k90, n", body));
        SCOPED_TRACE(decoded ? "decoded" : "undecoded");
        ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors;
        ASSERT_EQ(r.num("n"), 8 + 16 * 100);
        EXPECT_EQ(r.num("s1"), 5050);
        // "K80" is gone (-1), "K90" is found at entry 80 (80 in place of
        // 90), "K100" holds 1000.
        EXPECT_EQ(r.num("s2"), 5050 - 80 - 1 - 90 + 80 - 100 + 1000);
        EXPECT_EQ(r.num("k90"), 80);
    }
}

// Keys of 5 to 8 bytes are compared in one masked word; a byte written
// past the fourth, and a key shortened by its length word, are seen.
TEST(TableMemo, LongerKeysRewrittenBetweenLookupsAreSeen) {
    // "ABCDEFG" (value 1) is the first entry (offset 480): its key is text
    // bytes 493..499, its length word 489..492; "KEY1234X" (8 bytes, value
    // 2) follows at offset 500.
    struct change {
        const char* what;
        const char* subset;
        int a, b, c;  // "ABCDEFG", "ABCDEF", "KEY1234X" afterwards
    } const cases[] = {
        {"the seventh byte", "subset \"Z\", t, 499, 499", -1, -1, 2},
        {"the fifth byte", "subset \"Z\", t, 497, 497", -1, -1, 2},
        {"the length word", "subset \"\\x06\", t, 489, 489", -1, -1, 2},
        {"the eighth byte of the long key", "subset \"Y\", t, 519, 519", 1, -1, -1},
    };
    for (bool decoded : {true, false}) {
        for (const change& ch : cases) {
            code_cache_off = !decoded;
            std::string look = "bif 96(t, \"ABCDEFG\", a)\nbif 96(t, \"ABCDEF\", b)\nbif 96(t, \"KEY1234X\", c)\n";
            std::string body = "bif 95(t, \"ABCDEFG\", 1)\nbif 95(t, \"KEY1234X\", 2)\n" + look +
                               "mov a, a0\nmov c, c0\n" + ch.subset + "\n" + look;
            auto r = run_program(main_program("str t\n num a, b, c, a0, c0", body));
            SCOPED_TRACE(std::string(ch.what) + (decoded ? ", decoded" : ", undecoded"));
            ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors;
            EXPECT_EQ(r.num("a0"), 1);
            EXPECT_EQ(r.num("c0"), 2);
            EXPECT_EQ(r.num("a"), ch.a);
            EXPECT_EQ(r.num("b"), ch.b);
            EXPECT_EQ(r.num("c"), ch.c);
        }
    }
}

// A string's length word as the searches read it: a negative length is an
// empty string, and one past 1 MB that no live block could hold is empty
// too, for the table and for the key alike. The searches read a cell's
// length without those clamps when it is small; these lengths take the
// other way, after the key's bucket head has been remembered for its cell.
// A program builds the table ("" holds 5, "ab" 7, "ab longer than 8" 11)
// and the key cells; the bifs are then called with length words written
// into the blocks by hand.
TEST(TableMemo, DamagedLengthWordsReadAsTheStringsTheyStandFor) {
    struct change {
        const char* what;
        bool table;      // the table's length word, else the key's
        int32_t length;  // written into the length word
        int short_key, long_key;  // the lookups of "ab" and of the long key
    } const cases[] = {
        {"the key as it is", false, -1, 7, 11},
        {"a negative key length", false, -7, 5, 5},
        {"the most negative key length", false, INT32_MIN, 5, 5},
        {"a key length past 1 MB", false, 0x40000000, 5, 5},
        {"a key cut to one byte", false, 1, -1, -1},
        {"a negative table length", true, -480, -1, -1},
        {"a table length past 1 MB", true, 0x7FFFFFF0, -1, -1},
    };
    for (bool decoded : {true, false}) {
        for (const change& ch : cases) {
            code_cache_off = !decoded;
            SCOPED_TRACE(std::string(ch.what) + (decoded ? ", decoded" : ", undecoded"));
            auto r = run_program(main_program("str t, k, l\n num v, w",
                                              "bif 95(t, \"\", 5)\n"
                                              "cat \"a\", \"b\", k\n"
                                              "cat \"ab longer \", \"than 8\", l\n"
                                              "bif 95(t, k, 7)\n"
                                              "bif 95(t, l, 11)\n"
                                              "bif 96(t, k, v)\n"
                                              "bif 96(t, l, w)\n"));
            ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors;
            ASSERT_EQ(r.num("v"), 7);
            ASSERT_EQ(r.num("w"), 11);
            vmaddr t = r.cell("t"), k = r.cell("k"), l = r.cell("l"), v = r.cell("v");
            auto look = [&](vmaddr key) {
                vmaddr block = cell_block(ch.table ? t : key);
                int32_t was = vm_rds32(block + 4);
                if (ch.length != -1) vm_wr32(block + 4, uint32_t(ch.length));
                hash_lookup_cells(t, key, v);
                vm_wr32(block + 4, uint32_t(was));
                return r.num("v");
            };
            EXPECT_EQ(look(k), ch.short_key);
            EXPECT_EQ(look(l), ch.long_key);
            EXPECT_EQ(look(k), ch.short_key);  // with the head remembered for the damaged key
            if (!ch.table) {
                // A store through the damaged key writes the entry its
                // length stands for, and leaves the others.
                vmaddr block = cell_block(k);
                int32_t was = vm_rds32(block + 4);
                if (ch.length != -1) vm_wr32(block + 4, uint32_t(ch.length));
                hash_store_cells(t, k, 99);
                vm_wr32(block + 4, uint32_t(was));
                int32_t n = vm_rds32(cell_block(t) + 4);
                EXPECT_EQ(n, ch.short_key == -1 ? 536 + 16 : 536);  // entries of 12, 16 and 28 bytes, and "a"
                hash_lookup_cells(t, k, v);
                EXPECT_EQ(r.num("v"), ch.short_key == 7 ? 99 : 7);
                hash_lookup_cells(t, l, v);
                EXPECT_EQ(r.num("v"), 11);
            }
        }
    }
}

}  // namespace
