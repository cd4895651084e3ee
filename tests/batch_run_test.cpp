// Batch mode end to end: bound programs run headless as subprocesses, with
// standard input and output as a shell pipeline gives them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "startup_support.h"
#include "toolkit_support.h"

using namespace startup_test;

namespace {

std::string example_text(const std::string& name) {
    std::ifstream f(std::string(YB_SOURCE_DIR) + "/examples/" + name);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

struct batch_run {
    int exit_code = -1;   // -1: it did not exit normally
    int signal = 0;       // the signal that ended it, if one did
    std::string out, err;
};

// Runs `program` headless (batch mode on by default) with `input` as its
// standard input (`close_input`: no standard input at all), and the
// environment additions `env`.
batch_run run_batch(const std::string& program, const std::string& input, bool close_input = false,
                    const std::vector<std::pair<std::string, std::string>>& env = {},
                    const std::string& out_path = "") {
    temp_dir io;
    std::string in = io / "in", out = out_path.empty() ? io / "out" : out_path, err = io / "err";
    {
        std::ofstream f(in, std::ios::binary);
        f << input;
    }
    // The runner has Qt's threads: everything is prepared here, and the
    // child only execs (posix_spawn).
    std::map<std::string, std::string> set{{"QT_QPA_PLATFORM", "offscreen"}};
    for (const auto& [k, v] : env) set[k] = v;
    std::vector<std::string> environment =
        toolkit_test::environment(set, {"DISPLAY", "WAYLAND_DISPLAY", "YB_BATCH", "YB_SCREENSHOT"});
    std::vector<char*> av{const_cast<char*>(program.c_str()), nullptr}, ev;
    for (auto& e : environment) ev.push_back(const_cast<char*>(e.c_str()));
    ev.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (close_input) posix_spawn_file_actions_addclose(&fa, 0);
    else posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
    // Appending, as a shell's >> does: what a child appends to the same
    // file lands after what the program wrote before it.
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, av.data(), ev.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return {};
    int status = 0;
    waitpid(pid, &status, 0);
    batch_run r;
    if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    r.out = read_text(out);
    r.err = read_text(err);
    return r;
}

// The text-output routines the examples use (say, newline), for programs
// of the tests: rows from the window's size, scrolling past the bottom.
const char* printer = R"(
routine say
        prologue
          val str text
        endprologue
        bif 43(main.row, 1, text)
        call newline()
        leave
routine newline
        prologue
        endprologue
        add main.row, 1, main.row
        gt main.row, main.rows
        bclr done
        bif 46(1, 1, main.rows, main.cols, 1)
        mov main.rows, main.row
        bif 45(main.row, 1, main.row, main.cols)
done:   leave
)";

// A main program with the printer's variables set up from bif 117.
std::string printing_program(const std::string& decls, const std::string& body) {
    return "entry main\nroutine main\n prologue unit\n  num row, rows, cols, w, h, cw, lh, z1, z2\n  " +
           decls +
           "\n endprologue\n bif 117(w, h, cw, lh, z1, z2)\n div h, lh, rows\n bif 3(rows, rows)\n"
           " div w, cw, cols\n bif 3(cols, cols)\n mov 1, row\n" +
           body + "\n end 0\n" + printer;
}

class BatchRun : public ::testing::Test {
  protected:
    temp_dir dir;
    std::string bind(const std::string& name, const std::string& text) {
        return make_program(dir, name, assemble_ok(text));
    }
};

std::string numbered_lines(int from, int to, const std::string& prefix = "row ") {
    std::string s;
    for (int i = from; i <= to; i++) s += prefix + std::to_string(i) + "\n";
    return s;
}

TEST_F(BatchRun, AThousandRowsThroughScrollingComeOutOnceEachInOrder) {
    std::string prog = bind("rows", printing_program("num i\n str t", R"(
again:  for i, 1, 1000, 1, done
        bif 13(i, t)
        cat "row ", t, t
        call say(t)
        next again
done:
)"));
    batch_run r = run_batch(prog, "");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, numbered_lines(1, 1000));
}

TEST_F(BatchRun, TheTableExampleScrollsPastTheBottom) {
    batch_run r = run_batch(bind("table", example_text("table.ybs")), "");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::istringstream lines(r.out);
    std::vector<std::string> v;
    for (std::string l; std::getline(lines, l);) v.push_back(l);
    ASSERT_EQ(v.size(), 62u) << r.out;
    EXPECT_EQ(v[0], "         n       n^2       n^3       n^4");
    EXPECT_EQ(v[1], "        --       ---    ------   -------");
    EXPECT_EQ(v[2], "         1         1         1         1");
    EXPECT_EQ(v[61], "        60      3600    216000  12960000");
    // No "Press any key." in a pipeline: nobody could press one.
    EXPECT_EQ(r.err, "");
}

TEST_F(BatchRun, KeysOnStandardInputReachTheKeyBifs) {
    // The first key through bif 120; then bif 121 reports the others
    // waiting; then each through bif 120, its code on a row, up to Enter.
    std::string prog = bind("keys", printing_program("num k, kw, n\n str t", R"(
        bif 120(0, k)
        bif 13(k, t)
        call say(t)
        mov 0, n
poll:   bif 121(0, kw)
        eq kw, 1
        bset seen
        add n, 1, n
        gt n, 200000
        bclr poll
seen:   bif 13(kw, t)
        cat "waiting ", t, t
        call say(t)
next_:  bif 120(0, k)
        bif 13(k, t)
        call say(t)
        eq k, 13
        bclr next_
)"));
    batch_run r = run_batch(prog, "a\xe9\x1b[A\x1b[D\r\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "97\nwaiting 1\n233\n301\n304\n13\n");
}

TEST_F(BatchRun, TheGuessingGameInAPipeline) {
    std::string prog = bind("guess", example_text("guess.ybs"));
    // It thinks of 55: input that runs out while it waits ends the run.
    batch_run r = run_batch(prog, "50\n25\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out,
              "I am thinking of a number from 1 to 100.\n"
              "Type a guess and press Enter.\n"
              "Your guess? 50\nToo low.\n"
              "Your guess? 25\nToo low.\n"
              "Your guess?\n");
    EXPECT_NE(r.err.find("end of standard input"), std::string::npos) << r.err;

    // That end writes the picture asked for, as every end of a run does.
    std::string shot = dir / "guess.png";
    r = run_batch(prog, "50\n", false, {{"YB_SCREENSHOT", shot}});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_GT(read_text(shot).size(), 100u) << "no " << shot;

    // Backspace, keys it ignores, and a game won.
    r = run_batch(prog, "7x0\n57\b\b9\n55\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out,
              "I am thinking of a number from 1 to 100.\n"
              "Type a guess and press Enter.\n"
              "Your guess? 70\nToo high.\n"
              "Your guess? 9\nToo low.\n"
              "Your guess? 55\nRight! You found it in 3 guesses.\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(BatchRun, TheGuessingGameAtATerminalShowsEachPromptBeforeItsAnswer) {
    // A terminal on both streams, as a person at a shell has it: the
    // terminal echoes each typed line itself, so a guess shows once, after
    // the prompt it answers.
    std::string prog = bind("guess", example_text("guess.ybs"));
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    std::vector<std::string> environment = toolkit_test::environment(
        {{"QT_QPA_PLATFORM", "offscreen"}}, {"DISPLAY", "WAYLAND_DISPLAY", "YB_BATCH", "YB_SCREENSHOT"});
    std::vector<char*> av{const_cast<char*>(prog.c_str()), nullptr}, ev;
    for (auto& e : environment) ev.push_back(const_cast<char*>(e.c_str()));
    ev.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    for (int fd = 0; fd <= 2; fd++) posix_spawn_file_actions_adddup2(&fa, slave, fd);
    posix_spawn_file_actions_addclose(&fa, master);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, prog.c_str(), &fa, nullptr, av.data(), ev.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    close(slave);
    std::string seen;
    // Reads the terminal until `what` has come `times` times in all (or it
    // closes, or nothing comes for long: a hang fails the test, not the run).
    auto read_until = [&](const std::string& what, int times) {
        for (;;) {
            int found = 0;
            for (size_t at = seen.find(what); at != std::string::npos; at = seen.find(what, at + 1)) found++;
            if (found >= times) return true;
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 20000) <= 0) return false;
            char buf[512];
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) return false;
            seen.append(buf, size_t(n));
        }
    };
    int round = 0;
    for (const char* guess : {"50\r", "60\r", "55\r"}) {
        ASSERT_TRUE(read_until("Your guess? ", ++round)) << seen;
        ASSERT_EQ(write(master, guess, 3), 3);
    }
    read_until("\x01", 1);   // to the end of the run
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(seen,
              "I am thinking of a number from 1 to 100.\r\n"
              "Type a guess and press Enter.\r\n"
              "Your guess? 50\r\nToo low.\r\n"
              "Your guess? 60\r\nToo high.\r\n"
              "Your guess? 55\r\nRight! You found it in 3 guesses.\r\n");
}

TEST_F(BatchRun, AFatalStopRightAfterAPauseLeavesNothingBehind) {
    // The pause's timer, fired, waits for the next pump to be deleted; a
    // fatal stop never pumps again, so the process end deletes it. Under
    // the sanitizer build the leak checker runs in the child and would add
    // its report to standard error.
    std::string prog = bind("pause_stop", R"(
entry main
routine main
 prologue unit
 endprologue
 bif 43(1, 1, "before")
 bif 248(0.01)
 bif 335(-1)
 end 0
)");
    std::vector<std::pair<std::string, std::string>> env{
        {"ASAN_OPTIONS", "detect_leaks=1"},
        {"LSAN_OPTIONS", "suppressions=" + std::string(YB_SOURCE_DIR) + "/fuzz/lsan.supp:print_suppressions=0"}};
    batch_run r = run_batch(prog, "", false, env);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "before\n");
    EXPECT_EQ(r.err, "error: uncaught exception\n");
}

