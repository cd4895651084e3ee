// Loops whose body is an element instruction and one access through its
// slot (fill an array, set every k-th element, sum an array) run whole
// turns in one step of the interpreter loop. Each program here runs
// decoded and on the stream (code_cache_off), under several yield
// periods so that yield points fall at every place within a turn, and
// must end the same: the same cells, the same instruction count, the same
// yield points, the same raise on the same line. The cases write what the
// turn holds in registers or reads once (the loop variable, a sum, the
// limit, the step, the slot, the array's holder and header) from inside
// the body: through another name, through the slot, through an element
// that a hand-made holder puts over a frame cell.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>

#include "harness.h"
#include "vm/code_cache.h"
#include "vm/interp.h"
#include "vm/state.h"
#include "vm/values/number.h"

namespace {

struct outcome {
    std::string end;
    uint32_t instructions = 0;
    std::vector<uint32_t> yields;
    std::vector<std::string> cells;  // number bits, in `names` order
};

outcome run_once(const std::string& text, const std::vector<std::string>& names, bool decoded) {
    code_cache_off = !decoded;
    run_options o;
    o.record_yields = true;
    auto r = run_program(text, o);
    code_cache_off = false;
    outcome out;
    out.end = r.end_text() + r.asm_errors;
    out.instructions = r.instructions;
    out.yields = r.yields;
    for (const std::string& n : names) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(num_bits(r.cell(n))));
        out.cells.push_back(buf);
    }
    return out;
}

// Both ways, every period; returns the decoded outcome at the last one.
outcome same_both_ways(const std::string& what, const std::string& decls, const std::string& body,
                       const std::vector<std::string>& names, const std::string& more = "") {
    outcome last;
    for (int period : {1, 2, 3, 4, 5, 7, 320, 100000}) {
        SCOPED_TRACE(what + ", period " + std::to_string(period));
        // The period is set first; the protected block catches a raise and
        // keeps its code and line.
        std::string b = "  bif 454(" + std::to_string(period) + ", old)\n  line 10\n  protect\n  line 20\n" + body +
                        "\n  line 80\n  jmp done\n  handler\n  line 85\n  bif 38(code)\n  bif 310(eline)\n"
                        "  endhandler\ndone: line 90\n";
        std::string text = main_program("num old, code, eline\n" + decls, b, more);
        outcome ref = run_once(text, names, false);
        outcome dec = run_once(text, names, true);
        EXPECT_EQ(ref.end, "program_exit(0)");
        EXPECT_EQ(dec.end, ref.end);
        EXPECT_EQ(dec.instructions, ref.instructions);
        EXPECT_EQ(dec.yields, ref.yields);
        EXPECT_EQ(dec.cells, ref.cells);
        last = dec;
    }
    return last;
}

std::string hex_cell(uint64_t bits) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "cell(0x%016llX)", static_cast<unsigned long long>(bits));
    return buf;
}

int32_t int_of(const std::string& bits) { return int32_t(uint32_t(std::stoull(bits, nullptr, 16))); }

std::string bounds_lit(int32_t lower, int32_t count) {
    std::string b;
    for (int32_t v : {lower, count})
        for (int k = 3; k >= 0; --k) b += char(uint32_t(v) >> (8 * k));
    return lit(b);
}

struct loop_case {
    const char* what;
    const char* decls;
    std::string body;
    std::vector<std::string> names;
};

// Fills a(1..40) with i * 3, a few of them doubles or near the top of
// the integer range, before the loop under test.
const char* const fill_decls = "num i, j, k, n, s, total, base, x\n numarr a(1 to 40)\n reserve e";
const std::string prefill =
    "  mov 40, n\nf: for j, 1, n, 1, g\n  mul j, 3, x\n  nelem1 a, j, e\n  mov x, e\n  next f\n"
    "g: nelem1 a, 17, e\n  mov 0.5, e\n  nelem1 a, 33, e\n  mov 2147483000, e\n";

