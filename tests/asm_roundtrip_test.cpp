// Round trips: ybasm(ybdis(image)) == image, for programs that together use
// every opcode, every accessor kind, every prologue item and every kind of
// line-table entry; for the exact forms (explicit tables and areas, raw
// records, forced widths, raw bytes); and for damaged images, which must
// still come back byte for byte and never crash the summary.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "asm_support.h"
#include "harness.h"
#include "image_view.h"

namespace {

// Every opcode, accessor kind, prologue item and line-table entry.
std::string everything_program() {
    // Builds the body of routine many: 140 moves with the constants 5001 to 5140. No two are
    // equal, so none can share a table entry with another.
    std::string many;
    for (int i = 1; i <= 140; i++) many += "        mov " + std::to_string(5000 + i) + ", x\n";
    return R"(; a program that touches every part of the text form
entry main
usage 300 = twice
usage 13 = str_fallback
header24 7

routine main
        unitname "Main program"
        prologue unit
          num i, total, q, code, k
          str text, t2
          str buf*40
          numarr row(0 to 4)
          numarr grid(1 to 3, 0 to 1)
          strarr names(1 to 2)*10
          strarr tab(1 to 2, 1 to 2)
          reserve e, se
        endprologue
        line 10
        mov 0, total
        line 20
loop:   for i, 1, 10, 1, done
        line 30
        call square(i, q)
        add total, q, total
        line 40
        next loop
done:   line 50
        bif 300(total, total)
        bif 13(total, text)
        cat "Total: ", text, text
        bif 43(1, 1, text)
        line 60
        nelem1 row, 2, e
        mov 5, e
        nelem grid, 2, 1, e
        selem1 names, 1, se
        smov "tab\there\n\x01", se
        selem tab, 1, 2, se
        substr text, 1, 3, t2
        subset "xy", t2, 1, 1
        seq text, t2
        sgt text, t2
        sge text, t2
        bclr skip
        eq total, 770
        gt total, 1
        ge total, -1
        bset skip
skip:   sub total, 1, q
        mul q, 2.5, q
        div q, 0.5, q
        line 1000
        on k, 1, c1, c2, c3
        jmp c3
c1:     gosub sub1
c2:     nop
c3:     nop2
        line 1010
        group
        line 1020
        groupsep
        line 1030
        endgroup
        line 1040
        protect
        line 1050
        div 1, 0, q
        jmp after
        handler
        line 1060
        bif 38(code)
        hcall block
        endhandler
        protect
        line 1070
        raise 1002, "Overflow."
        handler2
        line 1080
        nop
        endhandler
after:  line 1090
        call params("s", row, names, k, text, grid, tab, t2)
        call params.quiet()
        call chans(3)
        call shares()
        call many()
        line 2000
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        line 3000
        end 0
sub1:   return
block:  hret

routine square
        routinename "square in Main program"
        prologue
          val num x
          result num r
        endprologue
        line 100
        mul x, x, r
        leave

routine twice
        prologue
          val num x
          result num r
        endprologue
        add x, x, r
        leave

routine str_fallback
        prologue
          val num x
          result str r
        endprologue
        smov "?", r
        leave

routine params
        routinename "params in Main program"
        prologue
          val str vs
          val numarr va
          val strarr vb
          ref num rn
          ref str rs
          ref numarr ra
          ref strarr rb
          result str res
          reserve 0
          pad
        endprologue
        line 200
        smov vs, res
        add main.total, 1, main.total
        mov 1, main.e
        mov mainframe[main.total], rn
        mov num2[0], rn
        smov S:unit[40], rs
        leave
quiet:  prologue none
          num unused
        endprologue
        leave

routine chans
        prologue
          num a, b
          channel ch 1
        endprologue
        bif 100(ch, a, b)
        bif 483(a, b, a, b, a, b, a, b, "x")
        leave
        channels 9, 100, 1, 2, -3

routine shares
        prologue
          num a
          shared 9
          num b
          shared 10
          num c
          shared 11
          num d
        endprologue
        add a, b, c
        mov c, d
        leave

routine many
        prologue
          num x
        endprologue
)" + many + "        leave\n";
}

// The exact forms: things a compiler might write that the everyday form
// would not choose, and deliberately damaged pieces.
const char* exact_programs[] = {
    // Explicit descriptor and callee tables, duplicate literals, an
    // irregular pointer table.
    R"(entry main
numbers 7, 7, 2.5, cell(0x7FF8000000000001)
strings "a", "a", "b"
pointers "b", 12, "a", 4
routine main
        prologue unit
          num x
        endprologue
        mov #3, x
        call #1(x)
        call other(x)
        smov S:strp[4], S:frame[40]
        end 0
        ndesc 3, num1[8]
        ndesc 5, frame[20]
        ndesc 6, desc[99, 7]
        sdesc 2, strp[0]
        callee 1 = other
        callee 0 = 0, 14
routine other
        prologue
          val num v
        endprologue
        leave
)",
    // Raw line-table entries and forced encodings.
    R"(entry main