TEST_F(BatchRun, InputThatIsEmptyClosedOrBinaryNeverHangs) {
    std::string prog = bind("guess", example_text("guess.ybs"));
    for (bool closed : {false, true}) {
        batch_run r = run_batch(prog, "", closed);
        EXPECT_EQ(r.exit_code, 0) << closed << r.err;
        EXPECT_NE(r.err.find("end of standard input"), std::string::npos) << r.err;
    }
    std::string noise;
    for (int i = 0; i < 100000; i++) noise += char((i * 7919 + i / 13) & 0xFF);
    batch_run r = run_batch(prog, noise);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.signal, 0);
}

TEST_F(BatchRun, AReaderThatGoesAwayEndsTheRunWithoutASignal) {
    std::string prog = bind("many", printing_program("num i\n str t", R"(
again:  for i, 1, 200000, 1, done
        bif 13(i, t)
        cat "row ", t, t
        call say(t)
        next again
done:
)"));
    temp_dir io;
    std::string status = io / "status";
    std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen bash -c '\"$0\" | head -1 > \"$1\"; "
                      "echo \"${PIPESTATUS[0]}\" >> \"$1\"' " + prog + " " + status;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(read_text(status), "row 1\n0\n");

    // Started with standard output (and input) closed: the run goes on to
    // its end.
    cmd = "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen bash -c '\"$0\" >&- <&-; "
          "echo \"$?\" > \"$1\"' " + prog + " " + status;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(read_text(status), "0\n");
}

TEST_F(BatchRun, LinesWrittenBeforeAChildComeBeforeWhatItWrites) {
    // A started program gets /dev/null for its standard streams; this one
    // appends to the file our standard output goes to.
    std::string out = dir / "out";
    std::string prog = bind("child", printing_program("", R"(
        call say("before")
        bif 356("!echo child >> )" + out + R"(", "", 1)
        call say("after")
)"));
    batch_run r = run_batch(prog, "", false, {}, out);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "before\nchild\nafter\n");
}

TEST_F(BatchRun, OffWithYbBatch0AndThenNothingOnStandardOutput) {
    std::string prog = bind("rows", printing_program("", R"(
        call say("quiet")
)"));
    batch_run r = run_batch(prog, "", false, {{"YB_BATCH", "0"}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST_F(BatchRun, TheEndPromptIsDrawnHeadlessAndNotInBatchMode) {
    if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs python3";
    // A program that shows nothing and ends with the prompt: headless with
    // batch mode off it is drawn (baseline at x 1, client height - 10) and
    // not waited for; in batch mode it is not drawn at all.
    std::string prog = bind("prompt", "entry main\nroutine main\n prologue unit\n endprologue\n end 1\n");
    std::string tool = std::string(YB_SOURCE_DIR) + "/tests/png_pixels.py";
    auto shell = [](const std::string& cmd) {
        std::string out;
        if (FILE* p = popen(cmd.c_str(), "r")) {
            char buf[256];
            while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
            pclose(p);
        }
        return out;
    };
    std::string shot = dir / "prompt.png";
    batch_run r = run_batch(prog, "", false, {{"YB_BATCH", "0"}, {"YB_SCREENSHOT", shot}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    int w = 0, h = 0, left = 0, top = 0, right = 0, bottom = 0;
    ASSERT_EQ(std::sscanf(shell(tool + " size " + shot).c_str(), "%d %d", &w, &h), 2);
    ASSERT_EQ(std::sscanf(shell(tool + " box " + shot).c_str(), "%d %d %d %d", &left, &top, &right, &bottom), 4);
    EXPECT_LE(left, 3) << "starts at x 1";
    EXPECT_GT(right, 90) << "\"Press any key.\" is 14 characters";
    EXPECT_LT(top, h - 10) << "above its baseline";
    EXPECT_GE(top, h - 10 - 14);
    EXPECT_GT(bottom, h - 10 - 4);
    EXPECT_LE(bottom, h - 10 + 5) << "descenders below the baseline at most";

    r = run_batch(prog, "", false, {{"YB_BATCH", "1"}, {"YB_SCREENSHOT", shot}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(shell(tool + " box " + shot), "empty\n");
    EXPECT_EQ(r.out, "");
}

}  // namespace
