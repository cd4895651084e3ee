// Carried results: an arithmetic record that stores a number into a frame
// cell hands it in a register to the next record when that one reads the
// cell (vm/code_cache.h). Each chain below runs decoded and undecoded over
// a table of operand values (integer overflow edges, doubles, mixed,
// results the store rule turns into integer 0, raises in the first and in
// the second instruction), with yield points at every position of the
// chain and a pump that writes the carried cell at every yield point: a
// successor that used the register after a yield point would miss that
// write. The cells' bits, the raised code, the instruction count and the
// yield counts must be the stream's.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "harness.h"
#include "vm/code_cache.h"
#include "vm/routines.h"
#include "vm/state.h"
#include "vm/values/number.h"

namespace {

// Each chain writes t (the carried cell) first; `second:` labels the
// instruction that reads it.
struct chain {
    const char* what;
    const char* code;
};
const chain chains[] = {
    {"mul, add, DIVIDE by a literal (the integer loop's turn)",
     "mul a, b, t\nsecond: add s, t, t\n bif 32(t, 1000003, q, s)\n bif 32(s, 7, q, r)\n mul r, b, u\n"},
    {"add, then a comparison with a branch", "add a, b, t\nsecond: gt t, b\n bclr no\n mov 1, c\nno: nop\n"},
    {"sub, then mul with both operands the carried cell", "sub a, b, t\nsecond: mul t, t, u\n"},
    {"mul, then div by the carried cell and by b", "mul a, b, t\nsecond: div b, t, u\n div t, b, s\n"},
    {"three adds, the result the carried cell", "add a, b, t\nsecond: add t, a, t\n add t, t, t\n sub b, t, u\n"},
    {"a literal and the carried cell, then a double literal",
     "mul 2.5, a, t\nsecond: sub t, 1, t\n add 0.25, t, u\n ge u, 1.5\n bset no\n mov 1, c\nno: nop\n"},
    {"EXP, then add", "bif 67(b, t)\nsecond: add t, 1, u\n"},
    {"DIVIDE by a frame cell, then the remainder", "bif 32(a, b, q, t)\nsecond: mul t, a, u\n eq t, q\n"},
    {"add, then MOVE and INT of the carried cell", "add a, b, t\nsecond: mov t, u\n bif 3(t, s)\n"},
    {"mul, INT, add (the random loop's turn)", "mul a, b, t\nsecond: bif 3(t, t)\n add s, t, t\n bif 32(t, 1000003, q, s)\n"},
};

// a, b: integer overflow edges, the product rule's edge, doubles, mixed,
// a sum and a product the store rule makes integer 0, a product that
// overflows (1002 in the first instruction or the second), a division by
// zero, a product whose INT is no integer.
const std::pair<const char*, const char*> values[] = {
    {"7", "3"},          {"2147483647", "1"},   {"-2147483648", "-1"}, {"46340", "46341"}, {"-46341", "46340"},
    {"1.5", "-2.25"},    {"-8", "0.5"},         {"0.5", "-0.5"},       {"1e-300", "1e-10"}, {"1e300", "1e10"},
    {"3", "0"},          {"-2147483648", "7"},  {"1e200", "-1e200"},    {"1e15", "3.5"},
};

struct outcome {
    std::string end;
    uint32_t instructions = 0;
    std::vector<uint32_t> yields;
    std::vector<std::string> cells;
};

// The pump writes this into t at every yield point (main frame - offset).
uint32_t t_offset = 0;
int32_t pumps = 0;
void scribble() {
    if (t_offset != 0) vm_wr64(vm.main_frame - t_offset, int_bits(1000 + pumps++));
}

outcome run_case(const std::string& text, bool decoded, bool scribbling) {
    code_cache_off = !decoded;
    pumps = 0;
    run_options o;
    o.record_yields = true;
    o.pump = scribbling ? scribble : nullptr;
    auto r = run_program(text, o);
    code_cache_off = false;
    outcome out;
    out.end = r.end_text() + r.asm_errors;
    out.instructions = r.instructions;
    out.yields = r.yields;
    for (const char* n : {"code", "s", "t", "u", "q", "r", "c"}) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%s=%016llx", n, static_cast<unsigned long long>(num_bits(r.cell(n))));
        out.cells.push_back(buf);
    }
    return out;
}

