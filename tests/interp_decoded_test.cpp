// The interpreter runs most instructions from decoded records; the opcode
// handlers on the stream are the reference. Each program here runs both
// ways and must end the same, after the same number of instructions, with
// the same yield points and the same cells: raises from inside decoded
// instructions (IP where the handler would leave it, so the same error
// line), loops in recursion, reference and unit-frame operands, bifs run
// in the loop, and everything the records link together.
#include <gtest/gtest.h>

#include <cstring>

#include "harness.h"
#include "vm/code_cache.h"
#include "vm/routines.h"
#include "vm/state.h"
#include "vm/values/number.h"
#include "vm/values/string.h"

namespace {

struct outcome {
    std::string end;
    uint32_t instructions = 0;
    std::vector<uint32_t> yields;
    std::vector<std::string> cells;  // number bits or string text, in `names` order
};

outcome run_once(const std::string& text, const std::vector<std::string>& names, bool decoded) {
    code_cache_off = !decoded;
    run_options o;
    o.record_yields = true;
    auto r = run_program(text, o);
    outcome out;
    out.end = r.end_text();
    out.instructions = r.instructions;
    out.yields = r.yields;
    for (const std::string& n : names) {
        bool is_string = n.rfind("$", 0) == 0;
        vmaddr c = r.cell(is_string ? n.substr(1) : n);
        if (is_string) {
            out.cells.push_back("\"" + r.str(n.substr(1)) + "\"");
        } else {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(num_bits(c)));
            out.cells.push_back(buf);
        }
    }
    return out;
}

struct program_case {
    const char* what;
    std::string text;
    std::vector<std::string> names;  // "$s" for a string cell
};


// Sums, products and differences of two NaNs with different bits, in the
// frame, literal and reference forms.
std::string nan_program() {
    return main_program("num a, b, s, t, p, q, r, u, w, i", R"(
  mov cell(0x7FF8000000000001), a
  mov cell(0xFFF8000000000002), b
l: for i, 1, 3, 1, out
  add a, b, s
  add b, a, t
  mul a, b, p
  mul b, a, q
  sub b, a, r
  add cell(0x7FF8000000000003), b, u
  call twice(b, w)
  next l
out: nop
)", R"(
routine twice
  prologue
    val num x
    ref num y
  endprologue
  add y, x, y
  mul x, y, y
  leave
)");
}