std::vector<loop_case> cases() {
    const std::vector<std::string> cells = {"code", "eline", "i", "j", "k", "n", "s", "total", "base", "x"};
    auto c = [&](const char* what, const std::string& loop) {
        return loop_case{what, fill_decls, prefill + loop, cells};
    };
    std::vector<loop_case> v;
    // The three kinds of body: a literal stored, a frame cell stored (the
    // variable itself), a sum kept in a register and one that is not.
    v.push_back(c("store a literal", "l: for i, 1, 40, 1, o\n nelem1 a, i, e\n mov 7, e\n next l\n"
                                     "o: nelem1 a, 40, e\n add e, 0, x"));
    v.push_back(c("store the variable", "l: for i, 40, 1, -1, o\n nelem1 a, i, e\n mov i, e\n next l\n"
                                        "o: nelem1 a, 39, e\n add e, 0, x"));
    v.push_back(c("sum with a double and an overflow",
                  "l: for i, 1, 40, 1, o\n nelem1 a, i, e\n add total, e, total\n next l\no: nop"));
    v.push_back(c("sum into another cell", "mov 5, base\nl: for i, 2, 40, 3, o\n nelem1 a, i, e\n"
                                           " add base, e, total\n next l\no: nop"));
    v.push_back(c("constant subscript", "l: for i, 1, 30, 1, o\n nelem1 a, 9, e\n add total, e, total\n next l\n"
                                        "o: nop"));
    v.push_back(c("subscript in another cell", "mov 11, k\nl: for i, 1, 30, 1, o\n nelem1 a, k, e\n mov i, e\n next l\n"
                                               "o: nelem1 a, 11, e\n add e, 0, x"));
    // Subscripts at the bounds: the first and the last element, then one
    // past them, raised on the element instruction's line in the middle of
    // a run of turns.
    v.push_back(c("last element then past it", "l: for i, 30, 41, 1, o\n nelem1 a, i, e\n mov i, e\n next l\no: nop"));
    v.push_back(c("first element then below it",
                  "l: for i, 12, -5, -2, o\n nelem1 a, i, e\n add s, e, s\n next l\no: nop"));
    // The body writes what the NEXT took at its first run: the limit and
    // the step are copies, so the loop goes on as it began.
    v.push_back(c("the sum is the limit", "mov 20, k\nl: for i, 1, k, 1, o\n nelem1 a, i, e\n add k, e, k\n next l\n"
                                          "o: nop"));
    v.push_back(c("the sum is the step", "mov 1, s\nl: for i, 1, 40, s, o\n nelem1 a, i, e\n add s, e, s\n next l\n"
                                         "o: nop"));
    // The sum is the loop variable itself; the slot is the variable's cell.
    v.push_back(c("the sum is the variable", "l: for i, 1, 40, 1, o\n nelem1 a, i, e\n add i, e, i\n next l\no: nop"));
    v.push_back(c("the slot is the variable",
                  "l: for i, 1, 40, 1, o\n nelem1 a, i, ref[i]\n mov 9, ref[i]\n next l\no: nop"));
    v.push_back(c("the slot is the sum", "l: for i, 1, 40, 1, o\n nelem1 a, i, ref[total]\n"
                                         " add total, ref[total], total\n next l\no: nop"));
    // The variable leaves the range of the NEXT's integer fast path.
    v.push_back({"variable beyond the fast range", "num i, total, code2\n numarr b(16777200 to 16777240)\n reserve e",
                 "l: for i, 16777205, 16777235, 2, o\n nelem1 b, i, e\n mov i, e\n next l\n"
                 "o: nop\nm: for i, 16777210, 16777230, 1, p\n nelem1 b, i, e\n add total, e, total\n next m\np: nop",
                 {"code", "eline", "i", "total"}});
    // The variable leaves the fast range within a run of turns and goes
    // on to the top of the integer range and past it (a double).
    v.push_back(c("variable over the integers' top", "l: for i, 1, 2147483647, 8388608, o\n nelem1 a, 5, e\n"
                                                      " mov i, e\n next l\no: nelem1 a, 5, e\n add e, 0, x"));
    // Loops within loops (the outer NEXT takes the cache each time), and
    // the array made smaller between two passes of the same inner loop.
    v.push_back(c("nested, every k-th",
                  "l: for k, 2, 9, 1, o\n mul k, k, j\nm: for i, j, 40, k, p\n nelem1 a, i, e\n mov 0, e\n next m\n"
                  "p: next l\no: mov 0, total\nt: for i, 1, 40, 1, u\n nelem1 a, i, e\n add total, e, total\n next t\n"
                  "u: nop"));
    v.push_back(c("redim between passes", "mov 0, total\nl: for k, 1, 3, 1, o\nm: for i, 1, 12, 1, p\n nelem1 a, i, e\n"
                                          " add total, e, total\n next m\np: bif 80(a, " +
                                              bounds_lit(1, 10) + ")\n next l\no: nop"));
    return v;
}

