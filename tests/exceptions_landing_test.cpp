// Landings that make no progress: a handler that starts on the very
// instruction that raises lands on it again at once, with nothing counted.
// The run must stay responsive (each such landing is a yield point) and
// end with a fatal stop, while programs that retry a failing line or pass
// an error out through many frames run as before.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "startup_support.h"
#include "vm/exceptions.h"

namespace {

// The line table is line 10 (its code step reaches the code after the prologue, offset 18),
// a protected block and the end of the table: the block has no handler
// part, so its handler starts where the walk ends, on `div 1, a, b`, which
// raises 3001 again and again.
const char* self_landing = R"(
entry main
routine main
  prologue unit
    num a, b
  endprologue
  lbytes 0x0A, 0xD2, 0xA0, 0xA3
  div 1, a, b
  end 0
)";

int yields_seen = 0;
void count_pump() { ++yields_seen; }

TEST(ExceptionsLanding, AnErrorThatLandsOnItselfPumpsAndThenStops) {
    yields_seen = 0;
    run_options o;
    o.pump = count_pump;
    auto r = run_program(self_landing, o);
    EXPECT_EQ(r.end_text(), "fatal_stop(exception loop)");
    EXPECT_EQ(r.instructions, 0u) << "nothing ran between the landings";
    // Every landing after the first made no progress; each was a yield point.
    EXPECT_EQ(yields_seen, int(landing_repeat_limit) - 1);
    ASSERT_FALSE(r.log.empty());
    EXPECT_EQ(r.log.back(), "fatal stop: exception loop in routine 0 line 10");
}

TEST(ExceptionsLanding, RetryingAFailingLineManyTimesStillRuns) {
    // Far more failures than the limit; each runs the handler's code first.
    const int tries = 5 * int(landing_repeat_limit);
    auto r = run_program(main_program("num d, q, handled", R"(
  line 10
  protect
  line 20
  div 12, d, q
  line 30
  jmp done
  handler
  line 40
  hcall blk
  line 45
  jmp done
blk: line 47
  add handled, 1, handled
  ge handled, )" + std::to_string(tries) + R"(
  bclr again
  mov 6, d
again: bif 346
  hret
  endhandler
done: line 50
)"));
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(r.num("handled"), tries);
    EXPECT_EQ(r.num("q"), 2);
}

TEST(ExceptionsLanding, PassingAnErrorOutThroughManyFramesStillRuns) {
    // Each level's handler passes the error on at once: landings with
    // nothing run between them, but every one in another frame.
    const int depth = int(landing_repeat_limit) + 200;
    auto r = run_program(main_program("num code, n", R"(
  line 10
  protect
  line 20
  mov )" + std::to_string(depth) + R"(, n
  call down()
  line 30
  jmp done
  handler
  line 40
  bif 38(code)
  endhandler
done: line 50
)", R"(
routine down
  prologue
  endprologue
  line 100
  protect
  line 110
  sub main.n, 1, main.n
  gt main.n, 0
  bclr bottom
  call down()
  jmp done
bottom: raise 77, "deep"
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
    EXPECT_EQ(r.num("code"), 77);
    EXPECT_EQ(r.num("n"), 0);
}

// The debug log of a fatal stop says where the program stood and, for an
// error nobody handles, its code.
TEST(ExceptionsLanding, FatalStopLogNamesTheRoutineAndLine) {
    auto r = run_program(main_program("num zero, q", R"(
  unitname "Main program"
  line 10
  mov 0, zero
  line 20
  call inner()
)", R"(
routine inner
  routinename "inner in Main program"
  prologue
  endprologue
  line 300
  div 1, main.zero, main.q
  leave
)"));
    ASSERT_EQ(r.end_text(), "fatal_stop(uncaught exception)");
    ASSERT_FALSE(r.log.empty());
    EXPECT_EQ(r.log.back(), "fatal stop: uncaught exception in inner in Main program line 300, exception 3001");

    // An illegal opcode: no exception, only the position.
    r = run_program(main_program("", "  unitname \"Main program\"\n  line 10\n  bytes 0x01"));
    ASSERT_EQ(r.end_text(), "fatal_stop(illegal op)");
    ASSERT_FALSE(r.log.empty());
    EXPECT_EQ(r.log.back(), "fatal stop: illegal op in Main program line 10");

    // A damaged line table stops the walk that would name the position: one
    // line without it, and the next stop names its position again.
    r = run_program(main_program("num zero, q", "lbytes 0xAA\n line 10\n div 1, zero, q"));
    ASSERT_EQ(r.end_text(), "fatal_stop(read_ln_tab bug)");
    EXPECT_EQ(r.log, std::vector<std::string>{"fatal stop: read_ln_tab bug"});
    r = run_program(main_program("", "  unitname \"Main program\"\n  line 10\n  bytes 0x01"));
    ASSERT_FALSE(r.log.empty());
    EXPECT_EQ(r.log.back(), "fatal stop: illegal op in Main program line 10");
}

// The same from outside: a bound program with a file "debug" beside it.
TEST(ExceptionsLanding, DebugLogOfABoundProgramsFatalStop) {
    startup_test::temp_dir dir;
    std::string prog = startup_test::make_program(dir, "prog", assemble_ok(main_program("num zero, q", R"(
  unitname "Main program"
  line 10
  div 1, zero, q
)")));
    startup_test::write_bytes(dir / "debug", {});
    auto res = startup_test::run(prog);
    EXPECT_EQ(res.exit_code, 1);
    std::string log = startup_test::read_text(dir / "debug");
    EXPECT_EQ(log.rfind("start: Yarrow BASIC run-time ", 0), 0u) << log;
    EXPECT_NE(log.find("\nfatal stop: uncaught exception in Main program line 10, exception 3001\nend: exit code 1\n"),
              std::string::npos)
        << log;
}

}  // namespace