routine main
        prologue
          num x
        endprologue
        inc.3 5
        step.3 2
        line 40
        jmp.3 l
l:      call.2 main()
        on.2 x, 3, l, m
m:      bclr.2 +3
        bytes 0x98, 0x98, 0x98
        step 0
        lbytes 0xA0, 0xA3
)",
    // Raw record, tail bytes, a stated body length, header fields.
    R"(magic 0xD4, 0x42, 0x55, 0x59
version 2100
s8 8
s9 0
entry b
routine a
        record 40, 0, 0, 0, 20, 0, 24, 0, 28, 0, 32, 0, 36, 0, 18, 0, 0, 0
        record 18, 0, 0, 34, 0x92, 0xA3, 1, 2, 3, 4
routine b
        prologue
        endprologue
        leave
        bodylength 999
        tail 1, 2, 3, 4, 5
)",
    // Damaged code: illegal opcodes, bytes below 0x80, a bad prologue item,
    // a frame size that does not match, an entry pointing nowhere.
    R"(entry 5, 60000
usage 13 = 0, 0
usage 14 = 3, 99
routine main
        prologue
          item 40, 1
        endprologue
        bytes 0x81, 0x00, 0x7F, 0xBF, 0xFF
        prologue
          size 30
          num a
        endprologue
        bytes 0x90, 0x05, 0x01
        end
)",
    // A whole image as raw bytes, and the smallest images.
    "rawimage 1, 2, 3\n",
    "rawimage\n",
    // No routine at all: said on purpose with an entry (empty text is an error).
    "entry 0, 0\n",
    "routine r\n",
};

// Goes from image to text, back to an image and to text again. A failed ASSERT leaves only this
// function, so callers that loop have to ask HasFatalFailure() themselves, and text_out stays
// untouched in that case.
void expect_round_trip(const std::vector<uint8_t>& img, const std::string& what, std::string* text_out = nullptr) {
    std::string text = disassemble(img);
    // "<dis>" is just the name that errors carry. Any error here means the disassembler printed
    // something the assembler refuses, which is why the text is part of the failure message.
    asm_result back = assemble(text, "<dis>");
    ASSERT_TRUE(back.ok()) << what << ": " << back.error_text() << "\n" << text;
    ASSERT_EQ(back.bytes, img) << what << "\n" << text;
    // A second pass prints the same text.
    EXPECT_EQ(disassemble(back.bytes), text) << what;
    if (text_out) *text_out = text;
}

// The everyday corpus: the program above, the example of docs/assembly.md,
// the bundled example and the benchmark programs.
std::vector<std::pair<std::string, std::string>> everyday_corpus() {
    // Pairs of a name for failure messages and a program text. Files that cannot be read are left
    // out silently; the callers' own checks have to notice if too little remains.
    std::vector<std::pair<std::string, std::string>> c;
    c.push_back({"everything", everything_program()});
    std::string doc = file_text(std::string(YB_SOURCE_DIR) + "/docs/assembly.md");
    size_t start = doc.find("; squares.ybs");
    // Without the marker the example is skipped here, unlike in a test that is about the example
    // itself. The length is the distance from the marker to the closing fence.
    if (start != std::string::npos) c.push_back({"docs example", doc.substr(start, doc.find("```", start) - start)});
    std::string primes = file_text(std::string(YB_SOURCE_DIR) + "/examples/primes.ybs");
    if (!primes.empty()) c.push_back({"primes", primes});
    std::string common = file_text(std::string(YB_SOURCE_DIR) + "/bench/common.ybs");
    for (const char* b : {"fib_calls", "float_loop", "hash_table", "int_loop", "math_funcs", "rnd", "sieve",
                          "string_build", "string_search"}) {
        std::string t = file_text(std::string(YB_SOURCE_DIR) + "/bench/" + b + ".ybs");
        // The shared routines are appended to each benchmark to make one source text. If
        // common.ybs is missing, no benchmark is added at all.
        if (!t.empty() && !common.empty()) c.push_back({b, t + common});
    }
    return c;
}