std::vector<program_case> cases() {
    std::vector<program_case> v;
    // One raise per decoded opcode, each the first instruction of its line:
    // a wrong IP gives the neighbouring line.
    const char* raisers[] = {
        "div 1, zero, q",            "div 1.5, zero, q",        "add big, big, q",
        "sub neg, big, q",           "mul big, 10, q",          "div big, 1e-300, q",
        "nelem1 arr, 7, e",          "nelem1 arr, zero, e",     "selem1 sarr, 9, se",
        "smov \"toolong\", short",   "cat \"abc\", \"defg\", short",
        "substr \"abcdefgh\", 1, 6, short",                     "bif 32(1, zero, q, r)",
        "bif 32(1.5, zero, q, r)",   "bif 65(-1, q)",           "bif 68(zero, q)",
        "bif 67(1000, q)",
    };
    for (const char* raiser : raisers) {
        v.push_back({raiser,
                     numbered_protected_main("num zero, q, r, big, neg, after\n numarr arr(1 to 3)\n"
                             " strarr sarr(1 to 2)\n str short*3\n reserve e\n reserve se",
                             std::string("mov 1.5e308, big\nmov -1.5e308, neg\nadd 1, 2, q\n") + raiser +
                                 "\nmov 1, after"),
                     {"code", "eline", "q", "r", "after", "$short"}});
    }
    // Every operand form of the arithmetic, integer and double results,
    // the product rule's edge, and a loop running the records again.
    v.push_back({"forms",
                 main_program("num a, b, c, d, e, f, g, h, k, i, t, u",
                              "mov 46340, a\n mov 46341, b\n mul a, b, c\n mul b, b, d\n mul -3, a, e\n"
                              "mul 92681, 0, f\n mul 100000, 2, f\n add 2147483647, a, g\n sub -2147483648, 1, h\n"
                              "div 7, 2, k\n div a, 10, t\n div -2147483648, -1, u\n"
                              "l: for i, 1, 30, 1, out\n add t, 0.25, t\n mul u, 1.5, u\n sub c, i, c\n"
                              "div d, 3, d\n next l\nout: nop"),
                 {"a", "b", "c", "d", "e", "f", "g", "h", "k", "t", "u", "i"}});
    // Comparisons of every form feed branches.
    v.push_back({"compare and branch",
                 main_program("num x, y, n, i",
                              "mov 2.5, x\n mov 3, y\nl: for i, 1, 40, 1, out\n"
                              " gt x, y\n bclr a\n add n, 1, n\na: ge y, 3\n bclr b\n add n, 10, n\n"
                              "b: eq x, 2.5\n bset c\n add n, 100, n\nc: add x, 0.125, x\n next l\nout: nop"),
                 {"x", "y", "n", "i"}});
    // Reference parameters, result parameters and unit-frame operands in a
    // routine the loop enters recursively, with a FOR loop in each frame.
    v.push_back({"recursion",
                 main_program("num total, depth, count", "call walk(4, total)\n",
                              R"(
routine walk
  prologue
    val num n
    ref num sum
    num i, k
  endprologue
  add sum, n, sum
  add unit[main.count], 1, unit[main.count]
  gt n, 0
  bclr done
loop: for i, 1, 2, 1, done
  sub n, 1, k
  call walk(k, sum)
  next loop
done: leave
)"),
                 {"total", "count"}});
    // The loop variable leaves the fast range, the step is a double, and a
    // loop runs downward.
    v.push_back({"loops",
                 main_program("num i, s, j",
                              "l1: for i, 16777200, 16777230, 3, a\n add s, 1, s\n next l1\n"
                              "a: nop\nl2: for j, 1, 2, 0.25, b\n add s, j, s\n next l2\n"
                              "b: nop\nl3: for i, 10, 1, -3, c\n add s, i, s\n next l3\nc: nop"),
                 {"i", "s", "j"}});
    // Strings: in place appends, substrings of themselves, comparisons,
    // LEN (run in the loop).
    v.push_back({"strings",
                 main_program("num i, n, c, l\n str s, t, u",
                              "l: for i, 1, 50, 1, out\n cat s, \"ab\", s\n substr s, 2, 5, t\n"
                              " bif 10(s, l)\n add c, l, c\n bif 10(\"xyz\", l)\n add c, l, c\n bif 10(u, l)\n"
                              " cat t, s, u\n substr u, 3, 3, u\n seq t, \"baba\"\n bclr x\n add n, 1, n\n"
                              "x: sgt s, t\n bclr y\n add c, 1, c\ny: sge t, t\n bclr z\n add c, 2, c\nz: smov t, u\n"
                              " next l\nout: nop"),
                 {"i", "n", "c", "l", "$s", "$t", "$u"}});
    // The bifs run in the loop, DIVIDE's double path and INT among them.
    v.push_back({"bifs in the loop",
                 main_program("num i, q, r, x, y, z",
                              "l: for i, -20, 20, 1, out\n bif 32(i, 7, q, r)\n add x, q, x\n add y, r, y\n"
                              " bif 32(i, 2.5, q, r)\n add z, r, z\n bif 3(i, q)\n bif 65(400, r)\n"
                              " div i, 3, q\n bif 3(q, q)\n add x, q, x\n next l\nout: nop"),
                 {"i", "q", "r", "x", "y", "z"}});
    // PACKB and UNPACKB, run in the loop: CHR$ into a shared and then an
    // own block, ASC, bit fields, the LONG word, and a target too short.
    v.push_back({"packb and unpackb",
                 numbered_protected_main("num i, a, b, c, d\n str s, t, u*2",
                         "smov \" \", s\nsmov s, t\nl: for i, 60, 90, 1, out\n"
                         " bif 22(s, 1, 8, i)\n cat t, s, t\n bif 23(t, 1, 8, a)\n bif 23(t, 9, -8, b)\n"
                         " bif 22(t, 3, 5, i)\n bif 23(t, 2, 7, c)\n bif 22(t, 1, 1280265799, i)\n"
                         " bif 23(t, 1, 1280265799, d)\n next l\nout: bif 22(u, 17, 8, 65)"),
                 {"i", "code", "eline", "a", "b", "c", "d", "$s", "$t", "$u"}});
    // POS and the keyed table, run in the loop.
    v.push_back({"pos and the keyed table",
                 main_program("num i, p, q, v, w, sum\n str h, k, tab",
                              "smov \"abcabcab\", h\nl: for i, 1, 40, 1, out\n bif 13(i, k)\n"
                              " bif 95(tab, k, i)\n bif 96(tab, k, v)\n add sum, v, sum\n bif 96(tab, h, w)\n"
                              " bif 15(h, \"cab\", i, p)\n add sum, p, sum\n bif 15(h, k, 1, q)\n"
                              " bif 95(tab, \"K\", sum)\n next l\nout: bif 96(tab, \"K\", v)"),
                 {"i", "p", "q", "v", "w", "sum", "$tab"}});
    // Two NaN operands: the result is the first one's NaN at every site,
    // whichever way round the compiler put a commutative operation.
    v.push_back({"two NaNs", nan_program(), {"s", "t", "p", "q", "r", "u", "w"}});
    return v;
}

