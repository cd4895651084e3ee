// Exceptions through B-code programs: the handler search over protected
// blocks, unwinding, the error record and history, pass on, retry and
// continue, soft raises and the line-table walker's failure.
//
// The programs lay out their protected blocks as compiled code does: the
// jump over the handler part belongs to a line of its own (the "USE" line),
// so the walker stands on that line when it reaches the handler.
#include <gtest/gtest.h>

#include <string>

#include "harness.h"
#include "vm/exceptions.h"
#include "vm/state.h"

namespace {

// main with one protected block: `body` on line 20, the jump over the
// handler on line 30, `handler` on line 40, `after` on line 50.
std::string guarded(std::string_view decls, std::string_view body, std::string_view handler,
                    std::string_view after = "", std::string_view more = "") {
    std::string b = "  line 10\n  protect\n  line 20\n";
    b += body;
    b += "\n  line 30\n  jmp after\n  handler\n  line 40\n";
    b += handler;
    b += "\n  endhandler\nafter: line 50\n";
    b += after;
    return main_program(decls, "  unitname \"Main program\"\n" + b, more);
}

// Reads the whole history into h1 ... h3 (lines) and n1 ... n3 (names).
constexpr const char* read_history =
    "bif 35(h1, n1)\n bif 35(h2, n2)\n bif 35(h3, n3)";
constexpr const char* history_vars = "num h1, h2, h3\n str n1, n2, n3";

TEST(ExceptionsHandler, DivisionByZeroReachesTheBlocksHandler) {
    auto r = run_program(guarded(std::string("num zero, q, code, eline, ecode, reached, skipped\n str etext\n") +
                                     history_vars,
                                 "div 1, zero, q\n mov 1, skipped",
                                 std::string("bif 38(code)\n bif 310(eline)\n bif 311(ecode)\n bif 37(etext)\n"
                                             " mov 1, reached\n") +
                                     read_history));
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(r.num("code"), 3001);
    EXPECT_EQ(r.num("ecode"), 3001);  // no frame with line numbers passed: no flag
    EXPECT_EQ(r.num("eline"), 20);
    EXPECT_EQ(r.str("etext"), "");
    EXPECT_EQ(r.num("reached"), 1);
    EXPECT_EQ(r.num("skipped"), 0);
    EXPECT_EQ(r.num("h1"), 20);
    EXPECT_EQ(r.str("n1"), "Main program");
    // After the last entry: -1 and the empty string, and again.
    EXPECT_EQ(r.num("h2"), -1);
    EXPECT_EQ(r.str("n2"), "");
    EXPECT_EQ(r.num("h3"), -1);
}

TEST(ExceptionsHandler, RaiseOpcodeAndSoftRaiseLandLikeADivisionByZero) {
    // The same block, the same record, whatever raised 3001.
    const char* raisers[] = {"div 1, zero, q", "raise 3001, \"\"", "bif 354(3001)"};
    for (const char* raiser : raisers) {
        auto r = run_program(guarded("num zero, q, code, eline, ecode, after1\n num h1, h2\n str n1, n2",
                                     std::string(raiser) + "\n mov 1, after1",
                                     "bif 38(code)\n bif 310(eline)\n bif 311(ecode)\n"
                                     " bif 35(h1, n1)\n bif 35(h2, n2)"));
        ASSERT_EQ(r.end_text(), "program_exit(0)") << raiser;
        EXPECT_EQ(r.num("code"), 3001) << raiser;
        EXPECT_EQ(r.num("ecode"), 3001) << raiser;
        EXPECT_EQ(r.num("eline"), 20) << raiser;
        EXPECT_EQ(r.num("after1"), 0) << raiser;
        EXPECT_EQ(r.num("h1"), 20) << raiser;
        EXPECT_EQ(r.str("n1"), "Main program") << raiser;
        EXPECT_EQ(r.num("h2"), -1) << raiser;
    }
}

TEST(ExceptionsHandler, RaiseOpcodeRecordsItsText) {
    auto r = run_program(guarded("num code\n str etext", "raise -1234, \"went wrong\"",
                                 "bif 38(code)\n bif 37(etext)"));
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(r.num("code"), -1234);
    EXPECT_EQ(r.str("etext"), "went wrong");
}

TEST(ExceptionsHandler, ErrorInHandlerCodeIsCaughtByTheEnclosingBlock) {
    auto r = run_program(main_program("num zero, q, inner, outer, eline", R"(
  line 10
  protect
  line 20
  protect
  line 30
  div 1, zero, q
  line 40
  jmp inner_done
  handler
  line 50
  mov 1, inner
  div 2, zero, q          ; after the inner 0xA1: not the inner block's any more
  line 55
  mov 9, inner
  endhandler
inner_done: line 60
  jmp outer_done
  handler
  line 70
  add outer, 1, outer
  bif 310(eline)
  endhandler
outer_done: line 80
)"));
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(r.num("inner"), 1);
    EXPECT_EQ(r.num("outer"), 1);
    EXPECT_EQ(r.num("eline"), 50);
}

TEST(ExceptionsHandler, ErrorInACalledRoutineIsHandledByTheCallersBlock) {
    auto r = run_program(guarded(std::string("num here, there, after_call, code\n") + history_vars,
                                 "call failing()\n mov 1, after_call",
                                 std::string("bif 101(0, here)\n bif 38(code)\n") + read_history, "",
                                 R"(
routine failing
  routinename "failing in Main program"
  prologue
    num z, q
    str s*10
  endprologue
  line 100
  mov 5, q
  line 110
  div q, z, q
  leave
)"));
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(r.num("code"), 3001);
    EXPECT_EQ(r.num("after_call"), 0);
    // The handler runs in main's frame: the called frame is gone.
    EXPECT_EQ(uint32_t(r.num("here")), vm.main_frame - vm.stack_base);
    EXPECT_EQ(vm.fp, vm.main_frame);
    EXPECT_EQ(r.num("h1"), 110);
    EXPECT_EQ(r.str("n1"), "failing in Main program");
    EXPECT_EQ(r.num("h2"), 20);
    EXPECT_EQ(r.str("n2"), "Main program");
    EXPECT_EQ(r.num("h3"), -1);
    EXPECT_EQ(r.str("n3"), "");
}

TEST(ExceptionsHandler, CalledFramesAreReleasedOnUnwinding) {
    // The routine's string local and array are released with its frame:
    // running the same failing call again and again leaves nothing behind.
    const char* more = R"(
routine failing
  prologue
    num z, q
    str s*10
    numarr a(1 to 100)
  endprologue
  cat "abc", "def", s
  div 1, z, q
  leave
)";
    auto once = run_program(guarded("num code", "call failing()", "bif 38(code)", "", more));
    ASSERT_EQ(once.end_text(), "program_exit(0)");
    int64_t live_once = block_live_count();
    auto many = run_program(main_program("num i, code", R"(
  unitname "Main program"
  line 10
again: add i, 1, i
  line 20
  protect
  line 30
  call failing()
  line 40
  jmp cont
  handler
  line 50
  bif 38(code)
  endhandler
cont: line 60
  gt 20, i
  bset again
)", more));
    ASSERT_EQ(many.end_text(), "program_exit(0)");
    EXPECT_EQ(many.num("i"), 20);
    EXPECT_EQ(many.num("code"), 3001);
    EXPECT_EQ(block_live_count(), live_once);
}

TEST(ExceptionsHandler, RaisesInsidePrologues) {
    // 5001 in the middle of a prologue, after an array was made: the
    // partial frame goes, and so does the array. 5000 deep in a recursion:
    // every frame goes. Either way the stack and the blocks are as before.
    std::string dims = "1 to 1";
    for (int i = 1; i < 31; i++) dims += ", 1 to 1";
    const std::string more = "routine big\n prologue\n numarr ok(1 to 10)\n numarr a(" + dims +
                             ")\n endprologue\n leave\n"
                             "routine rec\n prologue\n num a, b, c, d\n str s*10\n endprologue\n"
                             " smov \"x\", s\n call rec()\n leave\n";
    auto base = run_program(guarded("num code, top0, top1", "nop", "nop", "", more));
    ASSERT_EQ(base.end_text(), "program_exit(0)");
    int64_t live = block_live_count();
    vmaddr top = vm.top;
    const struct {
        const char* call;
        int32_t code;
    } cases[] = {{"call big()", 5001}, {"call rec()", 5000}};
    for (const auto& c : cases) {
        auto r = run_program(guarded("num code, top0, top1", c.call, "bif 38(code)", "", more));
        ASSERT_EQ(r.end_text(), "program_exit(0)") << c.call;
        EXPECT_EQ(r.num("code"), c.code) << c.call;
        EXPECT_EQ(vm.top, top) << c.call;
        EXPECT_EQ(vm.fp, vm.main_frame) << c.call;
        EXPECT_EQ(block_live_count(), live) << c.call;
    }
}

TEST(ExceptionsHandler, UncaughtExceptionStopsWithExitCode1) {
    const char* bodies[] = {
        "div 1, zero, q",                    // no block at all
        "line 10\n div 1, zero, q",          // line numbers, still no block
        "call failing()",                    // raised one frame down
    };
    for (const char* body : bodies) {
        auto r = run_program(main_program("num zero, q", body,
                                          "routine failing\n prologue\n num z, q\n endprologue\n"
                                          " div 1, z, q\n leave\n"));
        EXPECT_EQ(r.end_text(), "fatal_stop(uncaught exception)") << body;
        EXPECT_EQ(r.exit_code, 1) << body;
        EXPECT_EQ(r.boxes, std::vector<std::string>{"uncaught exception"}) << body;
    }
}

// main's block calls r1, r1 calls r2, ... r10 divides by zero: ten frames
// with line numbers pass before main's handler adds the eleventh entry.
std::string chain_of_ten() {
    std::string more;
    for (int k = 1; k <= 10; k++) {
        more += "routine r" + std::to_string(k) + "\n";
        more += "  routinename \"r" + std::to_string(k) + " in Main program\"\n";
        more += "  prologue\n    num z, q\n  endprologue\n";
        more += "  line " + std::to_string(100 * k + 10) + "\n";
        if (k < 10) more += "  call r" + std::to_string(k + 1) + "()\n";
        else more += "  div 1, z, q\n";
        more += "  leave\n";
    }
    return more;
}

TEST(ExceptionsHistory, TheEleventhFrameDropsEntryFive) {
    std::string decls = "num code\n";
    std::string reads;
    for (int i = 0; i < 11; i++) {
        decls += "num l" + std::to_string(i) + "\n str s" + std::to_string(i) + "\n";
        reads += "bif 35(l" + std::to_string(i) + ", s" + std::to_string(i) + ")\n ";
    }
    auto r = run_program(guarded(decls, "call r1()", "bif 38(code)\n " + reads, "", chain_of_ten()));
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(r.num("code"), 3001);
    // Nearest the error r10 ... r6, then r5 dropped, then r4 ... r1 and main.
    const int expect_lines[] = {1010, 910, 810, 710, 610, 410, 310, 210, 110, 20, -1};
    const char* expect_names[] = {"r10", "r9", "r8", "r7", "r6", "r4", "r3", "r2", "r1", "Main program", ""};
    for (int i = 0; i < 11; i++) {
        std::string name = expect_names[i];
        if (i < 9) name += " in Main program";
        EXPECT_EQ(r.num("l" + std::to_string(i)), expect_lines[i]) << i;
        EXPECT_EQ(r.str("s" + std::to_string(i)), name) << i;
    }
}

TEST(ExceptionsHistory, FramesWithoutLineNumbersAddNoEntriesAndNoFlag) {
    // quiet has no line table entries of its own: the search passes it
    // without an entry, and main's record carries no flag.
    auto r = run_program(guarded(std::string("num ecode\n") + history_vars, "call quiet()",
                                 std::string("bif 311(ecode)\n") + read_history, "",
                                 "routine quiet\n prologue\n num z, q\n endprologue\n div 1, z, q\n leave\n"));
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(r.num("ecode"), 3001);
    EXPECT_EQ(r.num("h1"), 20);
    EXPECT_EQ(r.num("h2"), -1);
}

TEST(ExceptionsHistory, SharedFramesAreNotSearched) {
    // sub's prologue builds a shared frame between its own frame and main's;
    // it holds variables, not an activation, and adds nothing to the search.
    const char* more = R"(
routine sub
  routinename "sub in Main program"
  prologue
    num counter
    shared 9
    num z, q
  endprologue
  line 100
  div 1, z, q
  leave
routine quiet
  prologue
    num counter
    shared 10
  endprologue
  bif 354(3001)
  leave
)";
    auto r = run_program(guarded(std::string("num code\n") + history_vars, "call sub()",
                                 std::string("bif 38(code)\n") + read_history, "", more));
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(r.num("code"), 3001);
    EXPECT_EQ(r.num("h1"), 100);
    EXPECT_EQ(r.num("h2"), 20);
    EXPECT_EQ(r.num("h3"), -1);
    // A soft raise below a shared frame still reaches main's block.
    r = run_program(guarded("num code", "call quiet()", "bif 38(code)", "", more));
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(r.num("code"), 3001);
}

TEST(ExceptionsHistory, ANewRaiseStartsANewHistory) {
    // Two errors one after the other: the second history holds only its own entry.
    auto r = run_program(main_program(std::string(history_vars) + "\n num zero, q", R"(
  unitname "Main program"
  line 10
  protect
  line 20
  call failing()
  line 30
  jmp one
  handler
  line 40
  nop
  endhandler
one: line 50
  protect
  line 60
  div 1, zero, q
  line 70
  jmp two
  handler
  line 80
  bif 35(h1, n1)
  bif 35(h2, n2)
  endhandler
two: line 90
)", R"(
routine failing
  routinename "failing in Main program"
  prologue
    num z, q
  endprologue
  line 100
  div 1, z, q
  leave
)"));
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(r.num("h1"), 60);
    EXPECT_EQ(r.num("h2"), -1);
}

TEST(ExceptionsPassOn, TheOuterHandlerTakesThePassedException) {
    // fails raises, sub's handler passes it on, main's handler takes it.
    auto r = run_program(guarded("num code, ecode, eline, inner, outer\n str etext\n"
                                 " num h1, h2, h3, h4\n str n1, n2, n3, n4",
                                 "call sub(inner)",
                                 "bif 38(code)\n bif 311(ecode)\n bif 310(eline)\n bif 37(etext)\n"
                                 " mov 1, outer\n bif 35(h1, n1)\n bif 35(h2, n2)\n bif 35(h3, n3)\n"
                                 " bif 35(h4, n4)",
                                 "", R"(
routine sub
  routinename "sub in Main program"
  prologue
    ref num flag
  endprologue
  line 100
  protect
  line 110
  call fails()
  line 120
  jmp done
  handler
  line 130
  mov 1, flag
  bif 345
  mov 2, flag
  endhandler
done: line 140
  leave
routine fails
  routinename "fails in Main program"
  prologue
  endprologue
  line 200
  raise 77, "passed"
  leave
)"));
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(r.num("inner"), 1);
    EXPECT_EQ(r.num("outer"), 1);
    EXPECT_EQ(r.num("code"), 77);
    EXPECT_EQ(r.str("etext"), "passed");
    // The search passed sub's frame, which has line numbers: flagged.
    EXPECT_EQ(r.num("ecode"), 100077);
    EXPECT_EQ(r.num("eline"), 20);
    // The history goes on from the first search.
    EXPECT_EQ(r.num("h1"), 200);
    EXPECT_EQ(r.str("n1"), "fails in Main program");
    EXPECT_EQ(r.num("h2"), 110);
    EXPECT_EQ(r.str("n2"), "sub in Main program");
    EXPECT_EQ(r.num("h3"), 20);
    EXPECT_EQ(r.str("n3"), "Main program");
    EXPECT_EQ(r.num("h4"), -1);
}

TEST(ExceptionsPassOn, AfterAnotherErrorWasHandledTheHistoryStartsAgain) {
    // main's inner handler first calls helper, which raises and handles an
    // error of its own; passing main's error on then cannot go on from the
    // last search: a new history starts at main's recorded line.
    auto r = run_program(main_program("num zero, q, code, eline, h1, h2\n str n1, n2", R"(
  unitname "Main program"
  line 10
  protect
  line 20
  protect
  line 30
  div 1, zero, q
  line 40
  jmp inner_done
  handler
  line 50
  call helper()
  bif 345
  endhandler
inner_done: line 60
  jmp outer_done
  handler
  line 70
  bif 38(code)
  bif 310(eline)
  bif 35(h1, n1)
  bif 35(h2, n2)
  endhandler
outer_done: line 80
)", R"(
routine helper
  routinename "helper in Main program"
  prologue
  endprologue
  line 300
  protect
  line 310
  raise 5, ""
  line 320
  jmp done
  handler
  line 330
  nop
  endhandler
done: line 340
  leave
)"));
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(r.num("code"), 3001);
    EXPECT_EQ(r.num("eline"), 30);
    EXPECT_EQ(r.num("h1"), 30);
    EXPECT_EQ(r.str("n1"), "Main program");
    EXPECT_EQ(r.num("h2"), -1);
}

TEST(ExceptionsPassOn, NegativeFlaggedCodesMoveDown) {
    auto r = run_program(guarded("num ecode, inner", "call sub(inner)", "bif 311(ecode)", "", R"(
routine sub
  routinename "sub in Main program"
  prologue
    ref num flag
  endprologue
  line 100
  protect
  line 110
  raise -42, ""
  line 120
  jmp done
  handler
  line 130
  bif 345
  endhandler
done: line 140
  leave
)"));
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(r.num("ecode"), -100042);
}

TEST(ExceptionsPassOn, PassedOnWithNoOuterHandlerIsUncaught) {
    auto r = run_program(guarded("num x", "raise 5, \"\"", "bif 345\n mov 1, x"));
    EXPECT_EQ(r.end_text(), "fatal_stop(uncaught exception)");
}

// Retry and continue run inside the local handler block the handler calls,
// as compiled handlers do.
std::string with_block(std::string_view decls, std::string_view body, std::string_view block,
                       std::string_view after = "") {
    std::string handler = "hcall blk\n  line 45\n  jmp after\nblk: line 47\n";
    handler += block;
    handler += "\n  hret";
    return guarded(decls, body, handler, after);
}

TEST(ExceptionsResume, RetryRunsTheFailingLineAgain) {
    auto r = run_program(with_block("num d, q, tries, handled",
                                    "add tries, 1, tries\n line 25\n div 12, d, q",
                                    "add handled, 1, handled\n mov 3, d\n bif 346"));
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    // The retry starts at line 25's first code: tries counts line 20 once.
    EXPECT_EQ(r.num("tries"), 1);
    EXPECT_EQ(r.num("handled"), 1);
    EXPECT_EQ(r.num("q"), 4);
    EXPECT_EQ(vm.top, vm.main_frame - 36 - 8 * 4);  // the block's GOSUB entries are gone
}

TEST(ExceptionsResume, RetryAgainAndAgain) {
    // Each retry fails again until the handler has fixed the divisor.
    auto r = run_program(with_block("num d, q, handled", "div 12, d, q",
                                    "add handled, 1, handled\n gt handled, 4\n bclr retry\n mov 6, d\n"
                                    "retry: bif 346"));
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(r.num("handled"), 5);
    EXPECT_EQ(r.num("q"), 2);
}

TEST(ExceptionsResume, ContinueResumesAfterTheFailingLine) {
    const struct {
        const char* what;
        const char* body;
        int a, b, c;
    } cases[] = {
        {"next line", "div 1, zero, q\n line 22\n mov 1, a\n line 24\n mov 1, b\n line 26\n mov 1, c", 1, 1, 1},
        {"rest of the failing line is skipped", "div 1, zero, q\n mov 1, a\n line 22\n mov 1, b\n mov 1, c", 0, 1, 1},
        // The next line opens a deeper group (an IF block): the whole group is skipped.
        {"next line opens a group",
         "div 1, zero, q\n group\n line 22\n mov 1, a\n line 24\n mov 1, b\n endgroup\n line 26\n mov 1, c",
         0, 0, 1},
        // The failing line ends a group part (a THEN part before ELSE): on after the group.
        {"last line before a group boundary",
         "group\n line 21\n div 1, zero, q\n groupsep\n line 22\n mov 1, a\n endgroup\n line 26\n mov 1, c",
         0, 0, 1},
        // A group that opens and closes on the following lines, nested deeper.
        {"nested groups",
         "div 1, zero, q\n group\n line 22\n mov 1, a\n group\n line 23\n mov 1, b\n endgroup\n line 24\n"
         " mov 1, b\n endgroup\n line 26\n mov 1, c",
         0, 0, 1},
    };
    for (const auto& c : cases) {
        auto r = run_program(with_block("num zero, q, a, b, c, handled", c.body,
                                        "add handled, 1, handled\n bif 347"));
        ASSERT_EQ(r.end_text(), "program_exit(0)") << c.what;
        EXPECT_EQ(r.num("handled"), 1) << c.what;
        EXPECT_EQ(r.num("a"), c.a) << c.what;
        EXPECT_EQ(r.num("b"), c.b) << c.what;
        EXPECT_EQ(r.num("c"), c.c) << c.what;
    }
}

TEST(ExceptionsResume, WithoutARecordedErrorRaiseSystemError) {
    // Retry, continue and pass on with nothing recorded raise -555, which
    // the block then handles.
    const char* calls[] = {"bif 345", "hcall blk\n jmp blk_done\nblk: bif 346\n hret\nblk_done: nop",
                           "hcall blk\n jmp blk_done\nblk: bif 347\n hret\nblk_done: nop"};
    for (const char* call : calls) {
        auto r = run_program(guarded("num code, after1", std::string(call) + "\n mov 1, after1", "bif 38(code)"));
        ASSERT_EQ(r.end_text(), "program_exit(0)") << call;
        EXPECT_EQ(r.num("code"), -555) << call;
        EXPECT_EQ(r.num("after1"), 0) << call;
    }
}

TEST(ExceptionsHandler, ErrorBifsReadTheRecordOfAnOuterFrame) {
    // helper's own frame records nothing: the bifs read main's record.
    auto r = run_program(guarded("num zero, q, eline, ecode\n str etext", "raise 12, \"text\"",
                                 "call helper(etext, eline, ecode)", "",
                                 "routine helper\n prologue\n ref str t\n ref num l\n ref num c\n endprologue\n"
                                 " bif 37(t)\n bif 310(l)\n bif 311(c)\n leave\n"));
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(r.str("etext"), "text");
    EXPECT_EQ(r.num("eline"), 20);
    EXPECT_EQ(r.num("ecode"), 12);
}

TEST(ExceptionsHandler, ErrorBifsWithoutAnyRecord) {
    auto r = run_program(main_program("num eline, ecode\n str etext*3", "bif 37(etext)\n bif 310(eline)\n bif 311(ecode)"));
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(r.str("etext"), "");
    EXPECT_EQ(r.num("eline"), 0);
    EXPECT_EQ(r.num("ecode"), 0);
}

TEST(ExceptionsHandler, ErrorTextTooLongForTheCellRaises1106) {
    auto r = run_program(main_program("num code\n str short*3", R"(
  line 10
  protect
  line 20
  protect
  line 30
  raise 9, "too long"
  line 40
  jmp inner_done
  handler
  line 50
  smov "abc", short
  bif 37(short)
  endhandler
inner_done: line 60
  jmp outer_done
  handler
  line 70
  bif 38(code)
  endhandler
outer_done: line 80
)"));
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(r.num("code"), 1106);
    EXPECT_EQ(r.str("short"), "abc");
}

TEST(ExceptionsHandler, NoRecordWhenTheHandlerStartsOnTheFailingLine) {
    // Without a line of its own for the jump over the handler, the walker
    // reaches the handler still on the failing line, and the frame records
    // nothing: the error bifs and retry see no error (the last raised code
    // is kept all the same).
    auto r = run_program(main_program("num zero, q, code, eline, h1\n str n1", R"(
  line 10
  protect
  line 20
  div 1, zero, q
  jmp after
  handler
  line 30
  bif 38(code)
  bif 310(eline)
  bif 35(h1, n1)
  endhandler
after: line 40
)"));
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(r.num("code"), 3001);
    EXPECT_EQ(r.num("eline"), 0);
    EXPECT_EQ(r.num("h1"), 20);
}

TEST(ExceptionsSoft, SoftRaiseWithoutHandlerHasNoEffect) {
    const struct {
        const char* what;
        const char* body;
        const char* end;
    } cases[] = {
        // A routine without line numbers, called from a program with them.
        {"routine without lines", "line 10\n call quiet()\n mov 1, after1", "program_exit(0)"},
        // The program itself has line numbers.
        {"program with lines", "line 10\n bif 354(3001)\n mov 1, after1", "program_exit(0)"},
        // Nothing has line numbers: nobody would ignore it.
        {"no lines anywhere", "call quiet()\n mov 1, after1", "fatal_stop(uncaught exception)"},
    };
    for (const auto& c : cases) {
        auto r = run_program(main_program("num after1, x", c.body,
                                          "routine quiet\n prologue\n endprologue\n"
                                          " bif 354(3001)\n add main.x, 1, main.x\n leave\n"));
        ASSERT_EQ(r.end_text(), c.end) << c.what;
        if (r.path == end_path::program_exit) EXPECT_EQ(r.num("after1"), 1) << c.what;
    }
}

TEST(ExceptionsSoft, SoftRaiseLeavesTheHistoryAndLastCodeAlone) {
    auto r = run_program(main_program("num code, h1\n str n1", R"(
  line 10
  raise_here: bif 354(77)
  line 20
  bif 38(code)
  bif 35(h1, n1)
)"));
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(r.num("code"), 0);
    EXPECT_EQ(r.num("h1"), -1);
}

TEST(ExceptionsLineTable, InvalidEntryStops) {
    for (int b : {0xAA, 0xB5, 0xBF}) {
        auto r = run_program(main_program("num zero, q",
                                          "lbytes " + std::to_string(b) + "\n line 10\n div 1, zero, q"));
        EXPECT_EQ(r.end_text(), "fatal_stop(read_ln_tab bug)") << b;
    }
}

TEST(ExceptionsLineTable, WatchFrameTestAfterUnwinding) {
    // The failing routine watches its own frame; unwinding to main's handler
    // leaves it, so bif 103's B-code runs before the handler code.
    auto r = run_program(guarded("num hooks, handled, order", "call watched()",
                                 "mov hooks, order\n add handled, 1, handled", "", R"(
usage 103 = hook
routine watched
  prologue
    num off, z, q
  endprologue
  bif 101(0, off)
  bif 102(off)
  div 1, z, q
  leave
routine hook
  prologue
  endprologue
  add main.hooks, 1, main.hooks
  leave
)"));
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(r.num("hooks"), 1);
    EXPECT_EQ(r.num("handled"), 1);
    EXPECT_EQ(r.num("order"), 1);
    EXPECT_EQ(vm.watch_frame, vm.main_frame);
}

}  // namespace
