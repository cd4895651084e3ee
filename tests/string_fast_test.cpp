// The loop runs the common string cases in line: the append to a block
// the cell owns alone and that has room, a piece into such a block, CHR$
// into a one-character string and ASC. Each program here runs decoded and
// on the stream (the full operations) and must end the same: the same
// texts, the same raises on the same line, the same instruction count, the
// same blocks live; and a string shared by two cells never changes through
// the other.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "harness.h"
#include "vm/code_cache.h"
#include "vm/memory.h"
#include "vm/operands.h"
#include "vm/values/number.h"
#include "vm/values/string.h"

namespace {

struct outcome {
    std::string end;
    uint32_t instructions = 0;
    int64_t live_blocks = 0;
    std::map<std::string, std::string> values;  // numbers, and strings' texts
    std::vector<int32_t> refcnts;               // of the strings' blocks
};

// Every program declares these (guarded below).
const std::vector<std::string> string_cells = {"s", "t", "u", "ch", "keep", "part", "last", "short"};
const std::vector<std::string> number_cells = {"code", "eline", "a", "b", "c", "n"};

outcome run_once(const std::string& text, bool decoded) {
    code_cache_off = !decoded;
    auto r = run_program(text);
    code_cache_off = false;
    outcome out;
    out.end = r.end_text();
    out.instructions = r.instructions;
    out.live_blocks = block_live_count();
    for (const std::string& n : number_cells) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.17g", r.dbl(n));
        out.values[n] = buf;
    }
    for (const std::string& n : string_cells) {
        out.values[n] = r.str(n);
        out.refcnts.push_back(str_refcnt(cell_block(r.cell(n))));
    }
    return out;
}

// main with the body in a protected block from line 20, one line each; the
// handler keeps the raised code and its line.
std::string guarded(std::string_view body, std::string_view more = "") {
    return numbered_protected_main("num a, b, c, n, i\n str s, t, u, ch, keep, part, last, short*5", body, more);
}

struct string_case {
    const char* what;
    const char* body;
    // Texts the program must end with, whichever way it runs ("name=text").
    std::vector<std::string> want;
    const char* more = "";  // further routines
};

// The same operations on cells reached through reference slots (the
// loop's general handlers), with a caller's cell holding the same block.
const char* through_references = R"(
routine work
  prologue
    ref str x
    ref str y
    ref num k
    num i, c
  endprologue
l: for i, 0, 9, 1, out
  add i, 97, c
  bif 22(y, 1, 8, c)
  cat x, y, x
  substr x, 2, 4, y
  bif 23(y, 1, 8, c)
  add k, c, k
  bif 23(x, 1, -8, c)
  add k, c, k
  next l
out: leave
)";

const std::vector<string_case>& cases() {
    static const std::vector<string_case> v = {
        // From the empty string through blocks without room to ones with it.
        {"appends of CHR$ from empty",
         "smov \" \", ch\nsmov \"\", s\nl: for i, 0, 39, 1, out\n add i, 65, c\n bif 22(ch, 1, 8, c)\n"
         " cat s, ch, s\n next l\nout: bif 10(s, n)",
         {"s=ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefgh", "ch=h", "n=40"}},
        // A second cell shares the block: the append and CHR$ must copy.
        {"the destination shared with another cell",
         "smov \"abc\", s\ncat s, \"d\", s\nsmov s, keep\ncat s, \"e\", s\nsmov \"x\", ch\nbif 22(ch, 1, 8, 89)\n"
         "smov ch, t\nbif 22(ch, 1, 8, 90)\ncat t, ch, t",
         {"s=abcde", "keep=abcd", "ch=Z", "t=YZ"}},
        // The result is an operand: the text read must survive the write.
        {"the destination equal to an operand",
         "smov \"ab\", s\ncat s, \"c\", s\ncat s, s, s\nsmov \"xy\", t\ncat t, \"\", t\ncat \"<\", t, t\n"
         "cat ch, \"q\", ch\ncat ch, ch, ch\ncat u, \"12345678\", u\ncat u, \"ABCDEFGH\", u\n"
         "cat u, \"123456789\", u",
         {"s=abcabc", "t=<xy", "ch=qq", "u=12345678ABCDEFGH123456789"}},
        // The empty piece, into an own block and a shared one.
        {"empty strings",
         "smov \"abc\", s\ncat s, \"\", s\ncat s, u, s\ncat u, u, u\nsmov s, keep\ncat s, \"\", s\n"
         "bif 23(u, 1, 8, a)\nbif 22(t, 1, 8, 65)\nsubstr s, 3, 2, part\nsubstr s, 4, 9, last",
         {"s=abc", "keep=abc", "u=", "a=0", "t=A", "part=", "last="}},
        // A cell of at most 5: the append that passes it raises and leaves
        // the cell as it was, block and text.
        {"appends up to the length limit",
         "smov \"abc\", short\ncat short, \"d\", short\ncat short, \"e\", short\ncat short, \"f\", short\n"
         "mov 1, a",
         {"short=abcde", "code=1106", "eline=23", "a=0"}},
        {"a piece longer than the destination allows",
         "smov \"abcdefgh\", s\nsubstr s, 1, 5, short\nsubstr s, 2, 7, short\nmov 1, a",
         {"short=abcde", "code=1106", "eline=22", "a=0"}},
        // Pieces into an own block, a shared one, the source itself, with
        // the bounds outside the text.
        {"pieces",
         "smov \"abcdefghijklmnop\", s\nl: for i, 1, 7, 3, out\n add i, 9, c\n substr s, i, c, part\n"
         " bif 23(part, 1, 8, a)\n add b, a, b\n substr part, 10, 10, last\n bif 23(last, 1, 8, a)\n"
         " add b, a, b\n next l\nout: smov part, keep\nsubstr s, 0, 3, part\nsubstr s, 15, 40, t\n"
         "smov s, u\nsubstr u, 2, 4, u\nsubstr s, 1, 20, s",
         {"part=abc", "keep=ghijklmnop", "last=p", "t=op", "u=bcd", "s=abcdefghijklmnop", "b=627"}},
        // CHR$ and ASC outside the one-byte case: past the end, not on a
        // byte boundary, signed, into the empty string.
        {"bytes beside the in-line case",
         "smov \"A\", s\nbif 22(s, 1, 8, 66)\nbif 22(s, 9, 8, 67)\nbif 22(s, 2, 7, 127)\n"
         "smov \" \", ch\nbif 22(ch, 1, 8, 200)\nbif 23(ch, 1, -8, a)\nbif 23(ch, 1, 8, b)\n"
         "bif 23(s, 17, 8, c)\nbif 23(s, 9, 8, n)\nbif 22(u, 1, 8, 48)",
         {"s=\x7f" "C", "a=-56", "b=200", "c=0", "n=67", "u=0"}},
        {"through reference parameters",
         "smov \"ab\", s\nsmov s, keep\nsmov \" \", ch\ncall work(s, ch, n)\nsmov ch, part\ncall work(ch, part, a)",
         {"s=ababacabdabeabfabgabhabiabjab", "keep=ab", "ch=babaabbbacbadbaebafbagbahbaibajba", "part=aba"},
         through_references},
    };
    return v;
}

