// Control flow through B-code programs: branches and their encodings, the
// computed branch, FOR/NEXT, GOSUB, local handler blocks, calls, END.
#include <gtest/gtest.h>

#include <algorithm>

#include "harness.h"
#include "vm/operands.h"
#include "vm/state.h"
#include "vm/values/number.h"

namespace {

TEST(InterpBranches, EveryWidthAndDirection) {
    // x counts the instructions that ran; skipped code would add 100.
    const char* forward[] = {"jmp", "jmp.1", "jmp.2", "jmp.3"};
    for (const char* j : forward) {
        auto r = run_program(main_program("num x", std::string(j) +
                                                       " skip\n add x, 100, x\nskip: add x, 1, x"));
        ASSERT_EQ(r.end_text(), "program_exit(0)") << j;
        EXPECT_EQ(r.num("x"), 1) << j;
    }
    const char* backward[] = {"bclr", "bclr.1", "bclr.2", "bclr.3"};
    for (const char* b : backward) {
        // Counts x up to 5 with a backward conditional branch.
        auto r = run_program(
            main_program("num x", std::string("again: add x, 1, x\n ge x, 5\n ") + b + " again"));
        ASSERT_EQ(r.end_text(), "program_exit(0)") << b;
        EXPECT_EQ(r.num("x"), 5) << b;
    }
}

TEST(InterpBranches, ConditionFlagAndRawOffsets) {
    const struct {
        const char* what;
        const char* body;
        const char* end;
        int32_t x;
    } cases[] = {
        {"bset taken", "eq 1, 1\n bset L\n mov 5, x\nL: nop", "program_exit(0)", 0},
        {"bset not taken", "eq 1, 2\n bset L\n mov 5, x\nL: nop", "program_exit(0)", 5},
        {"bclr taken", "eq 1, 2\n bclr L\n mov 5, x\nL: nop", "program_exit(0)", 0},
        {"bclr not taken", "eq 1, 1\n bclr L\n mov 5, x\nL: nop", "program_exit(0)", 5},
        // 0x40: offset 0, the next instruction.
        {"offset byte 0x40", "bytes 0x84, 0x40\n mov 5, x", "program_exit(0)", 5},
        // 0x9F 0xFF: -1, back onto the 0xFF byte, which is no opcode.
        {"medium -1", "bytes 0x84, 0x9F, 0xFF", "fatal_stop(illegal op)", 0},
    };
    for (const auto& c : cases) {
        auto r = run_program(main_program("num x", c.body));
        ASSERT_EQ(r.end_text(), c.end) << c.what;
        if (r.path == end_path::program_exit) EXPECT_EQ(r.num("x"), c.x) << c.what;
    }
}

TEST(InterpComputedBranch, TableWidthsAndFallThrough) {
    const struct {
        const char* index;
        int32_t picked;  // 0: fell through
    } cases[] = {
        {"1", 1}, {"2", 2}, {"3", 3},
        {"0", 0},      // index 0 with base 1
        {"4", 0},      // one past the table
        {"-1", 0},
        {"2.5", 0},    // not integral: always falls through
        {"2.0", 2},    // an integral double picks its entry
        {"3e9", 0},    // beyond 32 bits
        {"-2147483648", 0},
    };
    for (const char* on : {"on.1", "on.2"}) {
        for (const auto& c : cases) {
            auto r = run_program(main_program(
                "num r", std::string(on) + " " + c.index +
                             ", 1, L1, L2, L3\n mov 0, r\n jmp done\n"
                             "L1: mov 1, r\n jmp done\nL2: mov 2, r\n jmp done\nL3: mov 3, r\ndone: nop"));
            ASSERT_EQ(r.end_text(), "program_exit(0)") << on << " " << c.index;
            EXPECT_EQ(r.num("r"), c.picked) << on << " " << c.index;
        }
    }
}

TEST(InterpComputedBranch, BaseZeroAndFarTargets) {
    // Two-byte entries reach past the one-byte range; base 0 counts from 0.
    std::string pad;
    for (int i = 0; i < 40; i++) pad += " nop\n nop\n";
    auto r = run_program(main_program("num r", "on 1, 0, L0, L1\n mov 9, r\n jmp done\n" + pad +
                                                   "L0: mov 10, r\n jmp done\nL1: mov 11, r\ndone: nop"));
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(r.num("r"), 11);
}

struct loop_case {
    const char* what;
    const char* decls;
    const char* body;   // runs with n counting iterations
    int32_t runs;
    double last;        // i after the loop
    bool last_int;
};

TEST(InterpLoops, ForNext) {
    const loop_case cases[] = {
        {"FOR i = 1 TO 0 skips the body", "num i, n", "top: for i, 1, 0, 1, out\n add n, 1, n\n next top", 0, 1,
         true},
        {"FOR i = 5 TO 1 STEP -1", "num i, n", "top: for i, 5, 1, -1, out\n add n, 1, n\n next top", 5, 0, true},
        {"FOR i = 1 TO 10", "num i, n", "top: for i, 1, 10, 1, out\n add n, 1, n\n next top", 10, 11, true},
        {"FOR i = 1 TO 10 STEP 3", "num i, n", "top: for i, 1, 10, 3, out\n add n, 1, n\n next top", 4, 13, true},
        {"double variable", "num i, n", "top: for i, 0.5, 1.5, 0.25, out\n add n, 1, n\n next top", 5, 1.75,
         false},
        {"double limit", "num i, n", "top: for i, 1, 3.5, 1, out\n add n, 1, n\n next top", 3, 4, true},
        // Crossing the top of the fast range goes on through num_add.
        {"past the fast range", "num i, n", "top: for i, 16777210, 16777220, 1, out\n add n, 1, n\n next top",
         11, 16777221, true},
        {"up to the 32-bit top", "num i, n",
         "top: for i, 2147483645, 2147483647, 1, out\n add n, 1, n\n next top", 3, 2147483648.0, false},
        {"down to the 32-bit bottom", "num i, n",
         "top: for i, -2147483646, -2147483648, -1, out\n add n, 1, n\n next top", 3, -2147483649.0, false},
        {"step 0 never ends by itself", "num i, n",
         "top: for i, 1, 2, 0, out\n add n, 1, n\n ge n, 100\n bset out\n next top", 100, 1, true},
        {"limit in a variable", "num i, n, lim", "mov 4, lim\n top: for i, 1, lim, 1, out\n add n, 1, n\n next top",
         4, 5, true},
    };
    for (const auto& c : cases) {
        auto r = run_program(main_program(c.decls, std::string(c.body) + "\nout: nop"));
        ASSERT_EQ(r.end_text(), "program_exit(0)") << c.what;
        EXPECT_EQ(r.num("n"), c.runs) << c.what;
        EXPECT_EQ(r.is_int("i"), c.last_int) << c.what;
        EXPECT_EQ(r.dbl("i"), c.last) << c.what;
    }
}

TEST(InterpLoops, NestedLoopsAndNextWithoutItsFor) {
    // The inner FOR clears the cache on every outer pass; the outer NEXT
    // decodes again.
    auto r = run_program(main_program("num i, j, n",
                                      "o_top: for i, 1, 3, 1, o_out\n"
                                      "i_top: for j, 1, 4, 1, i_out\n"
                                      " add n, 1, n\n next i_top\n"
                                      "i_out: next o_top\n"
                                      "o_out: nop"));
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(r.num("n"), 12);

    // Entering a loop at its NEXT: the NEXT finds its FOR through the offset.
    r = run_program(main_program("num i, n",
                                 "mov 7, i\n jmp at_next\n"
                                 "top: for i, 1, 9, 1, out\n"
                                 " add n, 1, n\n"
                                 "at_next: next top\n"
                                 "out: nop"));
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(r.num("n"), 2);   // i = 8, 9
    EXPECT_EQ(r.num("i"), 10);
}

TEST(InterpLoops, RecursionThroughTheSameLoopKeysTheCacheByFrame) {
    // walk(d) loops j = 1 TO 2 and recurses inside the loop. A cache kept
    // for the NEXT's position alone would, back in the caller, step the
    // callee's (removed) variable.
    auto r = run_program(main_program("num count", "call walk(2)",
                                      R"(
routine walk
  prologue
    val num d
    num j, e
  endprologue
top: for j, 1, 2, 1, out
  add main.count, 1, main.count
  gt d, 0
  bclr skip
  sub d, 1, e
  call walk(e)
skip: next top
out: leave
)"));
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(r.num("count"), 2 + 4 + 8);
}

TEST(InterpGosub, ReturnsAndDepth) {
    const struct {
        const char* what;
        const char* body;
        int32_t x;
        int32_t code;
    } cases[] = {
        {"gosub and return", "gosub s\n add x, 10, x\n jmp ok\ns: add x, 1, x\n return", 11, 0},
        {"nested", "gosub a\n jmp ok\na: gosub b\n add x, 100, x\n return\nb: add x, 1, x\n return", 101, 0},
        {"return without gosub", "add x, 1, x\n return\n add x, 100, x", 1, 10002},
        {"one return too many", "gosub s\n return\ns: return", 0, 10002},
        // A local handler block starts with depth 0 and returns past its call.
        {"handler block", "hcall blk\n add x, 10, x\n jmp ok\nblk: add x, 1, x\n hret", 11, 0},
        {"return inside a block without its own gosub", "gosub s\n jmp ok\ns: hcall blk\n return\nblk: return",
         0, 10002},
        // hret drops the GOSUB entries the block made, then returns past its call.
        {"hret from inside a gosub of the block",
         "gosub s\n add x, 1000, x\n jmp ok\n"
         "s: hcall blk\n add x, 100, x\n return\n"
         "blk: gosub inner\n add x, 5, x\n hret\n"
         "inner: add x, 1, x\n hret",
         1101, 0},
        // Bif 405 drops them too but keeps the block's return address: the
        // RETURN after it goes back past the hcall.
        {"bif 405 then return",
         "gosub s\n add x, 1000, x\n jmp ok\n"
         "s: hcall blk\n add x, 100, x\n return\n"
         "blk: gosub inner\n add x, 5, x\n return\n"
         "inner: add x, 1, x\n bif 405()\n return",
         1101, 0},
    };
    for (const auto& c : cases) {
        auto r = run_program(protected_main("num x", c.body));
        ASSERT_EQ(r.end_text(), "program_exit(0)") << c.what;
        EXPECT_EQ(r.num("x"), c.x) << c.what;
        EXPECT_EQ(r.num("code"), c.code) << c.what;
    }
}

TEST(InterpGosub, ReturnOfACallersGosubRaises10002) {
    // The depth is per frame: the callee has made no GOSUB.
    auto r = run_program(protected_main("num x", "gosub s\n jmp ok\ns: call sub()\n add x, 100, x\n return",
                                 "routine sub\n prologue\n endprologue\n add main.x, 1, main.x\n return\n leave\n"));
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(r.num("code"), 10002);
    EXPECT_EQ(r.num("x"), 1);
}

TEST(InterpCalls, EveryParameterKind) {
    auto r = run_program(main_program(
        "num a, b, c, d, e, f, chan\n str s, t, u, v\n numarr na(1 to 2)\n strarr sa(1 to 2)\n"
        "numarr nb(1 to 2)\n strarr sb(1 to 2)\n reserve p",
        "mov 1, a\n mov 2, b\n mov 3, c\n smov \"s\", s\n smov \"t\", t\n smov \"u\", u\n"
        "nelem1 na, 1, p\n mov 10, p\n nelem1 nb, 1, p\n mov 20, p\n"
        "selem1 sa, 1, p\n smov \"A\", p\n selem1 sb, 1, p\n smov \"B\", p\n"
        "call callee(a, s, na, sa, b, c, t, u, nb, sb, 5, d, chan)\n"
        "nelem1 na, 1, p\n mov p, e\n nelem1 nb, 1, p\n mov p, f\n"
        "selem1 sa, 1, p\n smov p, v",
        R"(
routine callee
  prologue             ; owned slots first, then references; the channel is the last cell
    val num x          ; a
    val str vs         ; s
    val numarr vna     ; na
    val strarr vsa     ; sa
    ref num y          ; b
    result num z       ; c
    ref str rs         ; t
    result str zs      ; u
    ref numarr rna     ; nb
    ref strarr rsa     ; sb
    channel ch 3       ; 5
    result num seen    ; d: c as the callee saw it on entry
    result num chcell  ; chan
  reserve q
  endprologue
  mov z, seen
  add x, 100, x
  add y, 100, y
  mov 300, z
  smov "changed", vs
  smov "changed", rs
  cat zs, "new", zs
  nelem1 vna, 1, q
  mov 11, q
  nelem1 rna, 1, q
  mov 21, q
  selem1 vsa, 1, q
  smov "changed", q
  selem1 rsa, 1, q
  smov "changed", q
  mov ch, chcell
  leave
)"));
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(r.num("a"), 1);      // by value
    EXPECT_EQ(r.num("b"), 102);    // by reference
    EXPECT_EQ(r.num("c"), 300);    // result
    EXPECT_EQ(r.num("d"), 0);      // the result parameter was reset on entry
    EXPECT_EQ(r.str("s"), "s");
    EXPECT_EQ(r.str("t"), "changed");
    EXPECT_EQ(r.str("u"), "new");  // reset to empty on entry, then appended to
    EXPECT_EQ(r.num("e"), 10);     // array copy
    EXPECT_EQ(r.num("f"), 21);     // array by reference
    EXPECT_EQ(r.str("v"), "A");
    // The channel cell: owner frame, then the numbers plus 0x4567.
    vmaddr ch = r.cell("chan");
    EXPECT_EQ(vm_rd32(ch), vm.main_frame);
    EXPECT_EQ(vm_rd16(ch + 4), 5 + 0x4567);
    EXPECT_EQ(vm_rd16(ch + 6), 3 + 0x4567);
}

TEST(InterpCalls, BcodeBifsTakeTheirOperandsLikeACall) {
    // Bif 300 is called as 0x9C 0x2C; its routine's prologue reads the operands.
    auto r = run_program(main_program("num x, y", "mov 21, x\n bif 300(x, y)\n add y, 1, y",
                                      "usage 300 = twice\n"
                                      "routine twice\n prologue\n val num v\n result num w\n endprologue\n"
                                      " add v, v, w\n leave\n"));
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(r.num("y"), 43);
    auto bytes = assemble_ok(main_program("num x, y", "bif 300(x, y)",
                                          "usage 300 = twice\n"
                                          "routine twice\n prologue\n val num v\n result num w\n endprologue\n"
                                          " leave\n"));
    const uint8_t call300[] = {0x9C, 0x2C};
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), std::begin(call300), std::end(call300)), bytes.end());
}

