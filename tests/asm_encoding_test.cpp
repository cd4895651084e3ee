// What the assembler writes: stream numbers, branch forms, bif calls,
// extended operands, prologues and frame layout, header and literals. Where
// the run-time has a reader for a form, the bytes are also read back with
// it, so assembler and interpreter agree on the encodings.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "asm_support.h"
#include "vm/memory.h"
#include "vm/operands.h"
#include "vm/state.h"

namespace {

using bcode::rd16;
using bcode::rd32;

class AsmEncoding : public ::testing::Test {
protected:
    void SetUp() override { vm_memory_reset(); }
    // The bytes placed in VM memory; returns their address.
    vmaddr place(const std::vector<uint8_t>& b) {
        vmaddr a = block_alloc(uint32_t(b.size() + 8));
        vm_write_bytes(a, b.data(), uint32_t(b.size()));
        return a;
    }
};

// Code after the 4-byte empty prologue.
std::vector<uint8_t> body_bytes(const std::string& body) {
    auto img = asm_ok(one_routine(body));
    auto code = code_of(img, 0);
    EXPECT_EQ(std::vector<uint8_t>(code.begin(), code.begin() + 4), (std::vector<uint8_t>{18, 0, 0, 34}));
    return std::vector<uint8_t>(code.begin() + 4, code.end());
}

struct encoding_case {
    const char* body;
    std::vector<uint8_t> bytes;
};

TEST_F(AsmEncoding, InstructionForms) {
    const encoding_case cases[] = {
        // Branch offsets relative to the byte after the offset.
        {"jmp +0", {0x84, 0x40}},
        {"jmp -64", {0x84, 0x00}},
        {"jmp +63", {0x84, 0x7F}},
        {"jmp +64", {0x84, 0xA0, 0x40}},
        {"jmp -65", {0x84, 0x9F, 0xBF}},
        {"jmp.2 -1", {0x84, 0x9F, 0xFF}},
        {"jmp.3 -2097152", {0x84, 0xC0, 0x00, 0x00}},
        {"jmp +8192", {0x84, 0xE0, 0x20, 0x00}},
        {"bset.3 +0", {0x80, 0xE0, 0x00, 0x00}},
        // Labels: the shortest form that reaches, forced widths on request.
        {"jmp next\nnext: nop", {0x84, 0x40, 0x98}},
        {"top: nop\n bclr top", {0x98, 0x82, 0x3D}},
        {"jmp.2 next\nnext: nop", {0x84, 0xA0, 0x00, 0x98}},
        {"gosub sub\n return\nsub: hcall sub\n hret", {0x8C, 0x41, 0x8E, 0x9E, 0x3E, 0xA0}},
        // Bif numbers: 0x94 below 256, 0x9C with n - 256 from 256.
        {"bif 300", {0x9C, 0x2C}},
        {"bif2 44", {0x9C, 0x2C}},
        {"bif 255", {0x94, 0xFF}},
        {"bif 256", {0x9C, 0x00}},
        {"bif 98()", {0x94, 0x62}},
        // END with and without its operand; literal 0 is number entry 1.
        {"end", {0x96}},
        {"end 0", {0x96, 0x01}},
        // Computed branch: base, count, entries relative to their own end.
        {"on 1, 1, a, b\na: nop\nb: nop", {0x86, 0x01, 0x01, 0x02, 0x41, 0x41, 0x98, 0x98}},
        {"on.2 1, 1, a\na: nop", {0x86, 0x01, 0x01, 0x01, 0xA0, 0x00, 0x98}},
        {"on 1, 0", {0x86, 0x01, 0x00, 0x00}},
        // Raw bytes anywhere.
        {"bytes 0x81, 7, \"ab\"\n nop2", {0x81, 0x07, 'a', 'b', 0xFE}},
    };
    for (const auto& c : cases) EXPECT_EQ(body_bytes(c.body), c.bytes) << c.body;
}

TEST_F(AsmEncoding, RunTimeReadsTheSameBranchOffsets) {
    // The edge cases of the stream encodings, read with the interpreter's readers.
    const std::pair<std::vector<uint8_t>, int32_t> offsets[] = {
        {{0x40}, 0}, {{0x00}, -64}, {{0x9F, 0xFF}, -1}, {{0xC0, 0x00, 0x00}, -2097152},
        {{0x7F}, 63}, {{0xA0, 0x40}, 64}, {{0xFF, 0xFF, 0xFF}, 2097151},
    };
    for (const auto& [bytes, value] : offsets) {
        vm.ip = place(bytes);
        vmaddr start = vm.ip;
        EXPECT_EQ(read_signed(), value);
        EXPECT_EQ(vm.ip - start, bytes.size());
        // The assembler writes exactly these bytes for a raw offset of that width.
        std::string body = "jmp." + std::to_string(bytes.size()) + " " + (value < 0 ? "" : "+") + std::to_string(value);
        auto code = body_bytes(body);
        EXPECT_EQ(std::vector<uint8_t>(code.begin() + 1, code.end()), bytes) << body;
    }
    for (uint32_t v : {0u, 127u, 128u, 0x3FFFu, 0x4000u, 0x3FFFFFu}) {
        std::vector<uint8_t> b;
        bcode::put_unsigned(b, v, bcode::unsigned_width(v));
        vm.ip = place(b);
        EXPECT_EQ(read_unsigned(), v);
    }
}

TEST_F(AsmEncoding, ExtendedOperandBehindAnEscapeEntry) {
    // 200 distinct literals fill the number table past entry 191: entries
    // 128 ... 191 become escapes and later operands take two bytes.
    std::string body;
    for (int i = 1; i <= 200; i++) body += "mov " + std::to_string(1000 + i) + ", x\n";
    auto img = asm_ok(one_routine(body, "num x"));
    for (uint32_t e = 128; e < 192; e++) EXPECT_EQ(desc_of(img, 0, 0, e) & 0xFFFF, 64u) << e;
    // Literal k (1-based) takes entry k for k = 1, then x takes entry 2.
    auto code = code_of(img, 0, 14 + 4);
    // mov 1127 (entry 127) is the 126th instruction; 3 bytes each so far.
    EXPECT_EQ(std::vector<uint8_t>(code.begin() + 125 * 3, code.begin() + 126 * 3),
              (std::vector<uint8_t>{0xC0, 0x7F, 0x02}));
    // The next literal takes entry 192: the medium form of 192 - 64.
    EXPECT_EQ(std::vector<uint8_t>(code.begin() + 126 * 3, code.begin() + 126 * 3 + 4),
              (std::vector<uint8_t>{0xC0, 0x80, 0x80, 0x02}));
    EXPECT_EQ(desc_of(img, 0, 0, 192), 32u | (8u * 126) << 16);

    // The interpreter's reader follows the escape to entry 192.
    uint32_t base = record_of(img, 0) + 4;
    uint32_t table_off = img16(img, base);
    std::vector<uint8_t> table(img.begin() + base + table_off, img.begin() + base + table_off + 4 * 200);
    vmaddr t = place(table);
    vm.ip = place({0x80, 0x80, 0x02});
    EXPECT_EQ(operand_descriptor(t), t + 4 * 192);
    EXPECT_EQ(rd16(table.data() + 4 * 192), 32);
    EXPECT_EQ(vm_rd8(vm.ip), 0x02);
}

TEST_F(AsmEncoding, PrologueItems) {
    // Declarations, then the prologue bytes they give (code offset 14 on).
    const encoding_case cases[] = {
        {"", {18, 0, 0, 34}},
        {"size 18", {18, 0, 0, 34}},
        {"num a, b\n str s", {(36 + 24) / 2, 2, 1, 34}},
        {"str line*80", {22, 0, 0, 2, 0, 0, 80, 34}},
        {"numarr g(1 to 10, 0 to 5)",
         {22, 0, 0, 4, 2, 0, 0, 0, 1, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 6, 0, 0, 0, 0, 34}},
        {"strarr b(-1 to -1)*20", {22, 0, 0, 6, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1, 0, 0, 0, 20, 34}},
        {"strarr b()", {22, 0, 0, 6, 0, 0x7F, 0xFF, 0xFF, 0xFF, 34}},
        {"val num x\n val str s\n val numarr a\n val strarr b", {(36 + 32) / 2, 0, 0, 8, 10, 12, 14, 34}},
        {"ref num x\n ref str s\n ref numarr a\n ref strarr b", {(36 + 32) / 2, 0, 0, 16, 18, 20, 22, 34}},
        {"result num r\n result str t", {26, 0, 0, 24, 26, 34}},
        {"channel ch 3", {22, 0, 0, 28, 3, 34}},
        {"reserve t, u", {26, 0, 0, 30, 2, 34}},
        {"reserve 0\n pad", {18, 0, 0, 30, 0, 0, 34}},
        {"num a\n shared 9\n num b", {22, 1, 0, 36, 9, 22, 1, 0, 34}},
        {"item 40, 1", {18, 0, 0, 40, 1, 34}},
        {"size 200\n numcount 1", {0x80, 200, 1, 0, 34}},
    };
    for (const auto& c : cases) {
        auto code = code_of(asm_ok(one_routine("leave", c.body)), 0);
        std::vector<uint8_t> want = c.bytes;
        want.push_back(0x92);
        EXPECT_EQ(code, want) << c.body;
    }
    auto unit = code_of(asm_ok("routine r\n prologue unit\n endprologue\n"), 0);
    EXPECT_EQ(unit, (std::vector<uint8_t>{18, 0, 0, 32}));
    auto none = code_of(asm_ok("routine r\n prologue none\n num a\n endprologue\n"), 0);
    EXPECT_EQ(none, (std::vector<uint8_t>{22, 1, 0, 38}));
}

TEST_F(AsmEncoding, FrameLayoutMeetsInTheMiddle) {
    // Cells upward from FP - size + 4, slots downward from FP - 40.
    auto r = assemble(R"(
        routine main
          prologue
            str s
            num a, b
            val num x
            ref str r
            reserve e
          endprologue
          leave
    )");
    ASSERT_TRUE(r.ok()) << r.error_text();
    uint32_t size = 36 + 8 * (3 + 3);
    EXPECT_EQ(code_of(r.bytes, 0)[0], size / 2);
    const std::pair<const char*, asm_symbol> want[] = {
        {"main.a", {0, size - 4, 8}},  {"main.b", {0, size - 12, 8}}, {"main.x", {0, size - 20, 8}},
        {"main.s", {0, 40, 8}},        {"main.r", {0, 48, 24}},      {"main.e", {0, 56, 24}},
    };
    for (const auto& [name, sym] : want) {
        ASSERT_TRUE(r.symbols.count(name)) << name;
        EXPECT_EQ(r.symbols[name].value, sym.value) << name;
        EXPECT_EQ(r.symbols[name].kind, sym.kind) << name;
    }
    // The lowest cell ends exactly where the lowest slot begins.
    EXPECT_EQ(size - 20 - 8, 56u);
}

TEST_F(AsmEncoding, HeaderNamesRoutine21AtOffset1433) {
    std::string text = "entry r21.start\n";
    for (int i = 0; i < 21; i++) text += "routine r" + std::to_string(i) + "\n prologue\n endprologue\n leave\n";
    // Routine 21: 1419 bytes of other code before the entry prologue.
    text += "routine r21\n";
    for (int i = 0; i < 1419; i++) text += " nop\n";
    text += "start: prologue unit\n endprologue\n end 0\n";
    auto r = assemble(text);
    ASSERT_TRUE(r.ok()) << r.error_text();
    EXPECT_EQ(img16(r.bytes, 28), 1433u);
    EXPECT_EQ(img16(r.bytes, 30), 21u);
    EXPECT_EQ(r.symbols["r21.start"].value, 1433u);
    // Code base + 1433 is the first byte of the prologue.
    uint32_t base = record_of(r.bytes, 21) + 4;
    EXPECT_EQ(std::vector<uint8_t>(r.bytes.begin() + base + 1433, r.bytes.begin() + base + 1437),
              (std::vector<uint8_t>{18, 0, 0, 32}));
    // The numeric form writes the same header.
    auto numeric = asm_ok("entry 21, 1433\n" + text.substr(text.find('\n') + 1));
    EXPECT_EQ(numeric, r.bytes);
}

TEST_F(AsmEncoding, UsageAndCalleeTablesPointAtPrologues) {
    auto r = assemble(R"(
        entry main
        usage 300 = helper
        usage 301 = helper.second
        routine main
          prologue unit
            num x
          endprologue
          call helper(x)
          call helper.second(x)
          call helper(x)
          end 0
        routine helper
          prologue
            val num v
          endprologue
          leave
        second: prologue
            ref num v
          endprologue
          leave
    )");
    ASSERT_TRUE(r.ok()) << r.error_text();
    EXPECT_EQ(img32(r.bytes, 40 + 4 * 300), 14u | 1u << 16);
    uint32_t second = r.symbols["helper.second"].value;
    EXPECT_EQ(img32(r.bytes, 40 + 4 * 301), second | 1u << 16);
    // Two distinct callee entries, in order of first use.
    uint32_t base = record_of(r.bytes, 0) + 4;
    uint32_t callees = img16(r.bytes, base + 8);
    EXPECT_EQ(img32(r.bytes, base + callees), 14u | 1u << 16);
    EXPECT_EQ(img32(r.bytes, base + callees + 4), second | 1u << 16);
    auto code = code_of(r.bytes, 0, 18);
    EXPECT_EQ(code[0], 0x90);
    EXPECT_EQ(code[1], 0);
    EXPECT_EQ(code[3], 0x90);
    EXPECT_EQ(code[4], 1);
    EXPECT_EQ(code[7], 0);
}

// The address an operand's descriptor names inside the constant area, as
// an image offset, using the header's bases as the linker does.
uint32_t constant_address(const std::vector<uint8_t>& img, uint32_t desc) {
    uint32_t s2 = img32(img, 8), s3 = img32(img, 12), s4 = img32(img, 16), s8 = img32(img, 32), s9 = img32(img, 36);
    uint32_t base1 = bcode::areas_start + s2, base2 = base1 + s8, strp = base1 + s3 + s4 - s9;
    uint32_t kind = desc & 0xFFFF, off = desc >> 16;
    return (kind == 32 ? base1 : kind == 48 ? base2 : strp) + off;
}

TEST_F(AsmEncoding, LiteralsBeyond64KReachThroughTheOtherBases) {
    // 9000 numbers (72000 bytes) and 17000 strings (68000 pointer bytes):
    // neither the first number base nor the pointer base reaches them all.
    std::string text;
    const int numbers = 9000, strings = 17000, per_routine = 2000;
    for (int i = 0; i < numbers + strings; i++) {
        if (i % per_routine == 0) text += "routine r" + std::to_string(i) + "\n prologue\n num x\n str s\n endprologue\n";
        if (i < numbers) text += " mov " + std::to_string(100000 + i) + ", x\n";
        else text += " smov \"s" + std::to_string(i) + "\", s\n";
    }
    auto img = asm_ok(text);
    uint32_t s2 = img32(img, 8), s3 = img32(img, 12), s8 = img32(img, 32), s9 = img32(img, 36);
    EXPECT_EQ(s3, 8u * numbers);
    EXPECT_GT(s8, 0u);
    EXPECT_EQ(s9, 65536u);
    std::map<uint32_t, int> kinds;
    uint32_t strings_at = bcode::areas_start;
    std::vector<uint8_t> code;
    size_t at_code = 0;
    for (int i = 0; i < numbers + strings; i++) {
        uint32_t r = uint32_t(i / per_routine);
        if (i % per_routine == 0) {
            code = code_of(img, r, 14 + 4);
            at_code = 0;
        }
        // opcode, source operand (1 byte, or 2 in the extended form), target
        uint8_t op = code[at_code];
        ASSERT_TRUE(op == 0xC0 || op == 0xE0);
        uint8_t b = code[at_code + 1];
        uint32_t entry = b < 0x80 ? b : ((b & 0x3Fu) << 8 | code[at_code + 2]) + 64;
        at_code += b < 0x80 ? 2 : 3;
        at_code += code[at_code] < 0x80 ? 1 : 2;
        uint32_t desc = desc_of(img, r, op == 0xC0 ? 0 : 1, entry);
        kinds[desc & 0xFFFF]++;
        uint32_t at = constant_address(img, desc);
        if (i < numbers) {
            EXPECT_EQ(img32(img, at), uint32_t(100000 + i)) << i;
            EXPECT_EQ(img32(img, at + 4), 0xFFFFFFFFu) << i;
        } else {
            // A pointer table entry: the offset of the block's length field.
            uint32_t v = img32(img, at);
            ASSERT_LT(v, s2);
            std::string want = "s" + std::to_string(i);
            EXPECT_EQ(img32(img, strings_at + v), want.size()) << i;
            EXPECT_EQ(std::string(img.begin() + strings_at + v + 4, img.begin() + strings_at + v + 4 + long(want.size())), want);
        }
        if (::testing::Test::HasFailure()) break;
    }
    EXPECT_GT(kinds[32], 0);
    EXPECT_GT(kinds[40], 0);
    EXPECT_GT(kinds[48], 0);
}

TEST_F(AsmEncoding, NumberLiteralForms) {
    const std::pair<const char*, uint64_t> cases[] = {
        {"0", 0xFFFFFFFF00000000ull},          {"0.0", 0xFFFFFFFF00000000ull},
        {"-0.0", 0xFFFFFFFF00000000ull},       {"42", 0xFFFFFFFF0000002Aull},
        {"-1", 0xFFFFFFFFFFFFFFFFull},         {"2.5", 0x4004000000000000ull},
        {"1.0", 0x3FF0000000000000ull},        {"3000000000", 0x41E65A0BC0000000ull},
        {"-2147483648", 0xFFFFFFFF80000000ull}, {"cell(0x8000000000000000)", 0x8000000000000000ull},
    };
    for (const auto& [lit, cell] : cases) {
        auto img = asm_ok(one_routine(std::string("mov ") + lit + ", x", "num x"));
        uint32_t at = bcode::areas_start + img32(img, 8);
        EXPECT_EQ(img32(img, at) | uint64_t(img32(img, at + 4)) << 32, cell) << lit;
    }
}

TEST_F(AsmEncoding, StringLiteralBlocks) {
    auto img = asm_ok(one_routine("smov \"abcde\", s\n smov \"\", s\n smov \"abcde\", s", "str s"));
    EXPECT_EQ(img32(img, 8), 16u + 8u);   // "abcde" padded to 8, then the empty block
    const uint8_t want[] = {2, 0, 0, 0, 5, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(img.data() + bcode::areas_start, want, sizeof want), 0);
    // One pointer entry per block: the offset of its length field.
    uint32_t ptrs = bcode::areas_start + img32(img, 8) + img32(img, 12);
    EXPECT_EQ(img32(img, 16), 8u);
    EXPECT_EQ(img32(img, ptrs), 4u);
    EXPECT_EQ(img32(img, ptrs + 4), 20u);
}

}  // namespace
