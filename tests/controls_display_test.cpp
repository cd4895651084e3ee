// Controls on a real X server (Xvfb), driven with xdotool: a bound form
// program shows one control of every kind and a menu bar in a window,
// records the events it gets into a file and answers them as a form does
// (a click on the check box or on a radio button sets its state, the radio
// buttons being a button group; Form / Reset clears the check box), and
// ends on Form / Quit. The test clicks, types, uses the keyboard in a
// drop-down list and in the menus, then checks the recorded events and the
// screenshot of the form. Skipped when Xvfb or xdotool is missing;
// scripts/setup.sh installs both.
//
// YB_CONTROLS_SHOT=FILE.png keeps a copy of the form's screenshot (how
// docs/controls.png is made).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "objects_support.h"
#include "startup_support.h"
#include "toolkit_support.h"

namespace {

using toolkit_test::have;
using toolkit_test::shell;

struct placed {
    const char* id;
    int type;
    int l, t, r, b;
    std::vector<std::string> attrs;
    std::vector<std::string> s;
    std::vector<double> n;
};

// The form: ids 101.. in this order.
const placed form[] = {
    {"c", 12, 20, 20, 120, 48, {"text", "default"}, {"OK"}, {1}},
    {"c", 12, 20, 60, 120, 88, {"text"}, {"Quit"}, {}},
    {"c", 14, 150, 20, 300, 44, {"text"}, {"Check me"}, {}},
    {"c", 13, 160, 80, 290, 102, {"text"}, {"Red"}, {}},
    {"c", 13, 160, 106, 290, 128, {"text"}, {"Blue"}, {}},
    {"c", 22, 150, 56, 300, 138, {"title"}, {"Colour"}, {}},
    {"c", 18, 20, 154, 120, 174, {"text"}, {"Your name:"}, {}},
    {"c", 17, 20, 176, 300, 202, {"text"}, {"type"}, {}},
    {"c", 19, 320, 20, 480, 150, {"list", "selection"}, {"Apple", "Banana", "Cherry", "Damson", "Elder", "Fig"},
     {6, 1, 2}},
    {"c", 20, 320, 160, 480, 186, {"list", "selection"}, {"Small", "Medium", "Large"}, {3, 0}},
    {"c", 21, 320, 196, 480, 222, {"list", "text"}, {"One", "Two", "Three"}, {2}},
    {"c", 16, 500, 20, 517, 222, {"end range"}, {}, {100}},
    {"c", 15, 20, 214, 300, 231, {"end range", "position"}, {}, {50, 20}},
};

std::string form_program(const std::string& events) {
    obj_tests::obj_prog p;
    p.decls += "num c, ew, a, b, k, fsize, handle, status, n\n str t, log, s\n";
    p.call(0, "w", {"visible", "rectangle"}, {}, {1, 1, 100, 640, 380, 100});
    // The menu bar's height goes into the title ("Controls 21"): the test
    // adds it to the client positions it clicks at.
    std::string mh = p.call(9, "w", {"menu height"}, {}, {});
    std::string title = p.arrays({"title"}, {"Controls"}, {});
    p.raw("nelem1 v" + mh + ", 1, e\n bif 13(e, s)\n selem1 s" + title + ", 1, e\n cat \"Controls \", s, e\n"
          " bif 508(2, w, a" + title + ", s" + title + ", v" + title + ")");
    p.call(0, "m", {"text"}, {"&Form"}, {3, 0, 1});      // 10001
    p.call(0, "m", {"text"}, {"&Reset"}, {3, 1, 10001});  // 10002
    p.call(0, "m", {"text"}, {"&Quit"}, {3, 1, 10001});   // 10003
    p.call(0, "m", {"text"}, {"&Help"}, {3, 0, 1});      // 10004
    p.call(0, "m", {"text"}, {"&About"}, {3, 1, 10004});  // 10005
    p.call(4, "w", {}, {}, {});
    for (const placed& c : form) {
        std::vector<std::string> a = {"rectangle", "control type"};
        a.insert(a.end(), c.attrs.begin(), c.attrs.end());
        std::vector<double> v = {2, double(c.l), double(c.r), double(c.b), double(c.t), double(c.type)};
        v.insert(v.end(), c.n.begin(), c.n.end());
        p.call(0, c.id, a, c.s, v);
        p.call(4, c.id, {}, {}, {});
    }
    p.call(0, "g", {}, {}, {4, 0, 1, 2, 104, 105});
    std::string on = p.arrays({"state"}, {}, {1});
    std::string off = p.arrays({"state"}, {}, {0});
    std::string out = p.arrays({"text"}, {}, {});
    std::string sel = p.arrays({"selection"}, {}, {});
    p.raw("bif 442(-1, t, ew, a, b)\n"
          "more: bif 442(1, t, ew, a, b)\n"
          " seq t, \"\"\n bset more\n"
          + obj_tests::log_event({"a", "b"}) +
          " seq t, \"MENU\"\n bset menu\n"
          " seq t, \"CONTROL SELECT\"\n bclr more\n"
          " eq b, 103\n bset set\n"
          " eq b, 104\n bset set\n"
          " eq b, 105\n bset set\n"
          " jmp more\n"
          "menu: eq b, 10003\n bset quit\n"
          " eq b, 10002\n bclr more\n"
          " mov 103, k\n"
          " bif 508(2, k, a" + off + ", s" + off + ", v" + off + ")\n"
          " jmp more\n"
          "set: mov b, k\n"
          " bif 508(2, k, a" + on + ", s" + on + ", v" + on + ")\n"
          " jmp more\n"
          "quit: mov 108, k\n"
          " bif 508(3, k, a" + out + ", s" + out + ", v" + out + ")\n"
          " selem1 s" + out + ", 1, e\n"
          " cat log, \"TEXT \", log\n cat log, e, log\n cat log, \";\", log\n"
          " mov 109, k\n"
          " bif 508(3, k, a" + sel + ", s" + sel + ", v" + sel + ")\n"
          " nelem1 v" + sel + ", 2, e\n bif 13(e, s)\n"
          " cat log, \"LIST \", log\n cat log, s, log\n cat log, \";\", log\n"
          " mov 110, k\n"
          " bif 508(3, k, a" + sel + ", s" + sel + ", v" + sel + ")\n"
          " nelem1 v" + sel + ", 2, e\n bif 13(e, s)\n"
          " cat log, \"BUTTON \", log\n cat log, s, log\n cat log, \";\", log\n"
          + obj_tests::write_log(events));
    return p.text();
}

TEST(ControlsDisplay, FormDrivenByMouseAndKeyboard) {
    if (!have("Xvfb") || !have("xdotool")) GTEST_SKIP() << "needs Xvfb and xdotool";
    startup_test::temp_dir dir;
    std::string events = dir / "events.txt";
    std::string prog = startup_test::make_program(dir, "form", assemble_ok(form_program(events)));
    std::string err = dir / "err";
    std::string shot = dir / "shot.png";

    toolkit_test::desktop_run d;
    ASSERT_EQ(d.start(prog, "^Controls [0-9]+$", shot, err), "") << "the form did not appear";
    const std::string& env = d.env;
    const std::string& id = d.id;
    pid_t yb = d.pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    shell(env + "xdotool windowfocus --sync " + id + " 2>/dev/null");
    auto pause = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    // Client pixels: the window has no frame under Xvfb without a window
    // manager; the client area starts below the menu bar.
    int bar = std::atoi(shell(env + "xdotool getwindowname " + id).substr(9).c_str());
    ASSERT_GT(bar, 0);
    auto click = [&](int px, int py) {
        shell(env + "xdotool mousemove --window " + id + " " + std::to_string(px) + " " + std::to_string(py + bar) +
              " click 1 2>/dev/null");
        pause(250);
    };
    auto keys = [&](const std::string& k) {
        shell(env + "xdotool key --delay 150 " + k + " 2>/dev/null");
        pause(400);
    };
    click(70, 34);     // OK
    keys("alt+f Return");   // Form / Reset: the program clears the check box
    click(170, 32);    // the check box: the program checks it
    click(180, 117);   // Blue: the program sets it on, Red stays off
    click(290, 189);   // into the edit field, after its text
    shell(env + "xdotool type --delay 40 abc 2>/dev/null");
    shell(env + "xdotool key Tab 2>/dev/null");
    pause(250);
    click(400, 28);    // the list box's first item
    click(400, 173);   // the list button opens its list ...
    shell(env + "xdotool key Down Return 2>/dev/null");   // ... the keyboard takes the next item
    pause(300);
    click(508, 160);   // the vertical bar's trough below the thumb
    pause(300);

    int status = 0;
    click(70, 74);     // the Quit button: logged, and the program goes on
    if (!toolkit_test::poke_until_exit(yb, 100, status, [&] { keys("alt+f Down Return"); }))   // Form / Quit
        FAIL() << "the program did not end on Form / Quit\n" << startup_test::read_text(err);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << startup_test::read_text(err);

    std::string log = startup_test::read_text(events);
    auto has = [&](const std::string& s) { return log.find(s) != std::string::npos; };
    EXPECT_TRUE(has("CONTROL SELECT 0 101;CONTROL DESELECTED -1 101;")) << log;
    EXPECT_TRUE(has("CONTROL SELECT 0 103;")) << log;
    EXPECT_TRUE(has("CONTROL SELECT 0 105;")) << log;
    EXPECT_TRUE(has("CONTROL SELECT 0 108;")) << log;
    EXPECT_TRUE(has("CONTROL DESELECTED 9 108;")) << log;
    EXPECT_TRUE(has("CONTROL SINGLE 0 109;")) << log;
    EXPECT_TRUE(has("CONTROL SINGLE 0 110;")) << log;
    EXPECT_TRUE(has("PAGEDOWN ") && has(" 112;")) << log;
    EXPECT_TRUE(has("CONTROL SELECT 0 102;")) << log;
    EXPECT_TRUE(has("MENU 0 10002;")) << log;
    EXPECT_TRUE(has("MENU 0 10003;")) << log;
    EXPECT_LT(log.find("MENU 0 10002;"), log.find("CONTROL SELECT 0 103;")) << log;
    EXPECT_TRUE(has("TEXT typeabc;")) << log;
    EXPECT_TRUE(has("LIST 0;")) << log;     // Apple, chosen by the click
    EXPECT_TRUE(has("BUTTON 1;")) << log;   // Medium, chosen by the keys
    EXPECT_FALSE(has("KEYPRESS")) << log;   // every key went to a control

    // The form's picture: window 1's client area with its controls.
    std::string shot1 = dir / "shot-1.png";
    std::string tool = std::string(YB_SOURCE_DIR) + "/tests/png_pixels.py";
    std::string size = shell("python3 " + tool + " size " + shot1);
    int w = 0, h = 0;
    ASSERT_EQ(std::sscanf(size.c_str(), "%d %d", &w, &h), 2) << "no screenshot of the form: " << size;
    EXPECT_GE(w, 530);
    EXPECT_GE(h, 240);
    int l = 0, t = 0, r = 0, b = 0;
    std::string box = shell("python3 " + tool + " box " + shot1);
    ASSERT_EQ(std::sscanf(box.c_str(), "%d %d %d %d", &l, &t, &r, &b), 4) << box;
    EXPECT_LE(l, 21);
    EXPECT_LE(t, 21);
    EXPECT_GE(r, 516);
    EXPECT_GE(b, 230);
    // Every row band of controls is drawn: the buttons', the edit field's,
    // the horizontal bar's.
    for (auto [top, bottom] : {std::pair{20, 48}, std::pair{176, 202}, std::pair{214, 231}}) {
        std::string ink = shell("python3 " + tool + " ink " + shot1 + " " + std::to_string(top) + " " +
                                std::to_string(bottom));
        EXPECT_GT(std::atoi(ink.c_str()), 500) << top << ": " << ink;
    }
    if (const char* keep = std::getenv("YB_CONTROLS_SHOT"); keep && *keep)
        shell("cp " + shot1 + " '" + keep + "'");
}

}  // namespace
