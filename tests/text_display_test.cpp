// The guessing game on a real X server (Xvfb), typed into with xdotool the
// way a person plays it: the guesses reach it, it ends after "Press any
// key." only when a key is pressed, and its window's picture equals, pixel
// for pixel, the picture of the same game played headless in batch mode
// (above the prompt, which batch mode does not draw). Skipped when Xvfb or
// xdotool is missing; scripts/setup.sh installs both.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <vector>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "harness.h"
#include "startup_support.h"
#include "toolkit_support.h"

using namespace startup_test;

namespace {

using toolkit_test::have;
using toolkit_test::shell;

std::string png_tool() { return std::string(YB_SOURCE_DIR) + "/tests/png_pixels.py"; }

std::string example_text(const std::string& name) {
    std::ifstream f(std::string(YB_SOURCE_DIR) + "/examples/" + name);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST(TextDisplay, TheGuessingGameTypedIntoOnADesktop) {
    if (!have("Xvfb") || !have("xdotool") || !have("python3")) GTEST_SKIP() << "needs Xvfb, xdotool, python3";
    temp_dir dir;
    std::string prog = make_program(dir, "guess", assemble_ok(example_text("guess.ybs")));
    std::string shot = dir / "desk.png", out = dir / "out", err = dir / "err";
    toolkit_test::desktop_run d;
    ASSERT_EQ(d.start(prog, "^Yarrow BASIC Desk Edition$", shot, err, out, 150), "") << "the game's window did not appear";
    const std::string& env = d.env;
    const std::string& id = d.id;
    pid_t yb = d.pid;
    // No window manager: give the window the focus, then type as a person.
    shell(env + "xdotool windowfocus --sync " + id + " 2>/dev/null");
    for (const char* guess : {"50", "25", "60", "55"}) {
        shell(env + "xdotool type --window " + id + " --delay 30 " + guess);
        shell(env + "xdotool key --window " + id + " Return");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    int status = 0;
    EXPECT_EQ(waitpid(yb, &status, WNOHANG), 0) << "it did not wait at \"Press any key.\"";
    if (!toolkit_test::poke_until_exit(yb, 300, status, [&] {
            shell(env + "xdotool key --window " + id + " space");
        }))
        FAIL() << "a key did not end the run";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << read_text(err);
    EXPECT_EQ(read_text(out), "") << "with a display nothing goes to standard output";

    // The same game headless in batch mode, with its picture.
    std::string batch_shot = dir / "batch.png";
    std::string cmd = "printf '50\\n25\\n60\\n55\\n' | env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen "
                      "YB_SCREENSHOT=" + batch_shot + " " + prog;
    std::string lines = shell(cmd);
    EXPECT_NE(lines.find("Right! You found it in 4 guesses."), std::string::npos) << lines;

    std::string size = shell(png_tool() + " size " + shot);
    ASSERT_EQ(size, shell(png_tool() + " size " + batch_shot));
    int w = 0, h = 0;
    ASSERT_EQ(std::sscanf(size.c_str(), "%d %d", &w, &h), 2);
    // Everything above the prompt's line is the same; the prompt is there
    // on the desktop only.
    const int prompt_top = h - 40;
    EXPECT_EQ(shell(png_tool() + " diff " + shot + " " + batch_shot + " 0 " + std::to_string(prompt_top)), "0\n");
    EXPECT_GT(std::stoi(shell(png_tool() + " ink " + shot + " 0 100")), 0);
    EXPECT_GT(std::stoi(shell(png_tool() + " ink " + shot + " " + std::to_string(prompt_top) + " " +
                              std::to_string(h))),
              0);
    EXPECT_EQ(shell(png_tool() + " ink " + batch_shot + " " + std::to_string(prompt_top) + " " +
                    std::to_string(h)),
              "0\n");
}

}  // namespace