TEST(AsmRoundTrip, EverydayProgramsComeBackInTheEverydayForm) {
    auto corpus = everyday_corpus();
    // The built-in program is always present, so two entries prove that at least one file was
    // found under the source directory.
    ASSERT_GE(corpus.size(), 2u);
    for (const auto& [name, text] : corpus) {
        auto img = asm_ok(text);
        std::string dis;
        // On a fatal failure dis stays empty, and the search for exact forms below then finds
        // nothing; the failure itself is already recorded.
        expect_round_trip(img, name, &dis);
        // Nothing fell back to the exact forms.
        for (const char* exact : {"rawimage", "\n        record ", "lbytes", "ndesc", "callee ", "bytes 0x", "numbers "})
            EXPECT_EQ(dis.find(exact), std::string::npos) << name << " printed " << exact << "\n" << dis;
    }
}

// Collects what the corpus uses from two sources and compares it with the full lists at the end.
// Mnemonics come from the disassembled text; accessor kinds, line entries and most prologue items
// come from the image itself. A new opcode in bcode::all_ops() fails here until some corpus
// program uses it.
TEST(AsmRoundTrip, CorpusUsesEveryOpcodeAccessorKindItemAndLineEntry) {
    std::set<std::string> mnemonics;
    std::set<uint32_t> kinds;
    std::set<int> items, line_classes;
    // Two opcodes print as "bif", one for numbers below 256 and one for the rest, so the mnemonic
    // alone cannot show that both occur.
    bool bif_high = false, bif_low = false;
    for (const auto& [name, text] : everyday_corpus()) {
        auto img = asm_ok(text);
        std::istringstream lines(disassemble(img, {false}));
        for (std::string line; std::getline(lines, line);) {
            std::istringstream w(line);
            std::string word;
            w >> word;
            // A label such as "loop:" may stand before the instruction; the next word is then the
            // mnemonic.
            if (!word.empty() && word.back() == ':') w >> word;
            // Drops a forced width, so "jmp.2" counts as "jmp". Words that are no instructions,
            // such as "routine", also get in, which is harmless because the set is only asked for
            // known mnemonics.
            mnemonics.insert(word.substr(0, word.find('.')));
            if (word == "bif") {
                int n;
                // Reading an int stops at the parenthesis: "300(total" gives 300, which sets
                // bif_high.
                w >> n;
                (n >= 256 ? bif_high : bif_low) = true;
            }
        }
        bcode::image_view v;
        v.parse(img);
        for (size_t r = 0; r < v.records.size(); r++) {
            const auto& rec = v.records[r];
            // The offsets used below are only meaningful for a record that was parsed into its
            // parts, so an unstructured one ends the test.
            ASSERT_TRUE(rec.structured);
            // The offsets stored in a record count from 4 bytes after its start, so cb is the base
            // for each of them.
            uint32_t cb = rec.start + 4;
            // Walks the four operand tables. Entries are 4 bytes long and numbered from 1, so the
            // first lies at field + 4 and the second at field + 8; the kind is the 16-bit value at
            // the start of an entry.
            for (int t = 0; t < 4; t++)
                for (uint32_t e = 1; e <= rec.table_count[t]; e++)
                    kinds.insert(img16(img, cb + rec.field[t] + 4 * e));
            std::string err;
            // The line table fills the space from the end of the code to the first entry of table
            // 0. First bytes are grouped where a range forms one kind of entry: 0x93 counts as
            // 0x80 and 0xD5 as 0xC0, while values from 0xA0 to 0xBF each count for themselves.
            for (auto& e : bcode::decode_line_table(img.data() + cb + rec.code_end, rec.field[0] + 4u - rec.code_end, err))
                line_classes.insert(e.b0 < 0x80 ? 0 : e.b0 < 0xA0 ? 0x80 : e.b0 < 0xC0 ? e.b0 : e.b0 < 0xE0 ? 0xC0 : 0xE0);
            uint32_t p = bcode::code_start;
            // Ends after one pass on every path, so only the prologue at the start of the code is
            // decoded.
            while (p < rec.code_end) {
                auto pi = bcode::decode_prologue(img.data() + cb + p, rec.code_end - p);
                // A routine that does not start with a complete prologue adds no items.
                if (!pi.error.empty() || !pi.end_item || (p != 14 && img[cb + p] >= 0x80)) break;
                for (auto& part : pi.parts)
                    for (auto& it : part.items) items.insert(it.code);
                // The closing item is kept apart from the parts, and shared variables have a list
                // of their own, so both are added by hand; a list that is not empty stands for
                // item 36.
                items.insert(pi.end_item);
                if (!pi.shared_kinds.empty()) items.insert(36);
                break;
            }
        }
        // Later prologues (entry points) show in the text form.
        if (text.find("prologue none") != std::string::npos) items.insert(38);
    }
    for (const auto& op : bcode::all_ops()) {
        // The two bif opcodes are looked up by their flags, the others by name.
        if (op.byte == 0x9C) EXPECT_TRUE(bif_high);
        else if (op.byte == 0x94) EXPECT_TRUE(bif_low);
        else EXPECT_TRUE(mnemonics.count(op.mnemonic)) << op.mnemonic;
    }
    // Kinds are multiples of 8 from 0 to 88, twelve in all. Prologue items below are the even
    // codes from 0 to 38, twenty in all.
    for (uint32_t k = 0; k <= 88; k += 8) EXPECT_TRUE(kinds.count(k)) << "accessor kind " << k;
    for (int it = 0; it <= 38; it += 2) EXPECT_TRUE(items.count(it)) << "prologue item " << it;
    for (int c : {0x00, 0x80, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xC0, 0xE0})
        EXPECT_TRUE(line_classes.count(c)) << "line table entry " << std::hex << c;
}