TEST(InterpCalls, BifWithoutNativeCodeOrBcodeStops) {
    auto r = run_program(main_program("", "bytes 0x9C, 0xF4"));  // bif 500
    EXPECT_EQ(r.end_text(), "fatal_stop(unimplemented bif)");
    EXPECT_EQ(r.boxes, std::vector<std::string>{"unimplemented bif"});
    EXPECT_NE(std::find(r.log.begin(), r.log.end(), "unimplemented bif 500"), r.log.end());
}

TEST(InterpCalls, NativeBifsReadTheirOwnOperands) {
    // A test bif installed in the handler table for this run only.
    static int32_t seen;
    auto twice = [] {
        seen = read_int_operand();
        write_int_operand(2 * seen);
    };
    run_options o;
    o.bifs = {{500, +twice}};
    // x is the number table's entry 1 (first used), so operand bytes 1, 1 name it twice.
    auto r = run_program(main_program("num x", "add x, 21, x\n bytes 0x9C, 0xF4, 1, 1\n add x, 1, x"), o);
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(seen, 21);
    EXPECT_EQ(r.num("x"), 43);
}

TEST(InterpEnd, ModesPromptsAndTheCallBoundary) {
    const struct {
        const char* body;
        const char* err;
    } cases[] = {
        {"end 0", ""},
        {"end 2", ""},
        {"end 1", "Press any key.\n"},
        {"end 44", "Press any key.\n"},
        {"bif 114(44)", "Press any key.\n"},
    };
    for (const auto& c : cases) {
        auto r = run_program(main_program("", c.body));
        ASSERT_EQ(r.end_text(), "program_exit(0)") << c.body;
        EXPECT_EQ(r.err, c.err) << c.body;
    }
}