std::string program(const chain& ch, const std::string& a, const std::string& b, int period) {
    std::string body = " bif 454(" + std::to_string(period) + ", k)\n mov " + a + ", a\n mov " + b +
                       ", b\n mov 5, s\n" + ch.code;
    return protected_main("num k, a, b, s, t, u, q, r, c", body);
}

// The record at the chain's `second:` label, in the last decoded run.
const dop* second_record(const std::string& text) {
    code_cache_off = false;
    run_result r = run_program(text);
    const asm_symbol& s = r.symbols.at("main.second");
    return code_lookup(routine_field(s.routine, rr_code_base) + s.value, s.routine);
}

TEST(CarriedResults, ChainsMatchTheStreamWithYieldPointsAnywhere) {
    for (const chain& ch : chains) {
        // The chain's second instruction really has a carried entry.
        const dop* d = second_record(program(ch, "7", "3", 320));
        EXPECT_NE(d->carry_in, d->label) << ch.what;
        EXPECT_NE(d->carry_in_double, d->label) << ch.what;
        for (const auto& [a, b] : values) {
            for (int period : {320, 1, 2, 3, 4, 5}) {
                std::string text = program(ch, a, b, period);
                run_result probe = run_program(text);
                t_offset = probe.symbols.at("main.t").value;
                for (bool scribbling : {false, true}) {
                    SCOPED_TRACE(std::string(ch.what) + ", a=" + a + ", b=" + b + ", period " +
                                 std::to_string(period) + (scribbling ? ", t written at yield points" : ""));
                    outcome plain = run_case(text, false, scribbling);
                    outcome dec = run_case(text, true, scribbling);
                    ASSERT_EQ(plain.end, "program_exit(0)") << text;
                    EXPECT_EQ(dec.end, plain.end);
                    EXPECT_EQ(dec.instructions, plain.instructions);
                    EXPECT_EQ(dec.yields, plain.yields);
                    EXPECT_EQ(dec.cells, plain.cells);
                }
                t_offset = 0;
            }
        }
    }
}

// Operands by their raw bits, written by the pump before the instruction
// runs: the tag is the high word alone (all ones: an integer), so the
// doubles whose high word is one below it (NaNs), infinities, zeros of
// both signs and a subnormal must take the double path, and the integers
// 0 and -1 the integer one, in every arithmetic handler, the value bifs
// and a carried successor, exactly as the stream does.
uint32_t a_offset = 0, b_offset = 0;
uint64_t a_bits = 0, b_bits = 0;
void write_operands() {
    if (pumps++ == 0) {
        vm_wr64(vm.main_frame - a_offset, a_bits);
        vm_wr64(vm.main_frame - b_offset, b_bits);
    }
}