TEST(AsmRoundTrip, ExactFormsComeBackByteForByte) {
    for (const char* p : exact_programs) {
        // These texts must assemble although several describe damaged images: stated damage is
        // valid input, not an assembly error. The program itself serves as the name in failure
        // messages.
        auto img = asm_ok(p);
        expect_round_trip(img, p);
    }
}

TEST(AsmRoundTrip, BoundExecutablesDisassembleToTheirImage) {
    auto img = asm_ok(everything_program());
    // Filler in place of a real runtime; only its position in front of the image matters.
    std::vector<uint8_t> runtime(3000, 0x7F);
    std::vector<uint8_t> bound = runtime;
    bound.insert(bound.end(), img.begin(), img.end());
    // The trailer is written out by hand, so the test fixes the format without help from
    // make_bound: the image size in 4 bytes, a zero, the eight letters and a final zero, 14 bytes
    // in all. The size is what lets the reader find where the image starts.
    bcode::put32(bound, uint32_t(img.size()));
    bound.push_back(0);
    for (char c : std::string("OS2Magic")) bound.push_back(uint8_t(c));
    bound.push_back(0);
    EXPECT_EQ(image_from_file_bytes(bound), img);
    // A file without the trailer is taken as an image and comes back unchanged.
    EXPECT_EQ(image_from_file_bytes(img), img);
    EXPECT_EQ(disassemble(image_from_file_bytes(bound)), disassemble(img));
}