TEST(InterpEnd, FreesTheProgramsMemory) {
    run_options o;
    o.keep_memory = false;
    auto r = run_program(main_program("str s", "cat \"a\", \"b\", s"), o);
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(vm.image, 0u);
    EXPECT_EQ(vm.stack_base, 0u);
    EXPECT_EQ(vm.routines, 0u);
}

TEST(InterpEnd, EndInARoutineEnteredByBif94ReturnsToItsCaller) {
    const char* more = R"(
routine inner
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
  add main.x, 1000, main.x
  leave
)";
    // bif 94(routine index, code offset of inner's prologue).
    auto a = assemble(main_program("num x", "bif 94(1, 0)", more));
    ASSERT_TRUE(a.ok()) << a.error_text();
    uint32_t start = a.symbols.at("inner").value;
    auto r = run_program(main_program("num x", "bif 94(1, " + std::to_string(start) +
                                                   ")\n add x, 100, x\n end 0",
                                      more));
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(r.num("x"), 111);

    // Bif 114 ends the program whatever the boundary.
    std::string more114 = more;
    more114.replace(more114.find("end 0"), 5, "bif 114(0)");
    r = run_program(main_program("num x", "bif 94(1, " + std::to_string(start) + ")\n add x, 100, x", more114));
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(r.num("x"), 11);
}

