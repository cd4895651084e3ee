// Every operand form the loop keeps (the lists of vm/code_cache.h) and the
// general form of each, run decoded and undecoded: the same cells, the
// same instruction count, and the decoded run really took that form's
// handler. Operands are placed by the form's letters: f a frame cell of
// the routine, x a literal, r a reference parameter, g a cell of the main
// program's unit frame (an accessor kind no form covers).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "vm/code_cache.h"
#include "vm/routines.h"
#include "vm/values/number.h"
#include "vm/values/string.h"

namespace {

struct family {
    const char* name;  // the loop handler family (code_cache.h)
    const char* const* forms;
    int count;
};

std::vector<family> families() {
    std::vector<family> v;
#define STREAM
#define ONE(x)
#define FAST(x)
#define SAME(x)
#define FORMS(x, list) v.push_back({#x, dop_forms_##list, DOP_FORMS_COUNT(list)});
#define OP(byte, mnemonic, shape, handler, decoded) decoded
#define DOP_BIF(kind, decoded) decoded
#include "vm/opcodes.def"
    DOP_BIF_FASTS(DOP_BIF)
#undef DOP_BIF
#undef OP
#undef FORMS
#undef SAME
#undef FAST
#undef ONE
#undef STREAM
    return v;
}

// Operand i in the form letter l: numbers, or the element opcodes' array
// holders (`arrays` names the frame's, the parameter's and the unit's).
std::string operand(char l, int i, const std::string& literal) {
    switch (l) {
    case 'f': return "f" + std::to_string(i);
    case 'x': return literal;
    case 'r': return "r" + std::to_string(i);
    default: return "unit[main.g" + std::to_string(i) + "]";
    }
}
std::string holder(char l, bool strings) {
    std::string p = strings ? "s" : "";
    switch (l) {
    case 'f': return p + "fa";
    case 'r': return p + "ra";
    default: return "unit[main." + p + "ma]";
    }
}

// The instruction of family `f` in `form`, and what runs after it to show
// its effect. The general form places every operand in the unit frame.
std::string probe(const std::string& f, const std::string& form, const std::string& a, const std::string& b) {
    std::string letters = form == "g" ? "ggg" : form;
    auto op = [&](int i) { return operand(letters[i], i, i == 0 ? a : b); };
    if (f == "nelem1" || f == "selem1") {
        bool s = f == "selem1";
        std::string h = holder(letters[0], s);
        std::string sub = operand(letters[1], 1, "2");
        if (s) return "probe: selem1 " + h + ", " + sub + ", e\n  smov e, sf\n  smov \"new\", e\n";
        return "probe: nelem1 " + h + ", " + sub + ", e\n  mov e, f3\n  mov 99, e\n";
    }
    if (f == "eq" || f == "gt" || f == "ge")
        return "probe: " + f + " " + op(0) + ", " + op(1) + "\n  bclr no\n  mov 1, unit[main.c]\nno: nop\n";
    if (f == "mov") return "probe: mov " + op(0) + ", " + op(1) + "\n";
    if (f == "bif_value") return "probe: bif 67(" + op(0) + ", " + op(1) + ")\n";
    if (f == "bif_int") return "probe: bif 3(" + op(0) + ", " + op(1) + ")\n";
    if (f == "bif_divide") {
        std::string outs = form == "g" ? "unit[main.g2], unit[main.g3]" : "f2, f3";
        return "probe: bif 32(" + op(0) + ", " + op(1) + ", " + outs + ")\n";
    }
    return "probe: " + f + " " + op(0) + ", " + op(1) + ", " + op(2) + "\n";
}

std::string program(const std::string& f, const std::string& form, const std::string& a, const std::string& b) {
    bool element = f == "nelem1" || f == "selem1";
    std::string vb = element ? "2" : b;
    std::string fill;
    for (const char* h : {"fa", "ra", "unit[main.ma]"})
        for (int k = 1; k <= 3; k++)
            fill += "  nelem1 " + std::string(h) + ", " + std::to_string(k) + ", e\n  mov " + std::to_string(11 * k) +
                    ", e\n";
    for (const char* h : {"sfa", "sra", "unit[main.sma]"})
        for (int k = 1; k <= 3; k++)
            fill += "  selem1 " + std::string(h) + ", " + std::to_string(k) + ", e\n  smov \"s" + std::to_string(k) +
                    "\", e\n";
    return main_program(
        "num m0, m1, m2, g0, g1, g2, g3, out0, out1, out2, out3, c\n numarr ma(1 to 3)\n strarr sma(1 to 3)\n str sout",
        "mov " + a + ", m0\n mov " + vb + ", m1\n mov " + a + ", g0\n mov " + vb + ", g1\n call work(m0, m1, m2, ma, sma)",
        "routine work\n  prologue\n    num f0, f1, f2, f3\n    str sf\n    numarr fa(1 to 3)\n    strarr sfa(1 to 3)\n"
        "    ref num r0\n    ref num r1\n    ref num r2\n    ref numarr ra\n    ref strarr sra\n    reserve e\n"
        "  endprologue\n  mov " + a + ", f0\n  mov " + vb + ", f1\n" + fill + probe(f, form, a, vb) +
        "  mov f0, unit[main.out0]\n  mov f1, unit[main.out1]\n  mov f2, unit[main.out2]\n"
        "  mov f3, unit[main.out3]\n  smov sf, unit[main.sout]\n"
        "  nelem1 fa, 2, e\n  mov e, unit[main.g3]\n  selem1 sfa, 2, e\n  smov e, unit[main.sout]\n  leave\n");
}

struct outcome {
    std::string end;
    uint32_t instructions = 0;
    std::vector<std::string> cells;
    std::string handler;  // the decoded record at the probe
};

outcome run(const std::string& text, bool decoded) {
    code_cache_off = !decoded;
    run_result r = run_program(text);
    code_cache_off = false;
    outcome o;
    o.end = r.end_text();
    o.instructions = r.instructions;
    for (const char* n : {"m0", "m1", "m2", "g0", "g1", "g2", "g3", "out0", "out1", "out2", "out3", "c"}) {
        char buf[24];
        std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(num_bits(r.cell(n))));
        o.cells.push_back(std::string(n) + "=" + buf);
    }
    for (int k = 0; k < 3; k++) {
        vmaddr arr = vm_rd32(r.cell("ma"));
        o.cells.push_back("ma=" + std::to_string(num_bits(arr + 28 + 8 * vmaddr(k))));
    }
    o.cells.push_back("sout=" + r.str("sout"));
    if (decoded && r.symbols.count("work.probe")) {
        const asm_symbol& s = r.symbols.at("work.probe");
        dop* d = code_lookup(routine_field(s.routine, rr_code_base) + s.value, s.routine);
        o.handler = dop_handler_names[d->handler];
    }
    return o;
}

TEST(DecodedForms, EveryKeptFormRunsAsTheHandlerOnTheStream) {
    const std::pair<const char*, const char*> values[] = {{"7", "3"}, {"7.5", "-2.25"}, {"-8", "0.5"}};
    for (const family& f : families()) {
        for (int k = 0; k < f.count; k++) {
            std::string form = f.forms[k];
            for (const auto& [a, b] : values) {
                std::string what = std::string(f.name) + "_" + form + " (" + a + ", " + b + ")";
                std::string text = program(f.name, form, a, b);
                outcome ref = run(text, false);
                outcome dec = run(text, true);
                ASSERT_EQ(ref.end, "program_exit(0)") << what << "\n" << text;
                EXPECT_EQ(dec.end, ref.end) << what;
                EXPECT_EQ(dec.instructions, ref.instructions) << what;
                EXPECT_EQ(dec.cells, ref.cells) << what;
                EXPECT_EQ(dec.handler, std::string(f.name) + "_" + form) << what;
            }
        }
    }
}

}  // namespace