// Damaged images: every mutation of a valid image still comes back exactly,
// and the summary describes it without failing.
TEST(AsmRoundTrip, DamagedImagesStillRoundTripAndSummarise) {
    auto base = asm_ok(everything_program());
    // A fixed seed gives the same 300 images on each run, so the round number in a failure message
    // is enough to reproduce it. Adding or reordering rng() calls changes all later rounds.
    std::mt19937 rng(20261218);
    for (int round = 0; round < 300; round++) {
        std::vector<uint8_t> img = base;
        int edits = 1 + int(rng() % 4);
        for (int k = 0; k < edits; k++) {
            switch (rng() % 5) {
            // Flips a single bit, so this edit always changes the image. The next case writes a
            // random byte, which may equal the old one.
            case 0: img[rng() % img.size()] ^= uint8_t(1u << (rng() % 8)); break;
            case 1: img[rng() % img.size()] = uint8_t(rng()); break;
            // Cuts the image to any length from nothing up to its full size.
            case 2: img.resize(rng() % (img.size() + 1)); break;
            // The "+ 1" allows inserting behind the last byte. Everything after the new byte
            // moves, so stored offsets no longer match.
            case 3: img.insert(img.begin() + long(rng() % (img.size() + 1)), uint8_t(rng())); break;
            case 4: {
                // Damage a header or record field in place, where it matters most.
                if (img.size() < 40) break;
                // Half of the time this picks the first byte of one of eight 4-byte header fields,
                // at offsets 8, 12 and so on up to 36, which is why shorter images were turned
                // away above. Otherwise it picks a byte among the last 600, or fewer if the image
                // is shorter.
                size_t at = rng() % 2 ? 8 + 4 * (rng() % 8) : img.size() - 1 - rng() % std::min<size_t>(img.size(), 600);
                img[at] = uint8_t(rng());
                break;
            }
            }
            // Another edit would compute rng() % 0, so an image cut to nothing stays empty. It
            // still goes through the round trip below.
            if (img.empty()) break;
        }
        std::string what = "mutation round " + std::to_string(round);
        expect_round_trip(img, what);
        std::string summary = image_summary(img);
        EXPECT_NE(summary.find("image: "), std::string::npos) << what;
        // A fatal failure inside expect_round_trip returns only from that helper; without this
        // line the remaining rounds would run on and bury the first report.
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// Mutated program text: the assembler either gives an image that round
// trips, or errors that point into the text.
TEST(AsmRoundTrip, MutatedTextAssemblesOrPointsAtAnError) {
    const std::string base = everything_program();
    // Mostly characters with a meaning in the syntax, so that insertions often produce something
    // close to valid text.
    const std::string alphabet = " \n,:;()[]#+-*=\"\\.0123456789xNSAB_$";
    std::mt19937 rng(7);
    for (int round = 0; round < 300; round++) {
        std::string text = base;
        for (int k = 0, edits = 1 + int(rng() % 3); k < edits; k++) {
            // The size cannot reach 0: the program is thousands of characters long and at most
            // three edits remove up to 8 each.
            size_t at = rng() % text.size();
            switch (rng() % 3) {
            case 0: text.erase(at, 1 + rng() % 8); break;
            case 1: text.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
            // Any byte value may result, including NUL, a newline or one outside ASCII.
            case 2: text[at] = char(rng()); break;
            }
        }
        asm_result r = assemble(text, "m.ybs");
        // Counted after the edits, as they can add or remove newlines. The extra 1 is for the
        // position behind the last newline, where an error about the end of the text may lie.
        int lines = 1 + int(std::count(text.begin(), text.end(), '\n'));
        if (r.ok()) {
            // Text that still assembles may mean something other than the base program, so its
            // image is only compared with its own round trip.
            expect_round_trip(r.bytes, "mutated text " + std::to_string(round));
        } else {
            EXPECT_TRUE(r.bytes.empty());
            // The exact message cannot be predicted here, so the errors are held to general rules:
            // a line that exists, a column from 1, the given file name and some reason.
            for (const auto& e : r.errors) {
                EXPECT_GE(e.line, 1);
                EXPECT_LE(e.line, lines);
                EXPECT_GE(e.column, 1);
                EXPECT_EQ(e.file, "m.ybs");
                EXPECT_FALSE(e.reason.empty());
            }
        }
        if (::testing::Test::HasFatalFailure()) return;
    }
}

TEST(AsmRoundTrip, SummaryNamesRoutinesAndDamage) {
    auto img = asm_ok(everything_program());
    std::string s = image_summary(img);
    EXPECT_NE(s.find("unit \"Main program\""), std::string::npos) << s;
    EXPECT_NE(s.find("routine \"square in Main program\""), std::string::npos) << s;
    // Routines are numbered from 0 in source order: main is 0, square is 1 and twice, the target
    // of "usage 300", is 2.
    EXPECT_NE(s.find("bif 300 -> routine 2 offset 14"), std::string::npos) << s;
    EXPECT_NE(s.find("no damage found"), std::string::npos) << s;
    // A header whose sizes run past the image.
    auto bad = img;
    // The value is close to the largest signed 32-bit number, far beyond the image, so the summary
    // has to check the size before it uses it.
    bcode::set32(bad, 20, 0x7FFFFFF0);
    s = image_summary(bad);
    EXPECT_NE(s.find("run past the image"), std::string::npos) << s;
    // A record whose line table offset lies outside it.
    bad = img;
    uint32_t rec = record_of(bad, 1);
    // 0xFFF0 is 65520, far more than the record of square holds. The damage sits in routine 1
    // alone, and the message has to name that routine.
    bcode::set16(bad, rec + 14, 0xFFF0);
    s = image_summary(bad);
    EXPECT_NE(s.find("routine 1: line table offset outside the record"), std::string::npos) << s;
    // B-code for a native bif, and a usage entry that names no code.
    s = image_summary(asm_ok("usage 3 = r\nusage 400 = 7, 14\nroutine r\n prologue\n val num x\n result num y\n endprologue\n leave\n"));
    EXPECT_NE(s.find("bif 3 has B-code but is native: the run stops with DUP 3"), std::string::npos) << s;
    // The source has a single routine, so routine 7 does not exist; the entry can be written
    // because a usage target may also be given as plain numbers.
    EXPECT_NE(s.find("bif usage entry 400 names routine 7 offset 14, which is not code"), std::string::npos) << s;
    // Cuts at nothing, inside the first bytes, at 40 and well into the image. The full image must
    // be longer than 2000 bytes: a shorter one would make the iterator below run past the end.
    for (size_t n : {size_t(0), size_t(10), size_t(40), size_t(2000)}) {
        std::vector<uint8_t> cut(img.begin(), img.begin() + long(n));
        EXPECT_NE(image_summary(cut).find("problems:"), std::string::npos) << n;
    }
}

}  // namespace