TEST(InterpDispatch, IllegalOpcodes) {
    for (int b : {0x81, 0x9B, 0xA2, 0xB0, 0xBE, 0xBF, 0xD4, 0xDE, 0xE1, 0xF2, 0xFC, 0xFD, 0xFF, 0x00, 0x7F}) {
        auto r = run_program(main_program("", "bytes " + std::to_string(b)));
        EXPECT_EQ(r.end_text(), "fatal_stop(illegal op)") << b;
        EXPECT_EQ(r.boxes, std::vector<std::string>{"illegal op"}) << b;
    }
    auto r = run_program(main_program("", "nop\n nop2"));
    EXPECT_EQ(r.end_text(), "program_exit(0)");
}

TEST(InterpDispatch, RaiseOpcodeCarriesCodeAndText) {
    auto r = run_program(protected_main("", "raise 4321, \"boom\""));
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(r.num("code"), 4321);
    r = run_program(main_program("", "raise 4321, \"boom\""));
    EXPECT_EQ(r.end_text(), "fatal_stop(uncaught exception)");
}

TEST(InterpWatchFrame, LeavingTheWatchedFrameRunsBif103) {
    // The callee watches its own frame; returning above it enters bif 103's
    // B-code at the return point, and that returns to the caller.
    auto r = run_program(main_program("num hooks, after", "call watched()\n add after, 1, after",
                                      R"(
usage 103 = hook
routine watched
  prologue
    num off
  endprologue
  bif 101(0, off)
  bif 102(off)
  leave
routine hook
  prologue
  endprologue
  add main.hooks, 1, main.hooks
  leave
)"));
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(r.num("hooks"), 1);
    EXPECT_EQ(r.num("after"), 1);
    EXPECT_EQ(vm.watch_frame, vm.main_frame);
}

}  // namespace