TEST(LoopTurns, RunAsTheInstructionsOneByOne) {
    for (const loop_case& lc : cases()) same_both_ways(lc.what, lc.decls, lc.body, lc.names);
}

// The cases above do what they say: the raises are raised, on the line of
// the element instruction.
TEST(LoopTurns, TheBoundsCasesRaiseOnTheElementLine) {
    for (const loop_case& lc : cases()) {
        std::string what = lc.what;
        bool raises = what.find("past") != std::string::npos || what.find("below") != std::string::npos ||
                      what.find("redim") != std::string::npos;
        outcome o = run_once(main_program("num old, code, eline\n" + std::string(lc.decls),
                                          "  line 10\n  protect\n  line 20\n" + lc.body +
                                              "\n  line 80\n  jmp done\n  handler\n  line 85\n  bif 38(code)\n"
                                              "  bif 310(eline)\n  endhandler\ndone: line 90\n"),
                             lc.names, true);
        ASSERT_EQ(o.end, "program_exit(0)") << what;
        EXPECT_EQ(int_of(o.cells[0]) != 0, raises) << what << ": code " << int_of(o.cells[0]);
        if (raises) {
            EXPECT_EQ(int_of(o.cells[1]), 20) << what;
        }
    }
}

// A hand-made holder: a frame cell named as the array holder points at a
// header made of frame cells, whose elements lie over other frame cells:
// the third element (subscript 3, lower bound 1) over `target`. The store
// of the third turn then writes the target; the turns before and after
// must see exactly what the instructions one by one see.
struct stray {
    std::string program;
    std::map<std::string, vmaddr> at;  // every cell's address
};

// Cells lie in rising addresses in the order declared; the q cells are
// spares around the targets, for the turns before and after the one over
// a target (its element's neighbours are the cells 8 and 16 bytes off).
const char* const stray_decls =
    "num old, code, eline, c0, c1, c2, c3, c4, r4, r5, r6, q0, q1, i, q2, q3, n, q4, q5, q6, h, total\n"
    " numarr real(1 to 10)\n reserve e";

// The program, with `access` as the body's second instruction; `values`
// gives each preset cell its literal (every one distinct, so that the
// image and the frame lie where the probe found them).
std::string stray_program(const std::map<std::string, uint64_t>& values, const std::string& access, int period) {
    std::string b = "  bif 454(" + std::to_string(period) + ", old)\n";
    for (auto& [name, bits] : values) b += "  mov " + hex_cell(bits) + ", " + name + "\n";
    b += "  line 10\n  protect\n  line 20\nl: for i, 1, n, 1, out\n  nelem1 A:frame[h], i, e\n  " + access +
         "\n  next l\nout: line 30\n  jmp done\n  handler\n  line 85\n  bif 38(code)\n  bif 310(eline)\n"
         "  endhandler\ndone: nelem1 real, 4, e\n  add e, 0, r4\n  nelem1 real, 5, e\n  add e, 0, r5\n"
         "  nelem1 real, 6, e\n  add e, 0, r6\n";
    return main_program(stray_decls, b);
}

std::string with_stored(std::string access, uint64_t bits) {
    size_t p = access.find("STORED");
    if (p != std::string::npos) access.replace(p, 6, hex_cell(bits));
    return access;
}

const char* const preset[] = {"n", "h", "c0", "c1", "c2", "c3", "c4", "total"};

// Where the cells lie and the real array's header, from a run with
// placeholders in which the loop does not run (n = 0).
std::map<std::string, vmaddr> probe_cells(const std::string& access, vmaddr* real_header) {
    std::map<std::string, uint64_t> values;
    uint64_t k = 0x0101010101010101ull;
    for (const char* n : preset) values[n] = k++;
    values["n"] = int_bits(0);
    auto r = run_program(stray_program(values, with_stored(access, 0x0707070707070707ull), 320));
    EXPECT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors;
    std::map<std::string, vmaddr> at;
    for (const char* n : {"i", "n", "total", "h", "c0", "c1", "c2", "c3", "c4", "q0", "q6"}) at[n] = r.cell(n);
    *real_header = vm_rd32(r.cell("real"));
    return at;
}