TEST(CarriedResults, OperandTagsAtTheirEdgesMatchTheStream) {
    const char* ops[] = {
        "add a, b, t\n",           "sub a, b, t\n",         "mul a, b, t\n",         "div a, b, t\n",
        "div a, 1000, t\n",        "mul 2.5, a, t\n",       "sub 0, a, t\n",         "bif 65(a, t)\n",
        "bif 71(a, t)\n",          "bif 3(a, t)\n",         "mul a, b, t\n add t, a, u\n",
        "add a, 1, t\n div t, b, u\n bif 67(t, u)\n",
    };
    const uint64_t edges[] = {
        int_bits(0),           int_bits(-1),          int_bits(7),           0xFFFFFFFEFFFFFFFFull,
        0xFFFFFFFE00000000ull, 0xFFF0000000000000ull, 0x7FF0000000000000ull, 0x7FF8000000000000ull,
        0x8000000000000000ull, 0x0000000000000000ull, 0x0000000000000001ull, 0x3FF8000000000000ull,
    };
    const uint64_t partners[] = {int_bits(3), 0x3FF8000000000000ull, 0xFFFFFFFEFFFFFFFFull, int_bits(0)};
    for (const char* op : ops) {
        std::string text = protected_main("num k, a, b, s, t, u, q, r, c",
                                          std::string(" bif 454(1, k)\n nop\n nop\n") + op);
        run_result probe = run_program(text);
        a_offset = probe.symbols.at("main.a").value;
        b_offset = probe.symbols.at("main.b").value;
        for (uint64_t a : edges) {
            for (uint64_t b : partners) {
                a_bits = a;
                b_bits = b;
                char what[96];
                std::snprintf(what, sizeof what, "a=%016llx b=%016llx", static_cast<unsigned long long>(a),
                              static_cast<unsigned long long>(b));
                SCOPED_TRACE(std::string(op) + what);
                code_cache_off = true;
                pumps = 0;
                run_options o;
                o.record_yields = true;
                o.pump = write_operands;
                auto plain = run_program(text, o);
                code_cache_off = false;
                pumps = 0;
                auto dec = run_program(text, o);
                ASSERT_EQ(plain.asm_errors, "");
                EXPECT_EQ(dec.end_text(), plain.end_text());
                EXPECT_EQ(dec.instructions, plain.instructions);
                EXPECT_EQ(dec.yields, plain.yields);
                for (const char* n : {"code", "t", "u"})
                    EXPECT_EQ(num_bits(dec.cell(n)), num_bits(plain.cell(n))) << n;
                // The operands were the pump's, written before the instruction ran.
                if (std::string(op) == "add a, b, t\n" && a == int_bits(7) && b == int_bits(3)) {
                    EXPECT_EQ(num_bits(dec.cell("t")), int_bits(10));
                }
            }
        }
    }
}

// A raise in the second instruction leaves what that instruction alone
// leaves: the first one's result stored, the counter without the raising
// instruction, the handler reached.
TEST(CarriedResults, ARaiseInTheSecondInstructionIsItsOwn) {
    const struct {
        const char* code;
        int32_t raised;
    } cases[] = {
        {"mul a, b, t\n div 1, t, u\n", 3001},      // t = 0: division by zero
        {"add a, b, t\n mul t, 1e300, u\n", 1002},  // t = 1e300 * 1e300 overflows
    };
    const char* values_of[][2] = {{"0", "0"}, {"1e300", "0"}};
    for (size_t i = 0; i < 2; i++) {
        std::string text = program({"raise", cases[i].code}, values_of[i][0], values_of[i][1], 320);
        outcome plain = run_case(text, false, false);
        outcome dec = run_case(text, true, false);
        ASSERT_EQ(plain.end, "program_exit(0)");
        EXPECT_EQ(dec.end, plain.end);
        EXPECT_EQ(dec.instructions, plain.instructions);
        EXPECT_EQ(dec.cells, plain.cells);
        auto r = run_program(text);
        EXPECT_EQ(r.num("code"), cases[i].raised) << cases[i].code;
        EXPECT_EQ(r.num("u"), 0) << "the raising instruction stored nothing";
    }
}

// A jump to the second instruction runs it alone, from the cell: first
// with t set by a MOVE the jump skips past, then falling in from the
// first instruction.
TEST(CarriedResults, AJumpIntoTheMiddleRunsTheSecondAlone) {
    std::string text = main_program("num a, t, u, k, sum",
                                    "mov 3, a\n mov 11, t\n jmp second\n"
                                    "again: mul a, a, t\n"
                                    "second: add t, a, u\n"
                                    " add sum, u, sum\n add k, 1, k\n eq k, 2\n bclr again\n");
    for (bool decoded : {false, true}) {
        code_cache_off = !decoded;
        auto r = run_program(text);
        code_cache_off = false;
        ASSERT_EQ(r.end_text(), "program_exit(0)");
        EXPECT_EQ(r.num("sum"), (11 + 3) + (9 + 3)) << (decoded ? "decoded" : "undecoded");
    }
}

