// TIME, DATE$, RND, RANDOMIZE and PAUSE through B-code.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "bifs/time.h"
#include "harness.h"
#include "vm/state.h"

namespace {

// Gives the local date in the eight-character form that bif 62 is checked against. tm_year counts
// from 1900 and tm_mon from 0, so tm_year 124, tm_mon 2 and tm_mday 5 print as "20240305".
std::string today() {
    std::time_t now = std::time(nullptr);
    std::tm t;
    localtime_r(&now, &t);
    char s[16];
    std::snprintf(s, sizeof s, "%04d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    return s;
}

TEST(TimeBifs, TimeOfDayAndDate) {
    // The date is taken both before and after the run, so a run that crosses midnight still
    // matches one of the two.
    std::string before = today();
    auto r = run_program(R"(
        entry main
        routine main
          prologue unit
            num t
            str d*8
          endprologue
          bif 61(t)
          bif 62(d)
          end 0
    )");
    std::string after = today();
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_GE(r.dbl("t"), 0.0);
    EXPECT_LT(r.dbl("t"), 86401.0);
    std::string d = r.str("d");
    EXPECT_TRUE(d == before || d == after) << d;
}

// Seeds for the test bifs below.
uint32_t preset_seed = 0;

// Runs as bif 300 from inside the program. Linking resets the generator, so a seed stored before
// run_program would be lost. The secondary seed is fixed at 1 because the RANDOMIZE test computes
// its expected value from that.
void bif_preset_seed() {
    time_bifs.rnd.seed = preset_seed;
    time_bifs.rnd.secondary = 1;
}

// bif 300 has to come before the first bif 64, or the draws would start from the seed that linking
// sets.
const char* rnd_program = R"(
    entry main
    routine main
      prologue unit
        num a, b, c
      endprologue
      bif 300()
      bif 64(a)
      bif 64(b)
      bif 64(c)
      end 0
)";

TEST(TimeBifs, RndStartsTheSameOnEveryRun) {
    // Exact comparison works because a draw is an integer below 2^31 divided by 2^31, which a
    // double holds without rounding.
    const double expected[] = {0.5485076904296875, 0.07826921856030822, 0.6878762426786125};
    for (int run = 0; run < 2; ++run) {
        time_bifs.rnd.seed = 12345;  // whatever a previous run left: linking starts afresh
        auto r = run_program(R"(
            entry main
            routine main
              prologue unit
                num a, b, c
              endprologue
              bif 64(a)
              bif 64(b)
              bif 64(c)
              end 0
        )");
        ASSERT_EQ(r.end_text(), "program_exit(0)");
        EXPECT_EQ(r.dbl("a"), expected[0]);
        EXPECT_EQ(r.dbl("b"), expected[1]);
        EXPECT_EQ(r.dbl("c"), expected[2]);
        EXPECT_FALSE(r.is_int("a"));
    }
}

TEST(TimeBifs, RndZeroIsTheIntegerZero) {
    // seed * 1220703125 + 1 = 0 (mod 2^32): the next value is exactly 0.
    uint32_t inverse = 1;
    // Newton's step for an inverse modulo 2^32. For an odd multiplier the start value 1 is right
    // in at least the lowest bit, and each step doubles the number of right bits: 1, 2, 4, 8, 16,
    // 32.
    for (int i = 0; i < 5; ++i) inverse *= 2 - 1220703125u * inverse;
    preset_seed = uint32_t(0) - inverse;
    run_options o;
    o.bifs = {{300, bif_preset_seed}};
    auto r = run_program(rnd_program, o);
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_TRUE(r.is_int("a"));
    EXPECT_EQ(r.num("a"), 0);
    EXPECT_TRUE(r.is_int("b")) << "seed 1 halves to 0 as well";
    EXPECT_EQ(r.num("b"), 0);
    // The seed goes 0, 1, 1220703126. Halving the last gives 610351563, which is then divided by
    // 2^31.
    EXPECT_EQ(r.dbl("c"), 610351563 / 2147483648.0);
}

TEST(TimeBifs, RandomizeMixesClockProcessAndSecondary) {
    preset_seed = 1000;
    run_options o;
    o.bifs = {{300, bif_preset_seed}};
    uint32_t t0 = uint32_t(std::time(nullptr));
    auto r = run_program(R"(
        entry main
        routine main
          prologue unit
          endprologue
          bif 300()
          bif 240()
          end 0
    )", o);
    uint32_t t1 = uint32_t(std::time(nullptr));
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    // One step of the secondary generator from 1 gives 2745024. Its bits from 16 up are 41, so the
    // mixed value below is 1000 + 41 * pid.
    uint32_t s = 1u * 214013u + 2531011u;
    EXPECT_EQ(time_bifs.rnd.secondary, s);
    uint32_t mixed = 1000u + ((s >> 16) & 0x7FFFu) * uint32_t(getpid());
    // Unsigned subtraction undoes any wrap-around and leaves the clock's share, which must lie
    // between the two readings.
    EXPECT_GE(time_bifs.rnd.seed - mixed, t0);
    EXPECT_LE(time_bifs.rnd.seed - mixed, t1);
}

std::vector<int32_t> waits;
void record_wait(int32_t ms) { waits.push_back(ms); }

TEST(TimeBifs, PauseRoundsToMilliseconds) {
    // An empty list means that the wait hook is not called. Halves round up: 0.0005 s is 0.5 ms
    // and waits 1, while 0.4 ms waits not at all. 1e10 s is 1e13 ms, too large for int32_t, and is
    // held at INT32_MAX.
    struct {
        const char* seconds;
        std::vector<int32_t> waited;
    } cases[] = {
        {"0", {}},
        {"-1", {}},
        {"0.0004", {}},
        {"0.0005", {1}},
        {"0.0015", {2}},
        {"2", {2000}},
        {"1e10", {INT32_MAX}},
    };
    time_bifs.wait = record_wait;
    for (const auto& c : cases) {
        waits.clear();
        auto r = run_program(std::string(R"(
            entry main
            routine main
              prologue unit
              endprologue
              bif 248()") + c.seconds + R"()
              end 0
        )");
        EXPECT_EQ(r.end_text(), "program_exit(0)") << c.seconds;
        EXPECT_EQ(waits, c.waited) << c.seconds;
    }
}

bool flag_while_pumping = false;
int pumps = 0;
void note_pump() {
    ++pumps;
    if (vm.wait_flag) flag_while_pumping = true;  // other pumps (the end of the run) come without it
}

TEST(TimeBifs, PauseWaitsPumpingWithTheWaitFlagSet) {
    run_options o;
    o.pump = note_pump;
    pumps = 0;
    flag_while_pumping = false;
    auto start = std::chrono::steady_clock::now();
    auto r = run_program(R"(
        entry main
        routine main
          prologue unit
          endprologue
          bif 248(0.0015)
          end 0
    )", o);
    auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    // 0.0015 s rounds to 2 ms. The time covers the whole run, so it can be bounded from below but
    // not from above.
    EXPECT_GE(waited, std::chrono::milliseconds(2));
    EXPECT_GT(pumps, 0);
    EXPECT_TRUE(flag_while_pumping);
    EXPECT_FALSE(vm.wait_flag) << "restored afterwards";
}

}  // namespace