void stray_case(const std::string& access, const std::string& target, uint64_t stored,
                const std::function<void(const outcome&)>& check) {
    SCOPED_TRACE(access + " over " + target);
    vmaddr real_header = 0;
    std::map<std::string, vmaddr> at = probe_cells(access, &real_header);
    // The five c cells in rising addresses, 8 bytes apart.
    std::vector<std::pair<vmaddr, std::string>> cs;
    for (const char* n : {"c0", "c1", "c2", "c3", "c4"}) cs.push_back({at[n], n});
    std::sort(cs.begin(), cs.end());
    for (size_t q = 1; q < cs.size(); q++) ASSERT_EQ(cs[q].first, cs[0].first + 8 * q);
    ASSERT_EQ(at["i"], at["q0"] + 16);
    ASSERT_EQ(at["n"], at["i"] + 24);
    ASSERT_EQ(at["h"], at["q6"] + 8);
    const vmaddr base = cs[0].first;
    const vmaddr arr = base + 4;  // dims: high word of cs[0]; count: of cs[2]; lower: low word of cs[3]
    // Element d lies at arr + 20 + 8 * dims + 8 * d; subscript 3 is d = 2.
    ASSERT_EQ((at[target] - base) % 8, 0u);
    const uint32_t dims = (at[target] - (arr + 20) - 16) / 8;
    std::map<std::string, uint64_t> values;
    values["n"] = int_bits(6);
    values["h"] = int_bits(int32_t(arr));
    values[cs[0].second] = uint64_t(dims) << 32 | 0x0BADF00Du;
    values[cs[1].second] = 0x1111111122222222ull;
    values[cs[2].second] = uint64_t(100) << 32 | 0x33333333u;
    values[cs[3].second] = 0x4444444400000001ull;  // lower bound 1
    values[cs[4].second] = 0x5555555566666666ull;
    values["total"] = int_bits(1000);
    const std::string a = with_stored(access, stored == 0 ? int_bits(int32_t(real_header)) : stored);
    std::vector<std::string> names = {"code", "eline", "i", "n", "total", "h", "r4", "r5", "r6", "q0", "q4", "q6"};
    for (int period : {1, 3, 4, 320}) {
        SCOPED_TRACE("period " + std::to_string(period));
        std::string text = stray_program(values, a, period);
        outcome ref = run_once(text, names, false);
        outcome dec = run_once(text, names, true);
        ASSERT_EQ(ref.end, "program_exit(0)");
        EXPECT_EQ(dec.end, ref.end);
        EXPECT_EQ(dec.instructions, ref.instructions);
        EXPECT_EQ(dec.yields, ref.yields);
        EXPECT_EQ(dec.cells, ref.cells);
        if (!::testing::Test::HasFailure()) check(dec);
    }
}

TEST(LoopTurns, AnElementOverAFrameCellIsSeenAtOnce) {
    // cells: code eline i n total h r4 r5 r6 q0 q4 q6
    auto num = [](const outcome& o, int k) { return int_of(o.cells[k]); };
    // Over the variable: the store of the third turn sets it to 100 and
    // the NEXT that follows ends the loop; the first two wrote the spares.
    stray_case("mov STORED, e", "i", int_bits(100), [&](const outcome& o) {
        EXPECT_EQ(num(o, 2), 101);
        EXPECT_EQ(num(o, 9), 100);
    });
    // Over the limit's cell: the NEXT keeps the copy it took, six turns,
    // the last three over the spares above the limit.
    stray_case("mov STORED, e", "n", int_bits(100), [&](const outcome& o) {
        EXPECT_EQ(num(o, 2), 7);
        EXPECT_EQ(num(o, 3), 100);
        EXPECT_EQ(num(o, 10), 100);
        EXPECT_EQ(num(o, 11), 100);
    });
    // Over the holder: from the fourth turn on the elements are the real
    // array's, which gets the value stored (its header's address).
    stray_case("mov STORED, e", "h", 0, [&](const outcome& o) {
        EXPECT_EQ(num(o, 0), 0);
        EXPECT_EQ(num(o, 2), 7);
        EXPECT_EQ(o.cells[6], o.cells[5]);
        EXPECT_EQ(o.cells[8], o.cells[5]);
    });
    // A sum whose third element is the variable's cell (3; the others are
    // the spares and the limit), then the sum's own cell.
    stray_case("add total, e, total", "i", 0, [&](const outcome& o) {
        EXPECT_EQ(num(o, 2), 7);
        EXPECT_EQ(num(o, 4), 1000 + 3 + 6);
    });
    stray_case("add total, e, total", "total", 0, [&](const outcome& o) { EXPECT_EQ(num(o, 2), 7); });
}

