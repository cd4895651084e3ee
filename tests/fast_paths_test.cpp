// The in-line fast paths of the value helpers, the byte forms of PACKB and
// UNPACKB and the prologue must give what the general code gives: blocks
// shared or not, maxlen limits, doubles at the ends of the exponent, calls
// that switch routines and return within one.
#include <gtest/gtest.h>

#include <initializer_list>

#include "bifs_numeric_support.h"
#include "harness.h"
#include "vm/frames.h"
#include "vm/routines.h"
#include "vm/state.h"
#include "startup/runtime.h"

using namespace bif_tests;

namespace {

// Little-endian word i of a table string.
uint32_t word(const std::string& t, size_t i) {
    const auto* p = reinterpret_cast<const uint8_t*>(t.data()) + 4 * i;
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}

// CHR$ and ASC write and read whole bytes. Built by CAT, s is a block of
// its own with headroom, so PACKB writes it in place; once t shares it,
// the write goes to a copy and t keeps the old text.
TEST(FastPaths, WholeBytesInOwnedAndSharedStrings) {
    auto r = run_program(main_program(
        "str s, t, u\n num a, b, c, d, e, f",
        "cat \"A\", \"BC\", s\n"
        "bif 22(s, 9, 8, 90)\n"        // in place: AZC
        "smov s, t\n"
        "bif 22(s, 1, 8, 89)\n"        // shared: s gets a copy, YZC
        "bif 22(s, 25, 8, 88)\n"       // the byte after the end appends: YZCX
        "bif 22(t, 9, 8, 200)\n"       // t's block is its own again
        "smov s, u\n"
        "bif 23(s, 1, 8, a)\n"
        "bif 23(s, 17, -8, b)\n"
        "bif 23(t, 9, 8, c)\n"
        "bif 23(t, 9, -8, d)\n"
        "bif 23(s, 33, 8, e)\n"        // beyond the end
        "bif 23(s, 8.6, 8.4, f)"));    // integer operands round: bit 9, 8 bits
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors;
    EXPECT_EQ(r.str("s"), "YZCX");
    EXPECT_EQ(r.str("u"), "YZCX");
    EXPECT_EQ(r.str("t"), "A\xC8"
                          "C");
    EXPECT_EQ(r.num("a"), 89);
    EXPECT_EQ(r.num("b"), 67);
    EXPECT_EQ(r.num("c"), 200);
    EXPECT_EQ(r.num("d"), -56);
    EXPECT_EQ(r.num("e"), 0);
    EXPECT_EQ(r.num("f"), 90);
}

// A block with room is still limited by the cell's maxlen.
TEST(FastPaths, RoomInTheBlockDoesNotPassMaxlen) {
    auto append = run_program(protected_main("str m*3", "cat \"A\", \"B\", m\n cat m, \"CD\", m"));
    ASSERT_EQ(append.end_text(), "program_exit(0)") << append.asm_errors;
    EXPECT_EQ(append.num("code"), 1106);
    EXPECT_EQ(append.str("m"), "AB");

    auto pack = run_program(protected_main("str m*3", "cat \"A\", \"BC\", m\n bif 22(m, 9, 8, 67)\n"
                                               " bif 22(m, 25, 8, 68)"));
    ASSERT_EQ(pack.end_text(), "program_exit(0)") << pack.asm_errors;
    EXPECT_EQ(pack.num("code"), 1106);
    EXPECT_EQ(pack.str("m"), "ACC");
}

// Doubles stored by a bif: normal values as they are, subnormals as
// integer 0, an infinity never (NUM reads it as the largest number).
TEST(FastPaths, StoredDoublesAtTheEndsOfTheExponent) {
    const struct {
        const char* bytes;
        cell_value want;
    } cases[] = {
        {"\\x3F\\xF8\\0\\0\\0\\0\\0\\0", D(1.5)},
        {"\\xC0\\x59\\0\\0\\0\\0\\0\\0", D(-100.0)},
        {"\\0\\0\\0\\0\\0\\0\\0\\x01", I(0)},                  // the smallest subnormal
        {"\\x80\\x0F\\xFF\\xFF\\xFF\\xFF\\xFF\\xFF", I(0)},    // a negative subnormal
        {"\\x80\\0\\0\\0\\0\\0\\0\\0", I(0)},                  // -0
        {"\\x00\\x10\\0\\0\\0\\0\\0\\0", D(2.2250738585072014e-308)},
        {"\\xFF\\xF0\\0\\0\\0\\0\\0\\0", D(-1.7976931348623157e308)},
    };
    for (const auto& c : cases) {
        auto r = run_program(main_program("num x", std::string("bif 9(\"") + c.bytes + "\", x)"));
        ASSERT_EQ(r.end_text(), "program_exit(0)") << c.bytes << r.asm_errors;
        EXPECT_TRUE(cell_is(r, "x", c.want)) << c.bytes;
    }

    // 2^1023 * 2 overflows: 1002, the cell unchanged.
    auto big = run_program(protected_main("num x", "mov 7, x\n bif 27(1, 1024, x)"));
    ASSERT_EQ(big.end_text(), "program_exit(0)") << big.asm_errors;
    EXPECT_EQ(big.num("code"), 1002);
    EXPECT_EQ(big.num("x"), 7);
}

// Calls that switch between routines with different descriptor tables and
// calls of a routine from itself: every frame sees its own locals.
TEST(FastPaths, RecursionThroughAnotherRoutine) {
    auto r = run_program(main_program("num n, total\n str trail",
                                      "mov 5, n\n call walk(n, trail, total)",
                                      R"(
routine walk
        prologue
          val num k
          ref str path
          result num sum
          num inner, below
          str mark
        endprologue
        mov 0, sum
        gt k, 0
        bclr done
        call tag(k, mark)
        cat path, mark, path
        sub k, 1, inner
        call walk(inner, path, below)
        add below, k, sum
        add sum, inner, sum
done:   leave

routine tag
        prologue
          str pad
          val num v
          result str out
          num twice
        endprologue
        add v, v, twice
        bif 13(twice, out)
        cat out, ".", out
        leave
)"));
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors;
    EXPECT_EQ(r.str("trail"), "10.8.6.4.2.");
    // sum(k) = sum(k - 1) + k + (k - 1), sum(0) = 0
    EXPECT_EQ(r.num("total"), 25);
}

// The keyed table hashes a key of up to 8 bytes from one word when it
// searches, and byte by byte when it starts a fresh table: both must name
// the bucket of the stored layout. Bytes of 128 and above are
// sign-extended.
TEST(FastPaths, TableKeysOfEveryShortLengthFindTheirBucket) {
    for (int k = 0; k <= 11; ++k) {
        std::string key;
        for (int j = 0; j < k; ++j) key += char(j % 2 ? 0x41 + j : 0xF0 - 7 * j);
        auto r = run_program(main_program("str t\n num first, again, n1, n2",
                                          "bif 95(t, " + lit(key) + ", 1)\n"
                                          "bif 10(t, n1)\n"
                                          "bif 96(t, " + lit(key) + ", first)\n"
                                          "bif 95(t, " + lit(key) + ", 2)\n"
                                          "bif 10(t, n2)\n"
                                          "bif 96(t, " + lit(key) + ", again)"));
        ASSERT_EQ(r.end_text(), "program_exit(0)") << k << r.asm_errors;
        EXPECT_EQ(r.num("first"), 1) << k;
        EXPECT_EQ(r.num("again"), 2) << k;
        EXPECT_EQ(r.num("n2"), r.num("n1")) << k << ": the second store replaced the value";

        uint32_t x[3] = {0, 0, 0};
        for (int j = 0; j < k; ++j) x[j % 3] ^= uint32_t(int32_t(int8_t(key[j])));
        int32_t bucket = int32_t(x[0] * 65536u + x[1] * 256u + x[2]) % 119;
        if (bucket < 0) bucket = -bucket;
        std::string t = r.str("t");
        ASSERT_EQ(t.size(), 480u + 12u + ((k + 3u) & ~3u)) << k;
        EXPECT_EQ(t.substr(480, 12), std::string("\0\0\0\0\x02\0\0\0", 8) + char(k) + std::string(3, '\0')) << k;
        EXPECT_EQ(t.substr(492), key + std::string(t.size() - 492 - k, '\0')) << k << ": key and padding";
        for (int i = 1; i <= 119; ++i) EXPECT_EQ(word(t, i), i == bucket + 1 ? 120u : 0u) << k << " " << i;
    }
}

// Prologues are decoded once and then run from the decoded form while the
// bytes at their entry stay the same. Rewritten in place (as a new image
// loaded where an old one lay would do), the same entry must run the new
// bytes, also when they differ only past the first word, and a prologue
// too long for the check runs as it is.
struct PrologueSummaries : ::testing::Test {
    vmaddr scratch = 0, prologue = 0, operands = 0, main_fp = 0;

    void SetUp() override {
        runtime_reset_program();
        scratch = block_alloc(1 << 16);
        vmaddr table = scratch;
        prologue = scratch + 4096;
        operands = scratch + 8192;
        // Number operands 1 and 2: the main frame's two cells (kind 8).
        for (int k = 1; k <= 2; k++) {
            vm_wr16(table + 4 * k, 8);
            vm_wr16(table + 4 * k + 2, uint16_t(56 - 8 * k));
        }
        vm.routines = block_alloc(rr_size * 2);
        for (uint32_t i = 0; i < 2; i++) {
            vmaddr r = routine_record(i);
            for (uint32_t f = 0; f < rr_size; f += 4) vm_wr32(r + f, table);
            vm_wr32(r + rr_code_base, prologue);
        }
        stack_reset();
        // The main frame: two number cells (size 52), the unit.
        write(scratch + 12288, {26, 2, 0, 32});
        enter_routine(0, scratch + 12288);
        main_fp = vm.fp;
        set_integer(main_fp - 48, 5);
        set_integer(main_fp - 40, 7);
    }
    void write(vmaddr at, std::initializer_list<int> bytes) {
        for (int b : bytes) vm_wr8(at++, uint8_t(b));
    }
    // Calls routine 1 at `prologue` with caller operand `op`.
    void call(int op) {
        write(operands, {op});
        vm.ip = operands;
        enter_routine(1, prologue);
        ASSERT_NE(vm.fp, main_fp);
    }
};

TEST_F(PrologueSummaries, RewrittenBytesAreRunAsTheyNowAre) {
    // One number local and a by-value number: the copy lies above the local.
    write(prologue, {26, 1, 0, 8, 34});
    for (int round = 0; round < 2; round++) {
        call(1);
        EXPECT_EQ(num_int(vm.fp - 40), 5);
        EXPECT_EQ(num_int(vm.fp - 48), 0);
        EXPECT_EQ(vm_rds16(vm.fp + fh_refs), 0);
        EXPECT_EQ(vm.ip, prologue + 5);
        leave_routine();
        EXPECT_EQ(vm.fp, main_fp);
        EXPECT_EQ(vm.ip, operands + 1);
    }

    // The same entry, now a result parameter: the caller's cell is reset
    // and referenced.
    write(prologue, {26, 1, 0, 24, 34});
    call(1);
    EXPECT_EQ(vm_rds16(vm.fp + fh_refs), 1);
    EXPECT_EQ(vm_rd32(vm.fp - 40), main_fp - 48);
    EXPECT_EQ(num_int(main_fp - 48), 0);
    leave_routine();

    // Fifteen bytes, differing only in byte 13.
    write(prologue, {26, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 34});
    call(2);
    EXPECT_EQ(num_int(vm.fp - 40), 7);
    EXPECT_EQ(vm_rds16(vm.fp + fh_refs), 0);
    EXPECT_EQ(vm.ip, prologue + 15);
    leave_routine();
    write(prologue + 13, {16});
    call(2);
    EXPECT_EQ(vm_rds16(vm.fp + fh_refs), 1);
    EXPECT_EQ(vm_rd32(vm.fp - 40), main_fp - 40);
    leave_routine();

    // Twenty bytes: past what the check covers.
    write(prologue, {26, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 34});
    for (int round = 0; round < 2; round++) {
        call(2);
        EXPECT_EQ(num_int(vm.fp - 40), 7);
        EXPECT_EQ(vm.ip, prologue + 20);
        leave_routine();
    }
    EXPECT_EQ(vm.pending_owned, -1);
}

}  // namespace
