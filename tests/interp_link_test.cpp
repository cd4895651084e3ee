// Linking, the entry point, the duplicate-bif check, image replacement,
// operand accessors, and the yield point with its period.
#include <gtest/gtest.h>

#include <algorithm>

#include "harness.h"
#include "vm/interp.h"
#include "vm/operands.h"
#include "vm/state.h"
#include "vm/values/number.h"
#include "vm/values/string.h"

namespace {

TEST(InterpLink, EntryAtALabelOfAnotherRoutine) {
    // The header names routine 1 and an offset inside it: a second
    // prologue, which is where the program starts.
    auto r = run_program(R"(
entry second.late
routine first
  prologue unit
  endprologue
  end 3
routine second
  prologue unit
    num x
  endprologue
  mov 1, x
  end 0
late:
  prologue unit
    num y
  endprologue
  mov 2, y
  end 0
)");
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    // y, the only cell of the second prologue's frame, sits where x sits in the first's.
    EXPECT_EQ(num_int(r.frame_cell(r.symbols.at("second.x").value)), 2);
    EXPECT_EQ(vm.routine_index, 1u);
}

TEST(InterpLink, DuplicateBifDefinitions) {
    const struct {
        int bif;
        const char* end;
    } cases[] = {
        {114, "exit_code_1(1)"},   // native: the image must not define it
        {452, "exit_code_1(1)"},
        {13, "program_exit(0)"},   // the four that exist in both forms
        {14, "program_exit(0)"},
        {94, "program_exit(0)"},
        {356, "program_exit(0)"},
        {300, "program_exit(0)"},  // B-code only
    };
    for (const auto& c : cases) {
        auto r = run_program(main_program("", "", "usage " + std::to_string(c.bif) +
                                                      " = lib\nroutine lib\n prologue\n endprologue\n leave\n"));
        EXPECT_EQ(r.end_text(), c.end) << c.bif;
        if (r.path == end_path::exit_code_1)
            EXPECT_EQ(r.boxes, std::vector<std::string>{"DUP " + std::to_string(c.bif) + "\n"}) << c.bif;
    }
}

TEST(InterpLink, WrongMagicOrVersionStops) {
    for (const char* head : {"version 2199", "magic 0xD4, 0x42, 0x55, 0x59"}) {
        auto r = run_program(std::string(head) + "\n" + main_program("", ""));
        EXPECT_EQ(r.end_text(), "fatal_stop(version error)") << head;
    }
}

TEST(InterpLink, AnErrorInTheEntryPrologueIsUncaught) {
    // A frame larger than the whole stack: 5000 before any frame exists.
    auto r = run_program("entry main\nroutine main\n prologue unit\n size 200000\n endprologue\n end 0\n");
    EXPECT_EQ(r.end_text(), "fatal_stop(uncaught exception)");
}

TEST(InterpLink, NoRoomForTheStackIsItsOwnFatalStop) {
    run_options o;
    o.before_link = [] { block_fail_at(1); };  // the first allocation of linking: the value stack
    auto r = run_program(main_program("", ""), o);
    block_fail_at(0);
    EXPECT_EQ(r.end_text(), "fatal_stop(Couldn't allocate stack.)");
    EXPECT_EQ(r.boxes, std::vector<std::string>{"Couldn't allocate stack."});
}

TEST(InterpImageReplacement, ANewImageRunsOnTheSameStack) {
    auto next = assemble(main_program("num got, period\n str arg", "mov 77, got\n bif 454(320, period)\n bif 106(arg)"));
    ASSERT_TRUE(next.ok()) << next.error_text();
    auto r = run_program(main_program("num old\n str s, keep",
                                      "bif 454(1000, old)\n"
                                      "cat \"ab\", \"cd\", s\n smov s, keep\n"   // frame-owned strings go with the frame
                                      "bif 372(" + asm_string_literal(next.bytes) + ", \"data for next\")\n"
                                      "mov 1, old"));                            // never reached
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(vm.image_len, next.bytes.size());
    EXPECT_EQ(vm.replacement_image, vm.image);
    EXPECT_EQ(num_int(r.frame_cell(next.symbols.at("main.got").value)), 77);
    // The period set before the replacement is still in force after it.
    EXPECT_EQ(num_int(r.frame_cell(next.symbols.at("main.period").value)), 1000);
    ASSERT_NE(vm.next_program_data, 0u);
    std::string data(vm.next_program_data_len, '\0');
    vm_read_bytes(data.data(), vm.next_program_data, vm.next_program_data_len);
    EXPECT_EQ(data, "data for next");
    // The argument bif hands the new program the data instead of the command line.
    EXPECT_EQ(block_text(cell_block(r.frame_cell(next.symbols.at("main.arg").value))), "data for next");
}

TEST(InterpImageReplacement, AnInvalidImageStopsWithVersionError) {
    for (const char* img : {"\"not an image\"", "\"\"", "\"\\xD4BUX\""}) {
        auto r = run_program(main_program("", std::string("bif 372(") + img + ", \"\")"));
        EXPECT_EQ(r.end_text(), "fatal_stop(version error)") << img;
    }
}

TEST(InterpImageReplacement, ChainingTwiceFreesThePreviousImages) {
    auto last = assemble(main_program("num n", "mov 3, n"));
    ASSERT_TRUE(last.ok());
    auto middle = assemble(main_program("", "bif 372(" + asm_string_literal(last.bytes) + ", \"2\")"));
    ASSERT_TRUE(middle.ok());
    auto r = run_program(main_program("", "bif 372(" + asm_string_literal(middle.bytes) + ", \"1\")"));
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(num_int(r.frame_cell(last.symbols.at("main.n").value)), 3);
    EXPECT_EQ(vm.next_program_data_len, 1u);
}

TEST(InterpOperands, EveryAccessorKind) {
    auto r = run_program(R"(
entry main
s8 8
s9 4
routine main
  prologue unit
    num a, b, c, d, e, f, g, h, k, m
    str s, t
    numarr arr(1 to 3)
    reserve p
  endprologue
  mov 42, a                 ; 42 is the first number literal: num1[0]
  mov 43, b                 ; 43 the second: num2[0] with S8 = 8
  mov num1[0], c            ; kind 32
  mov num2[0], d            ; kind 48
  mov 5, frame[e]           ; kind 8
  mov 6, unit[f]            ; kind 0: the unit frame is main's
  mov 7, mainframe[g]       ; kind 56
  smov "lit", s             ; kind 40 through the string pointer base
  nelem1 arr, 2, p
  mov 9, ref[p]             ; kind 24: through the reserved slot
  call sub()
  mov ref[p], k             ; arr(2), written by sub
  end 0
routine sub
  prologue
  endprologue
  mov 8, unit[main.h]       ; kind 0 from another routine
  add main.h, 1, mainframe[main.m]
  mov 11, unitref[main.p]   ; kind 16: the unit frame's reference slot
  smov strp[0], main.t      ; the first (only) string literal
  leave
)");
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(r.num("c"), 42);
    EXPECT_EQ(r.num("d"), 43);
    EXPECT_EQ(r.num("e"), 5);
    EXPECT_EQ(r.num("f"), 6);
    EXPECT_EQ(r.num("g"), 7);
    EXPECT_EQ(r.num("h"), 8);
    EXPECT_EQ(r.num("m"), 9);
    EXPECT_EQ(r.num("k"), 11);
    EXPECT_EQ(r.str("s"), "lit");
    EXPECT_EQ(r.str("t"), "lit");
}

TEST(InterpOperands, SharedFrames) {
    auto r = run_program(main_program("num seen", "call owner()", R"(
routine owner
  prologue
    num sv
    shared 9
    num mine
  endprologue
  mov 5, sv
  call reader()
  leave
routine reader
  prologue
  endprologue
  add shared9[owner.sv], 1, main.seen
  leave
)"));
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(r.num("seen"), 6);
    EXPECT_EQ(vm.shared_frames[0], 0u);  // removed with its creator
}

TEST(InterpOperands, ExtendedOperandsReachEntriesPast191) {
    // 200 locals: the number table needs escapes, and later names are
    // written in the two-byte form, also as an element address slot.
    std::string decls = "num ";
    std::string body;
    for (int i = 0; i < 200; i++) {
        decls += (i ? ", v" : "v") + std::to_string(i);
        body += "add v" + std::to_string(i) + ", " + std::to_string(i + 1000) + ", v" + std::to_string(i) + "\n";
    }
    decls += "\n numarr arr(0 to 1)\n reserve late";
    body += "nelem1 arr, 1, late\n mov v199, late\n";
    auto r = run_program(main_program(decls, body + "nelem1 arr, 1, late\n add late, v150, v0"));
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(r.num("v199"), 1199);
    EXPECT_EQ(r.num("v0"), 1199 + 1150);
}

TEST(InterpYield, PointsFollowThePeriodExactly) {
    // Instruction 1 sets the period; 1000 more follow, then END (1002).
    std::string body = "bif 454(100, old)\n";
    for (int i = 0; i < 1000; i++) body += "nop\n";
    run_options o;
    o.record_yields = true;
    auto r = run_program(main_program("num old", body), o);
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(r.num("old"), 320);
    std::vector<uint32_t> expected;
    for (uint32_t k = 100; k <= 1000; k += 100) expected.push_back(k);
    EXPECT_EQ(r.yields, expected);
    EXPECT_EQ(r.instructions, 1001u);  // END ends before it is counted
}

TEST(InterpYield, DefaultPeriodAndOddPeriods) {
    const struct {
        const char* period;
        uint32_t first, second;   // first two yield counts (0: none)
    } cases[] = {
        {"", 320, 640},         // the start value
        {"0.6", 1, 2},          // rounds to 1: after every instruction, this one too
        {"0", 1, 2},            // taken as 1
        {"7", 7, 14},
        {"-1", 0, 0},           // 0xFFFFFFFF: practically never
    };
    for (const auto& c : cases) {
        std::string body = c.period[0] ? std::string("bif 454(") + c.period + ", old)\n" : "nop\n";
        body += "top: for i, 1, 1000, 1, out\n next top\nout: nop";
        run_options o;
        o.record_yields = true;
        auto r = run_program(main_program("num old, i", body), o);
        ASSERT_EQ(r.end_text(), "program_exit(0)") << c.period;
        if (c.first == 0) {
            EXPECT_TRUE(r.yields.empty()) << c.period;
            continue;
        }
        ASSERT_GE(r.yields.size(), 2u) << c.period;
        EXPECT_EQ(r.yields[0], c.first) << c.period;
        EXPECT_EQ(r.yields[1], c.second) << c.period;
    }
}

TEST(InterpYield, PumpInhibitStopsThePumpingNotTheYieldPoints) {
    static int pumps;
    pumps = 0;
    run_options o;
    o.pump = [] { ++pumps; };
    o.record_yields = true;
    std::string nops;
    for (int i = 0; i < 50; i++) nops += "nop\n";
    // 1: period 10; 2: inhibit; 3..52 nops; 53: release (pumps once);
    // 54..103 nops (yields at 60 ... 100 pump); 104: END pumps once more.
    auto r = run_program(main_program("num old", "bif 454(10, old)\n bif 452(1)\n" + nops + "bif 452(0)\n" + nops), o);
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(r.yields.size(), 10u);
    EXPECT_EQ(pumps, 1 + 5 + 1);
    EXPECT_EQ(vm.pump_inhibit, 0);
}

// Window code runs B-code from inside a toolkit callback by clearing main
// mode and running the nested loop until B-code sets it again.
TEST(InterpNested, NestedLoopRunsUntilMainModeAndLandsErrors) {
    static int nested_returns;
    nested_returns = 0;
    auto enter = [] {
        vm.main_mode = false;
        run_nested_until_main_mode();
        ++nested_returns;
    };
    auto leave = [] { vm.main_mode = true; };
    run_options o;
    o.bifs = {{500, +enter}, {501, +leave}};
    auto r = run_program(main_program("num x", "bytes 0x9C, 0xF4\n add x, 1, x\n bytes 0x9C, 0xF5\n add x, 10, x"), o);
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(r.num("x"), 11);
    EXPECT_EQ(nested_returns, 1);
}

TEST(InterpNested, BurstStopsOnAMultipleOf3200) {
    static uint32_t after;
    auto burst = [] {
        run_burst();
        after = vm.instr_count;
    };
    run_options o;
    o.bifs = {{500, +burst}};
    o.record_yields = true;
    auto r = run_program(main_program("num i", "bytes 0x9C, 0xF4\n top: for i, 1, 5000, 1, out\n next top\nout: nop"), o);
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(after, 3200u);
    // No yield point during the burst; the next one is the next multiple.
    for (uint32_t y : r.yields) EXPECT_EQ(y % 320, 0u);
    EXPECT_EQ(std::count(r.yields.begin(), r.yields.end(), 320u), 0);
    EXPECT_EQ(std::count(r.yields.begin(), r.yields.end(), 3520u), 1);
}

}  // namespace