// The element's slot put three bytes below a cell that the turn keeps in
// a register: its store writes the slot address's top byte over the
// cell's lowest byte at every turn. Over the variable, with a step of
// 257, each turn takes a little back; over a sum, the total loses its
// low byte before each addition.
TEST(LoopTurns, ASlotOverACellKeptInARegisterIsSeen) {
    const std::string decls = "num spare, i, spare2, total, n\n numarr big(0 to 4200)\n reserve e";
    // Where i and total lie in the frame (same_both_ways declares three
    // cells first).
    auto probe = run_program(main_program("num old, code, eline\n" + decls, "nop"));
    ASSERT_EQ(probe.end_text(), "program_exit(0)") << probe.asm_errors;
    const uint32_t off_i = probe.symbols.at("main.i").value, off_total = probe.symbols.at("main.total").value;
    const std::string below_i = "ref[" + std::to_string(off_i + 3) + "]";
    const std::string below_total = "ref[" + std::to_string(off_total + 3) + "]";
    const std::vector<std::string> names = {"code", "eline", "i", "total", "n"};
    outcome o = same_both_ways("over the variable", decls,
                               "l: for i, 5, 4100, 257, o\n nelem1 big, i, " + below_i + "\n mov 3, " + below_i +
                                   "\n next l\no: nop",
                               names);
    EXPECT_NE(int_of(o.cells[2]), 5 + 16 * 257);  // where it would end untouched
    same_both_ways("over the sum", decls,
                       "f: for i, 0, 4200, 1, g\n nelem1 big, i, e\n mov 1, e\n next f\n"
                       "g: mov 1000, total\nl: for i, 0, 4000, 1, o\n nelem1 big, i, " + below_total +
                           "\n add total, " + below_total + ", total\n next l\no: nop",
                       names);
}

// A loop of turns run by the nested loop (event handling) and by a
// burst, then by the main loop: the NEXT's record is linked in the first
// of them and serves all. bif 500 enters the nested loop (or runs a
// burst), bif 501 sets main mode again.
TEST(LoopTurns, NestedLoopsAndBurstsRunThemToo) {
    auto nested = [] {
        vm.main_mode = false;
        run_nested_until_main_mode();
    };
    auto leave = [] { vm.main_mode = true; };
    auto burst = [] { run_burst(); };
    const std::string text = main_program(
        "num r, i, total, s\n numarr a(1 to 3000)\n reserve e",
        "f: for i, 1, 3000, 1, g\n nelem1 a, i, e\n mov i, e\n next f\n"
        "g: for r, 1, 3, 1, o\n bytes 0x9C, 0xF4\n"
        "l: for i, 1, 3000, 1, m\n nelem1 a, i, e\n add total, e, total\n next l\n"
        "m: bytes 0x9C, 0xF5\n next g\n"
        "o: mov total, s");
    for (bool use_burst : {false, true}) {
        SCOPED_TRACE(use_burst ? "burst" : "nested");
        outcome both[2];
        for (bool decoded : {false, true}) {
            code_cache_off = !decoded;
            run_options o;
            o.record_yields = true;
            o.bifs = {{500, use_burst ? +burst : +nested}, {501, +leave}};
            auto r = run_program(text, o);
            code_cache_off = false;
            both[decoded] = {r.end_text() + r.asm_errors, r.instructions, r.yields, {}};
            if (r.end_text() == "program_exit(0)") {
                both[decoded].cells.push_back(std::to_string(r.num("total")));
                both[decoded].cells.push_back(std::to_string(r.num("i")));
            }
        }
        EXPECT_EQ(both[0].end, "program_exit(0)");
        EXPECT_EQ(both[1].end, both[0].end);
        EXPECT_EQ(both[1].instructions, both[0].instructions);
        EXPECT_EQ(both[1].yields, both[0].yields);
        EXPECT_EQ(both[1].cells, both[0].cells);
        EXPECT_EQ(both[1].cells, (std::vector<std::string>{std::to_string(3 * 3000 * 3001 / 2), "3001"}));
    }
}

}  // namespace
