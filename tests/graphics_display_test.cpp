// Menus and graphic objects on a real X server (Xvfb), driven with xdotool
// through the keyboard only: a bound program shows a window with a menu bar
// (two titles, a check mark, a separator, a submenu, a shortcut) and three
// graphic objects, records every event it takes (name, window, two
// numbers) into a file, unchecks "Check" when it is chosen, and ends when
// "Quit / Now" is chosen. The test opens menus with Alt and a letter, walks
// them with the arrow keys and Enter, uses the shortcut, and checks the
// recorded events and the picture the window leaves. Skipped when Xvfb or
// xdotool is missing; scripts/setup.sh installs both.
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

std::string menu_program(const std::string& events) {
    obj_tests::obj_prog p;
    p.decls += "num ew, a, b, k, fsize, handle, status, n\n str t, log, s\n";
    p.call(0, "w", {"title", "visible", "rectangle"}, {"Shapes"}, {1, 1, 60, 460, 400, 80});
    p.call(0, "m", {"text"}, {"&File"}, {3, 0, 1});                          // 10001
    p.call(0, "k", {"text", "mkey"}, {"&Open"}, {3, 1, 10001, 'o'});          // 10002
    p.call(0, "k", {"text", "checked"}, {"&Check"}, {3, 1, 10001, 1});        // 10003
    p.call(0, "k", {"separator"}, {}, {3, 1, 10001, 1});                      // 10004
    p.call(0, "k", {"text"}, {"&More"}, {3, 1, 10001});                       // 10005
    p.call(0, "k", {"text"}, {"&Deep"}, {3, 1, 10005});                       // 10006
    p.call(0, "k", {"text"}, {"&Quit"}, {3, 0, 1});                           // 10007
    p.call(0, "k", {"text"}, {"&Later"}, {3, 1, 10007});                      // 10008
    p.call(0, "k", {"text"}, {"&Now"}, {3, 1, 10007});                        // 10009
    // The window's first SHOW puts the bar up and makes it current: the
    // objects made next belong to it. A red square, a blue oval and a
    // green triangle.
    p.call(4, "w", {}, {}, {});
    p.call(0, "o", {"graphic type", "rectangle", "pen color", "brush color"}, {}, {0, 2, 20, 80, 80, 20, 12, 12});
    p.call(4, "o", {}, {}, {});
    p.call(0, "o", {"graphic type", "rectangle", "brush color"}, {}, {0, 0, 100, 200, 80, 20, 9});
    p.call(4, "o", {}, {}, {});
    p.call(0, "o", {"graphic type", "points", "brush color", "pen color"}, {},
           {0, 7, 3, 220, 80, 300, 80, 260, 20, 10, 10});
    p.call(4, "o", {}, {}, {});
    std::string uncheck = p.arrays({"checked"}, {}, {0});
    p.raw("bif 442(-1, t, ew, a, b)\n"
          "more: bif 442(1, t, ew, a, b)\n"
          " seq t, \"\"\n bset more\n"
          + obj_tests::log_event({"ew", "a", "b"}) +
          " seq t, \"MENU\"\n bclr more\n"
          " eq b, 10009\n bset quit\n"
          " eq b, 10003\n bclr more\n"
          " mov 10003, k\n"
          " bif 508(2, k, a" + uncheck + ", s" + uncheck + ", v" + uncheck + ")\n"
          " jmp more\n"
          "quit:" + obj_tests::write_log(events));
    return p.text();
}

TEST(GraphicsDisplay, MenuChoicesByKeyboardAndTheObjectsPicture) {
    if (!have("Xvfb") || !have("xdotool")) GTEST_SKIP() << "needs Xvfb and xdotool";
    startup_test::temp_dir dir;
    std::string events = dir / "events.txt";
    std::string prog = startup_test::make_program(dir, "shapes", assemble_ok(menu_program(events)));
    std::string err = dir / "err";
    std::string shot = dir / "shot.png";

    toolkit_test::desktop_run d;
    ASSERT_EQ(d.start(prog, "^Shapes$", shot, err), "") << "the window did not appear";
    const std::string& env = d.env;
    const std::string& id = d.id;
    pid_t yb = d.pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto keys = [&](const std::string& k) {
        shell(env + "xdotool windowfocus --sync " + id + " 2>/dev/null");
        shell(env + "xdotool key --delay 150 " + k + " 2>/dev/null");
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
    };
    keys("alt+f Return");            // the first item: Open
    keys("alt+f Down Return");       // the next: Check, which the program unchecks
    keys("ctrl+o");                  // Open's shortcut
    keys("alt+f Down Down Right Return");   // past the separator to More, into it: Deep
    keys("alt+f Right Down Return"); // the next title, its second item: Now

    int status = 0;
    if (!toolkit_test::poke_until_exit(yb, 200, status, [&] { keys("alt+q n"); }))
        FAIL() << "the program did not end on Quit / Now\n" << startup_test::read_text(err) << "\n"
               << startup_test::read_text(events);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << startup_test::read_text(err);

    std::string log = startup_test::read_text(events);
    std::string menus;
    for (size_t at = log.find("MENU "); at != std::string::npos; at = log.find("MENU ", at + 1))
        menus += log.substr(at, log.find(';', at) + 1 - at);
    EXPECT_EQ(menus, "MENU 1 0 10002;MENU 1 0 10003;MENU 1 0 10002;MENU 1 0 10006;MENU 1 0 10009;") << log;

    // The window's picture: the three objects over the white client area.
    std::string shot1 = dir / "shot-1.png";
    std::string tool = std::string(YB_SOURCE_DIR) + "/tests/png_pixels.py";
    auto pixel = [&](int px, int py) {
        std::string s = shell("python3 " + tool + " pixel " + shot1 + " " + std::to_string(px) + " " +
                              std::to_string(py));
        return s.substr(0, s.find('\n'));
    };
    EXPECT_EQ(pixel(50, 50), "ff0000");    // inside the square
    EXPECT_EQ(pixel(150, 50), "0000ff");   // the middle of the oval
    EXPECT_EQ(pixel(101, 21), "ffffff");   // the oval's box corner
    EXPECT_EQ(pixel(260, 60), "00ff00");   // inside the triangle
    EXPECT_EQ(pixel(350, 50), "ffffff");
    std::string box = shell("python3 " + tool + " box " + shot1);
    EXPECT_EQ(box, "20 20 301 81\n");       // nothing else drawn
}

}  // namespace