TEST(DecodedRecords, RunAsTheHandlersOnTheStream) {
    for (const program_case& c : cases()) {
        outcome ref = run_once(c.text, c.names, false);
        outcome dec = run_once(c.text, c.names, true);
        ASSERT_EQ(ref.end, "program_exit(0)") << c.what;
        EXPECT_EQ(dec.end, ref.end) << c.what;
        EXPECT_EQ(dec.instructions, ref.instructions) << c.what;
        EXPECT_EQ(dec.yields, ref.yields) << c.what;
        ASSERT_EQ(dec.cells.size(), ref.cells.size());
        for (size_t i = 0; i < ref.cells.size(); ++i)
            EXPECT_EQ(dec.cells[i], ref.cells[i]) << c.what << ": " << c.names[i];
    }
}

// The raises above do reach their handler, on their own line.
TEST(DecodedRecords, RaisesLandOnTheirLine) {
    for (const program_case& c : cases()) {
        if (c.names.empty() || c.names[0] != "code") continue;
        outcome dec = run_once(c.text, c.names, true);
        EXPECT_NE(dec.cells[0], "ffffffff00000000") << c.what << ": nothing raised";
        EXPECT_EQ(dec.cells[1], "ffffffff00000017") << c.what << ": the error line is 23";
    }
}

}  // namespace

TEST(DecodedRecords, TwoNaNsGiveTheFirstOnesBits) {
    for (bool decoded : {false, true}) {
        outcome o = run_once(nan_program(), {"s", "t", "p", "q", "r", "u", "w"}, decoded);
        ASSERT_EQ(o.end, "program_exit(0)");
        const std::vector<std::string> want = {"7ff8000000000001", "fff8000000000002", "7ff8000000000001",
                                               "fff8000000000002", "fff8000000000002", "7ff8000000000003",
                                               "fff8000000000002"};
        EXPECT_EQ(o.cells, want) << (decoded ? "decoded" : "undecoded");
    }
}

// A damaged image whose literal operand lies in its own code: the ADD
// writes the integer 0 over the next instruction, which the stream then
// meets as opcode 0. The records decoded ahead of the write stood for the
// old bytes and ran the MOV. Both ways now stop at the illegal op.
TEST(DecodedRecords, AWriteIntoTheCodeIsWhatRunsNext) {
    auto text = [](uint32_t offset) {
        return main_program("num x", "add 0, 0, num1[" + std::to_string(offset) +
                                         "]\ntarget: mov 5, x\n mov 6, x");
    };
    // Where the MOV lies, from a first run with a harmless offset.
    run_result probe = run_program(text(0));
    ASSERT_EQ(probe.end_text(), "program_exit(0)");
    const asm_symbol& target = probe.symbols.at("main.target");
    vmaddr at = routine_field(target.routine, rr_code_base) + target.value;
    ASSERT_GT(at, vm.number_base1);
    const std::string damaged = text(at - vm.number_base1);
    for (bool decoded : {false, true}) {
        outcome o = run_once(damaged, {}, decoded);
        EXPECT_EQ(o.end, "fatal_stop(illegal op)") << (decoded ? "decoded" : "undecoded");
        EXPECT_EQ(o.instructions, 1u) << (decoded ? "decoded" : "undecoded");
    }
}
