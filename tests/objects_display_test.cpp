// Window objects on a real X server (Xvfb), driven with xdotool: a bound
// program opens three windows, records the events it gets (name, window,
// two numbers) into a file, frees each window in which "x" is typed and
// ends on "q"; the test moves the focus, resizes a window, closes two and
// checks the events and the screenshot the last one leaves. Skipped when
// Xvfb or xdotool is missing; scripts/setup.sh installs both.
//
// Without a window manager nobody draws close boxes under Xvfb, so the
// windows are closed the way the program offers: a key typed into each.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "objects_support.h"
#include "startup_support.h"
#include "toolkit_support.h"

namespace {

using toolkit_test::have;
using toolkit_test::shell;

std::string recorder(const std::string& events) {
    obj_tests::obj_prog p;
    p.decls += "num ew, a, b, k, closed, fsize, handle, status, n\n str t, log, s\n";
    const char* titles[] = {"Win A", "Win B", "Win C"};
    const char* ids[] = {"w", "w2", "o"};
    for (int i = 0; i < 3; i++) {
        double l = 50 + 330 * i;
        // CREATE kind 1 with its attributes, then SHOW twice (the first
        // creates it hidden, as "visible" was set... the visible flag makes
        // the first SHOW show it).
        p.call(0, ids[i], {"title", "visible", "resize box", "close box", "rectangle", "background color"},
               {titles[i]}, {1, 1, 1, 1, l, l + 300, 400, 100, 12});
        p.call(4, ids[i], {}, {}, {});
    }
    std::string fk = p.arrays({}, {}, {});
    p.raw("bif 442(-1, t, ew, a, b)\n"
          "more: bif 442(1, t, ew, a, b)\n"
          " seq t, \"\"\n bset more\n"
          + obj_tests::log_event({"ew", "a", "b"}) +
          " seq t, \"KEYPRESS\"\n bclr more\n"
          " eq a, 113\n bset quit\n"
          " eq a, 120\n bclr more\n"
          " mov ew, k\n"
          " bif 508(6, k, a" + fk + ", s" + fk + ", v" + fk + ")\n"
          " jmp more\n"
          "quit:" + obj_tests::write_log(events));
    return p.text();
}

TEST(ObjectsDisplay, ThreeWindowsFocusResizeAndClose) {
    if (!have("Xvfb") || !have("xdotool")) GTEST_SKIP() << "needs Xvfb and xdotool";
    startup_test::temp_dir dir;
    std::string events = dir / "events.txt";
    std::string prog = startup_test::make_program(dir, "windows", assemble_ok(recorder(events)));
    std::string err = dir / "err";
    std::string shot = dir / "shot.png";

    toolkit_test::desktop_run d;
    ASSERT_EQ(d.start(prog, "^Win C$", shot, err), "") << "the windows did not appear";
    const std::string& env = d.env;
    pid_t yb = d.pid;
    auto find = [&](const char* title) { return d.find(std::string("^") + title + "$"); };
    std::string id[3];
    id[2] = d.id;
    id[0] = find("Win A");
    id[1] = find("Win B");
    ASSERT_FALSE(id[0].empty());
    ASSERT_FALSE(id[1].empty());

    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Focus to B, then A; A is made smaller; "x" in C and B frees them.
    shell(env + "xdotool windowfocus --sync " + id[1] + " 2>/dev/null");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    shell(env + "xdotool windowfocus --sync " + id[0] + " 2>/dev/null");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    shell(env + "xdotool windowsize --sync " + id[0] + " 200 150 2>/dev/null");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The focus may move on its own while a window goes away: the key is
    // typed again until the window is gone.
    for (int w : {2, 1}) {
        const char* title = w == 2 ? "Win C" : "Win B";
        for (int i = 0; i < 30 && !find(title).empty(); i++) {
            shell(env + "xdotool windowfocus --sync " + id[w] + " 2>/dev/null");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            shell(env + "xdotool type --window " + id[w] + " x 2>/dev/null");
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
    EXPECT_TRUE(find("Win C").empty()) << "window 3 is still open";
    EXPECT_TRUE(find("Win B").empty()) << "window 2 is still open";

    int status = 0;
    if (!toolkit_test::poke_until_exit(yb, 200, status, [&] {
            shell(env + "xdotool windowfocus " + id[0] + " 2>/dev/null");
            shell(env + "xdotool type --window " + id[0] + " q");
        }))
        FAIL() << "the program did not end on q\n" << startup_test::read_text(err);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << startup_test::read_text(err);

    std::string log = startup_test::read_text(events);
    EXPECT_NE(log.find("SELECT 2 "), std::string::npos) << log;   // focus went to window 2
    EXPECT_NE(log.find("SELECT 1 "), std::string::npos) << log;
    EXPECT_NE(log.find("SIZE 1 "), std::string::npos) << log;
    EXPECT_NE(log.find("KEYPRESS 3 120 0;"), std::string::npos) << log;
    EXPECT_NE(log.find("KEYPRESS 2 120 0;"), std::string::npos) << log;
    EXPECT_LT(log.find("KEYPRESS 3 120 0;"), log.find("KEYPRESS 2 120 0;")) << log;
    EXPECT_NE(log.find("KEYPRESS 1 113 0;"), std::string::npos) << log;

    // Window 1's picture: its client area, all of it the background
    // colour (12, red), as made smaller by the resize.
    std::string shot1 = dir / "shot-1.png";
    std::string tool = std::string(YB_SOURCE_DIR) + "/tests/png_pixels.py";
    std::string size = shell("python3 " + tool + " size " + shot1);
    int w = 0, h = 0;
    ASSERT_EQ(std::sscanf(size.c_str(), "%d %d", &w, &h), 2) << "no screenshot of window 1: " << size;
    EXPECT_LE(w, 200);
    EXPECT_LE(h, 150);
    EXPECT_GT(w, 100);
    std::string ink = shell("python3 " + tool + " ink " + shot1 + " 0 " + std::to_string(h));
    EXPECT_EQ(std::atoi(ink.c_str()), w * h) << ink;
    EXPECT_EQ(access((dir / "shot-2.png").c_str(), F_OK), -1) << "window 2 was freed: no picture";
}

}  // namespace