// Integer division, its result the carried cell: an exact quotient is an
// integer, any other a double (also the smallest integer by -1), as the
// stream has it.
TEST(CarriedResults, IntegerQuotientsMatchTheStream) {
    const char* pairs[][2] = {
        {"6", "3"},           {"7", "3"},           {"-7", "2"},           {"-6", "3"},
        {"0", "-5"},          {"1", "3"},           {"-2147483648", "1"},  {"-2147483648", "-1"},
        {"-2147483648", "2"}, {"2147483647", "-2147483648"}, {"-2147483648", "-2147483648"},
        {"2147483647", "2147483647"}, {"-2147483647", "2147483647"}, {"1000000", "1000"},
        {"999999", "1000"},   {"2147483646", "46341"}, {"2147395600", "46340"}, {"1073741824", "-2"},
    };
    for (const auto& p : pairs) {
        std::string text = main_program("num a, b, u, v", std::string("mov ") + p[0] + ", a\n mov " + p[1] +
                                                              ", b\n div a, b, u\n div a, -1, v\n");
        uint64_t got[2][2];
        for (bool decoded : {false, true}) {
            code_cache_off = !decoded;
            auto r = run_program(text);
            code_cache_off = false;
            ASSERT_EQ(r.end_text(), "program_exit(0)");
            got[decoded][0] = num_bits(r.cell("u"));
            got[decoded][1] = num_bits(r.cell("v"));
        }
        EXPECT_EQ(got[1][0], got[0][0]) << p[0] << " / " << p[1];
        EXPECT_EQ(got[1][1], got[0][1]) << p[0] << " / -1";
        int64_t a = std::stoll(p[0]), b = std::stoll(p[1]);
        EXPECT_EQ(bits_is_int(got[0][0]), a % b == 0 && a / b <= INT32_MAX) << p[0] << " / " << p[1];
    }
}

// DIVIDE by a literal that the reciprocal does not serve (1, -3, a
// double), and by literals whose cells the program then writes (a
// literal as a destination, which only a damaged image has): every
// quotient and remainder is the stream's, whatever the cell holds when
// the instruction runs, the integer 2 included.
TEST(CarriedResults, DivideByALiteralFollowsItsCell) {
    const struct {
        const char* divisor;
        const char* written;  // what the literal's cell holds for the second turn
    } cases[] = {{"1", "2"}, {"-3", "-3"}, {"2.5", "2"}, {"5", "7"}, {"5", "2"}, {"1000003", "0.5"}};
    for (const auto& c : cases) {
        // Number descriptor 40 is the literal; #40 names that entry itself.
        std::string text = main_program("num x, q, r, k, q1, r1",
                                        std::string("mov -17, x\nturn: bif 32(x, #40, q, r)\n eq k, 0\n bclr done\n"
                                                    " mov q, q1\n mov r, r1\n mov ") +
                                            c.written + ", #40\n mov 9, k\n jmp turn\ndone: nop\n",
                                        std::string("ndesc 40, ") + c.divisor);
        std::vector<uint64_t> got[2];
        for (bool decoded : {false, true}) {
            code_cache_off = !decoded;
            auto r = run_program(text);
            code_cache_off = false;
            ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors;
            for (const char* n : {"q", "r", "q1", "r1"}) got[decoded].push_back(num_bits(r.cell(n)));
        }
        EXPECT_EQ(got[1], got[0]) << "by " << c.divisor << ", then " << c.written;
        if (std::string(c.divisor) == "1") {
            // -17 by 1, then by the 2 written into the literal's cell.
            EXPECT_EQ(got[0][2], int_bits(-17));
            EXPECT_EQ(got[0][0], int_bits(-9));
            EXPECT_EQ(got[0][1], int_bits(1));
        }
    }
}

}  // namespace
