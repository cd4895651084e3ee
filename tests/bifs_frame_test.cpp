// The bif register, the inert bifs, and the routine-call and frame bifs
// (94, 101, 102), through B-code programs.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "bifs/bif_shapes.h"
#include "bifs/register.h"
#include "harness.h"
#include "vm/bifcall.h"
#include "vm/state.h"

namespace {

bool logged(const run_result& r, const std::string& line) {
    return std::find(r.log.begin(), r.log.end(), line) != r.log.end();
}

TEST(BifsRegister, NativeNumbersAndNames) {
    int native = 0;
    for (int n = 0; n < 512; n++) {
        if (!bif_is_native_number(n)) {
            EXPECT_EQ(native_bif(n), nullptr) << n;
            EXPECT_EQ(bif_name(n), nullptr) << n;
            continue;
        }
        native++;
        EXPECT_NE(bif_name(n), nullptr) << n;
    }
    EXPECT_EQ(native, 180);
    // 510 and 511 are always the image's; 103 is the environment exit hook.
    EXPECT_FALSE(bif_is_native_number(510));
    EXPECT_FALSE(bif_is_native_number(511));
    EXPECT_FALSE(bif_is_native_number(103));
    EXPECT_STREQ(bif_name(483), "skip_9");
    EXPECT_STREQ(bif_name(94), "call_routine_at");
}

TEST(BifsRegister, ANativeNumberWithoutNativeCodeYet) {
    // A native number whose handler is not built: without B-code the run
    // stops and the log names the number; with B-code the routine serves it
    // and the duplicate check does not object.
    run_options o;
    o.bifs = {{40, bif_unimplemented}};
    auto r = run_program(main_program("num x", "bif 40(x)"), o);
    EXPECT_EQ(r.end_text(), "fatal_stop(unimplemented bif)");
    EXPECT_TRUE(logged(r, "unimplemented bif 40"));

    r = run_program(main_program("num x", "bif 40(x)",
                                 "usage 40 = served\n routine served\n prologue\n result num v\n"
                                 " endprologue\n mov 7, v\n leave\n"),
                    o);
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(r.boxes, std::vector<std::string>{});
    EXPECT_EQ(r.num("x"), 7);
}

TEST(BifsRegister, BcodeForABuiltNativeBifIsADuplicate) {
    auto r = run_program(main_program("num x", "bif 38(x)",
                                      "usage 38 = dup\n routine dup\n prologue\n ref num v\n"
                                      " endprologue\n leave\n"));
    EXPECT_EQ(r.end_text(), "exit_code_1(1)");
    EXPECT_EQ(r.boxes, std::vector<std::string>{"DUP 38\n"});
}

TEST(BifsInert, EachReadsExactlyItsOperands) {
    // Every call is followed by `mov 1, after`: an operand left unread would
    // be executed as an instruction, one read too many would eat the mov.
    const struct {
        const char* call;
        int32_t n;  // n after the call
    } cases[] = {
        {"bif 92", 5},
        {"bif 24(n, s)", 5},
        {"bif 93(sa)", 5},
        {"bif 377(s, s)", 5},
        {"bif 491(s, s, s)", 5},
        {"bif 385(s, 42, n)", 42},
        {"bif 391(s, 2.6, n)", 3},
        {"bif 374(-9, n)", -9},
        {"bif 506(n, s, n)", 5},
        {"bif 482(n, n, n, n, n)", 5},
        {"bif 485(s, s, s, s, s)", 5},
        {"bif 484(n, s, n, s)", 5},
        {"bif 483(n, n, n, n, n, n, n, n, n)", 5},
        // The library passes operands to these four; they are read and ignored.
        {"bif 104(n, n, n)", 5},
        {"bif 448(s, n)", 5},
        {"bif 476(n, n, n, n, n, n)", 5},
        {"bif 478(n, n, n, n, n)", 5},
        {"bif 373", 5},
        {"bif 505", 5},
    };
    for (const auto& c : cases) {
        auto r = run_program(main_program("num n, after\n str s\n strarr sa(1 to 2)",
                                          std::string("mov 5, n\n ") + c.call + "\n mov 1, after"));
        ASSERT_EQ(r.end_text(), "program_exit(0)") << c.call;
        EXPECT_EQ(r.num("after"), 1) << c.call;
        EXPECT_EQ(r.num("n"), c.n) << c.call;
    }
}

TEST(BifsInert, CopyNumberKeepsTheForm) {
    auto r = run_program(main_program("num i, d", "bif 374(7, i)\n bif 374(2.5, d)"));
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_TRUE(r.is_int("i"));
    EXPECT_EQ(r.num("i"), 7);
    EXPECT_FALSE(r.is_int("d"));
    EXPECT_EQ(r.dbl("d"), 2.5);
}

TEST(BifsInert, SkipNineTakesExtendedOperandsWhole) {
    // 200 number locals, each used once in order, fill the number table
    // past entry 192: v190 ... v198 are extended (two-byte) operands.
    std::string decls = "num after";
    std::string body;
    for (int i = 0; i < 200; i++) {
        decls += ", v" + std::to_string(i);
        body += "mov " + std::to_string(i) + ", v" + std::to_string(i) + "\n ";
    }
    body += "bif 483(v190, v191, v192, v193, v194, v195, v196, v197, v198)\n mov 1, after";
    auto r = run_program(main_program(decls, body));
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(r.num("after"), 1);
    EXPECT_EQ(r.num("v198"), 198);
    // The call really carries nine two-byte operands.
    auto bytes = assemble_ok(main_program(decls, body));
    const uint8_t call483[] = {0x9C, 483 - 256};
    auto at = std::search(bytes.begin(), bytes.end(), std::begin(call483), std::end(call483));
    ASSERT_NE(at, bytes.end());
    for (int k = 0; k < 9; k++) EXPECT_GE(at[2 + 2 * k], 0x80) << k;
}

TEST(BifsFrame, CallerFrame) {
    // The frame k links up from the running frame, as an offset from the
    // stack base; the walk stops at the outermost frame.
    auto r = run_program(main_program("num k0, k1, k2, k9, kneg, own", "bif 101(0, own)\n call sub()", R"(
routine sub
  prologue
  endprologue
  bif 101(0, main.k0)
  bif 101(1, main.k1)
  call deeper()
  leave
routine deeper
  prologue
    num x
  endprologue
  bif 101(2, main.k2)
  bif 101(9, main.k9)
  bif 101(-3, main.kneg)
  leave
)"));
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    int32_t main_off = int32_t(vm.main_frame - vm.stack_base);
    EXPECT_EQ(r.num("own"), main_off);
    EXPECT_EQ(r.num("k1"), main_off);
    EXPECT_EQ(r.num("k2"), main_off);
    EXPECT_EQ(r.num("k9"), main_off);
    // sub's frame sits right below main's (main has six number cells), and
    // deeper's right below sub's 36-byte header.
    EXPECT_EQ(r.num("k0"), main_off - (36 + 6 * 8));
    EXPECT_EQ(r.num("kneg"), main_off - (36 + 6 * 8) - 36);
}

TEST(BifsFrame, NextEnvRejectsBogusArguments) {
    // An offset below the running frame lies inside the live frames.
    auto r = run_program(main_program("num off", "bif 101(0, off)\n sub off, 4, off\n bif 102(off)"));
    EXPECT_EQ(r.fatal_text.rfind("bogus next_env argument", 0), 0u) << r.end_text();
    // Above 1000000000: the main frame is watched.
    r = run_program(main_program("", "bif 102(1500000000)"));
    EXPECT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(vm.watch_frame, vm.main_frame);
}

std::string bif94_program(std::string_view usage) {
    return main_program("num x, after", "bif 94(1, 14)\n mov 1, after", std::string(usage) + R"(
routine target
  prologue
  endprologue
  add main.x, 1, main.x
  call deeper()
  add main.x, 1000, main.x
  leave
routine deeper
  prologue
  endprologue
  add main.x, 10, main.x
  end 0
routine handover
  prologue
    val num r
    val num k
  endprologue
  add main.x, 100, main.x
  add main.x, r, main.x
  add main.x, k, main.x
  leave
)");
}

TEST(BifsFrame, CallRoutineAtEntersWithTheCallBoundary) {
    // Routine 1 at code offset 14 is target's prologue; END in deeper
    // returns after bif 94's operands.
    auto a = assemble(bif94_program(""));
    ASSERT_TRUE(a.ok()) << a.error_text();
    ASSERT_EQ(a.symbols.at("target").routine, 1u);
    ASSERT_EQ(a.symbols.at("target").value, 14u);
    auto r = run_program(bif94_program(""));
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(r.num("x"), 11);
    EXPECT_EQ(r.num("after"), 1);
    EXPECT_EQ(vm.fp, vm.main_frame);
}

TEST(BifsFrame, CallRoutineAtHandsOverToTheImagesRoutine) {
    // With B-code for bif 94 the native entry is never reached: the
    // routine reads the same two operands.
    auto r = run_program(bif94_program("usage 94 = handover\n"));
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(r.num("x"), 115);
    EXPECT_EQ(r.num("after"), 1);
}

}  // namespace