TEST(StringFastPaths, RunAsTheFullOperations) {
    for (const string_case& c : cases()) {
        std::string text = guarded(c.body, c.more);
        outcome ref = run_once(text, false);
        outcome dec = run_once(text, true);
        ASSERT_EQ(ref.end, "program_exit(0)") << c.what;
        EXPECT_EQ(dec.end, ref.end) << c.what;
        EXPECT_EQ(dec.instructions, ref.instructions) << c.what;
        EXPECT_EQ(dec.live_blocks, ref.live_blocks) << c.what;
        EXPECT_EQ(dec.values, ref.values) << c.what;
        EXPECT_EQ(dec.refcnts, ref.refcnts) << c.what;
        for (const std::string& w : c.want) {
            size_t eq = w.find('=');
            EXPECT_EQ(dec.values[w.substr(0, eq)], w.substr(eq + 1)) << c.what << ": " << w.substr(0, eq);
        }
    }
}

// A hand-made block at the top of the region (only a damaged image has
// one): its text runs past the top, where addresses wrap to the bottom.
// The in-line cases must write and read the same bytes as the full
// operations there. Bif 500 points s at the block; bif 501 reads its text
// byte by byte and lets go of it before the end would free it.
constexpr vmaddr top_block = 0xFFFFFFF0u;
std::string top_text;

void bif_make_top_block() {
    vmaddr cell = string_operand();
    vm_wr32(top_block - 8, 64);  // usable size: room for every append below
    vm_wr32(top_block - 4, 0);
    vm_wr32(top_block, 1);
    vm_wr32(top_block + 4, 6);
    for (int i = 0; i < 6; i++) vm_wr8(top_block + 8 + i, uint8_t('a' + i));
    string_release(cell_block(cell));
    vm_wr32(cell, top_block);
}

void bif_take_top_text() {
    vmaddr cell = string_operand();
    vmaddr b = cell_block(cell);
    top_text.clear();
    for (uint32_t i = 0; i < str_len(b); i++) top_text += char(vm_rd8(vmaddr(b + 8 + i)));
    for (vmaddr a = 0; a < 8; a++) vm_wr8(a, 0);  // the null cell below, as it was
    vm_wr32(cell, empty_string);
}

TEST(StringFastPaths, TextPastTheTopWrapsAsInTheFullOperations) {
    std::string text = guarded(
        "bif 500(s)\nsmov \"x\", ch\nbif 22(ch, 1, 8, 71)\ncat s, ch, s\ncat s, ch, s\ncat s, ch, s\n"
        "cat s, \"12\", s\nbif 22(s, 73, 8, 72)\nbif 23(s, 1, 8, a)\nbif 23(s, 65, 8, b)\n"
        "substr s, 5, 9, part\nsubstr s, 6, 10, part\nbif 501(s)");
    std::string texts[2];
    outcome runs[2];
    for (bool decoded : {false, true}) {
        code_cache_off = !decoded;
        run_options o;
        o.bifs = {{500, bif_make_top_block}, {501, bif_take_top_text}};
        auto r = run_program(text, o);
        code_cache_off = false;
        runs[decoded].end = r.end_text();
        runs[decoded].instructions = r.instructions;
        runs[decoded].values = {{"a", std::to_string(r.num("a"))}, {"b", std::to_string(r.num("b"))},
                                {"part", r.str("part")}};
        texts[decoded] = top_text;
    }
    ASSERT_EQ(runs[0].end, "program_exit(0)");
    EXPECT_EQ(runs[1].end, runs[0].end);
    EXPECT_EQ(runs[1].instructions, runs[0].instructions);
    EXPECT_EQ(runs[1].values, runs[0].values);
    EXPECT_EQ(texts[1], texts[0]);
    // Bytes past the top are the bottom's for the appends, PACKB and the
    // piece, while UNPACKB reads them as 0.
    EXPECT_EQ(texts[1], "abcdefGGGH2");
    EXPECT_EQ(runs[1].values["a"], "97");
    EXPECT_EQ(runs[1].values["b"], "0");
    EXPECT_EQ(runs[1].values["part"], "fGGGH");
}

}  // namespace
