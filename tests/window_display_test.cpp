// A bound program on a real X server (Xvfb), driven by xdotool the way a
// person would: it shows its default window, records the events it gets
// into a file until "q" is typed, and leaves a screenshot. Skipped when
// Xvfb or xdotool is missing; scripts/setup.sh installs both.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "harness.h"
#include "startup_support.h"
#include "toolkit_support.h"

namespace {

using toolkit_test::have;
using toolkit_test::shell;

// Shows the default window, switches event handling on, and appends
// "NAME x1 x2;" for each event to a log until the key "q"; then writes the
// log to the file EVENTS and ends.
const char* recorder = R"(
    entry main
    routine main
      prologue unit
        num w, a, b, x, fsize, handle, status, n
        str t, log, s
      endprologue
      bif 437("DEFAULT WINDOW CHECK", "", x)
      bif 442(-1, t, w, a, b)
more: bif 442(1, t, w, a, b)
      seq t, ""
      bset more
      cat log, t, log
      bif 13(a, s)
      cat log, " ", log
      cat log, s, log
      bif 13(b, s)
      cat log, " ", log
      cat log, s, log
      cat log, ";", log
      seq t, "KEYPRESS"
      bclr more
      eq a, 113
      bclr more
      bif 112("EVENTS", status)
      bif 107(0, "EVENTS", 0, 0, 0, fsize, handle, status)
      bif 10(log, n)
      bif 109(handle, 0, log, n, status)
      bif 108(handle)
      end 0
)";

uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

TEST(WindowDisplay, ClicksAndKeysReachTheProgram) {
    if (!have("Xvfb") || !have("xdotool")) GTEST_SKIP() << "needs Xvfb and xdotool";
    startup_test::temp_dir dir;
    std::string events = dir / "events.txt";
    std::string text = recorder;
    for (size_t at; (at = text.find("EVENTS")) != std::string::npos;) text.replace(at, 6, events);
    std::string prog = startup_test::make_program(dir, "recorder", assemble_ok(text));
    std::string err = dir / "err";
    std::string shot = dir / "shot.png";

    toolkit_test::desktop_run d;
    ASSERT_EQ(d.start(prog, "^Yarrow BASIC Desk Edition$", shot, err), "") << "the default window did not appear";
    const std::string& env = d.env;
    const std::string& id = d.id;
    pid_t yb = d.pid;

    // A click at client (50, 60), then "hi" and "q".
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    shell(env + "xdotool mousemove --window " + id + " 50 60 click 1");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    shell(env + "xdotool windowfocus " + id + " 2>/dev/null");
    shell(env + "xdotool type --window " + id + " --delay 50 hi");
    int status = 0;
    if (!toolkit_test::poke_until_exit(yb, 200, status, [&] {
            shell(env + "xdotool type --window " + id + " q");
        }))
        FAIL() << "the program did not end on q\n" << startup_test::read_text(err);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << startup_test::read_text(err);

    std::string log = startup_test::read_text(events);
    size_t click = log.find("SINGLE 50 60;");
    size_t up = log.find("MOUSE UP 50 60;");
    size_t h = log.find("KEYPRESS 104 0;");
    size_t i = log.find("KEYPRESS 105 0;");
    size_t q = log.find("KEYPRESS 113 0;");
    EXPECT_NE(click, std::string::npos) << log;
    EXPECT_NE(up, std::string::npos) << log;
    EXPECT_NE(h, std::string::npos) << log;
    EXPECT_NE(i, std::string::npos) << log;
    EXPECT_NE(q, std::string::npos) << log;
    EXPECT_LT(click, up) << log;
    EXPECT_LT(h, i) << log;
    EXPECT_LT(i, q) << log;

    // The screenshot is the client area of the default window: white, as
    // the program drew nothing.
    std::vector<uint8_t> png = startup_test::read_bytes(shot);
    ASSERT_GE(png.size(), 24u) << "no screenshot";
    EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
    EXPECT_EQ(be32(png, 16), 1024u - 80u) << "width of the client area";
    EXPECT_GT(be32(png, 20), 300u);
    EXPECT_LE(be32(png, 20), 768u - 120u);
}

}  // namespace

namespace {

// The same kind of program headless, in a subprocess: the offscreen screen,
// the screenshot at the end, exit code 0.
TEST(WindowHeadless, BoundProgramLeavesItsScreenshot) {
    startup_test::temp_dir dir;
    std::string shot = dir / "shot.png";
    std::string prog = startup_test::make_program(dir, "shows", assemble_ok(main_program(
        "num x", "bif 437(\"DEFAULT WINDOW CHECK\", \"\", x)\nbif 437(\"sdt\", \"Headless\", x)")));
    std::string err = dir / "err";
    pid_t pid = toolkit_test::spawn({prog}, toolkit_test::environment({{"YB_SCREENSHOT", shot},
                                                                         {"QT_QPA_PLATFORM", "offscreen"}},
                                                                        {"DISPLAY", "WAYLAND_DISPLAY"}),
                                    "", err);
    ASSERT_GT(pid, 0);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << startup_test::read_text(err);
    std::vector<uint8_t> png = startup_test::read_bytes(shot);
    ASSERT_GE(png.size(), 24u) << "no screenshot\n" << startup_test::read_text(err);
    EXPECT_EQ(be32(png, 16), 1024u - 80u);
    EXPECT_GT(be32(png, 20), 300u);
}

}  // namespace
