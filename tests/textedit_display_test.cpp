// A text-edit control on a real X server (Xvfb), driven with xdotool: a
// bound program opens a window with a text edit holding two paragraphs and
// traps on F2 and Escape, and records every event it gets; the test clicks
// into the text, moves to its end, types a word, a new paragraph and a
// line, selects that line with shift+Home and presses F2 (the program sees
// the selection), selects the first word by dragging the mouse over it and
// presses Escape. The program then writes the events, its text and its
// selection into a file and opens a file-save dialog, in which the test
// types a name and confirms; the program saves the text under that name
// and ends. The test checks the events, the saved file and the screenshot.
// Skipped when Xvfb or xdotool is missing; scripts/setup.sh installs both.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "objects_support.h"
#include "startup_support.h"
#include "toolkit_support.h"

namespace {

using toolkit_test::have;
using toolkit_test::shell;

std::string editor_program(const std::string& out, const std::string& save_dir) {
    obj_tests::obj_prog p;
    p.decls += "num ew, a, b, fsize, handle, status, n\n str t, log, s\n";
    p.call(0, "w", {"title", "visible", "resize box", "close box", "rectangle"}, {"TE Demo"},
           {1, 1, 1, 1, 50, 550, 350, 50});
    p.call(4, "w", {}, {}, {});
    // The text edit: (10, 10) to (410, 210), Courier 12, F2 and Escape
    // trapped (action 2: the program gets them, the text does not).
    p.call(0, "o", {"control type", "rectangle", "text", "trap char", "font name", "font size"},
           {"Hello\r\nWorld", "courier"}, {2, 23, 10, 410, 210, 10, 2, 332, 2, 27, 2, 12});
    p.call(4, "o", {}, {}, {});
    p.call(7, "o", {}, {}, {});
    p.raw("bif 442(-1, t, ew, a, b)\n"
          "more: bif 442(1, t, ew, a, b)\n"
          " seq t, \"\"\n bset more\n"
          + obj_tests::log_event({"ew", "a", "b"}) +
          " seq t, \"TXE KEYPRESS\"\n bclr more\n"
          " eq a, 27\n bclr more");
    // The three SELECTION records that follow it.
    for (int i = 0; i < 3; i++)
        p.raw(" bif 442(0, t, ew, a, b)\n" + obj_tests::log_event({"ew", "a", "b"}));
    std::string g = p.call(3, "o", {"text", "selection"}, {}, {});
    p.raw(" selem1 s" + g + ", 1, e\n cat log, \"TEXT:\", log\n cat log, e, log\n cat log, \";SEL:\", log");
    for (int i = 1; i <= 6; i++)
        p.raw(" nelem1 v" + g + ", " + std::to_string(i) + ", e\n bif 13(e, s)\n cat log, \" \", log\n cat log, s, log");
    p.raw(obj_tests::write_log(out));
    // A file-save dialog starting in save_dir; the text goes into the file
    // the user names there.
    p.decls += "num dnum, dres\n str name, txt\n strarr dopts(1 to 0)\n numarr dvals(1 to 0)\n"
               " strarr dmsg(1 to 1)\n strarr dfile(1 to 1)\n strarr dprompts(1 to 0)\n strarr dtexts(1 to 0)\n";
    p.raw(" selem1 s" + g + ", 1, e\n smov e, txt\n"
          " selem1 dmsg, 1, e\n smov \"txt\", e\n"
          " selem1 dfile, 1, e\n smov " + lit(save_dir + "/") + ", e\n"
          " bif 463(-1, -1, -1, -1, dopts, dvals, 3, \"Save the text\", dmsg, dfile, dprompts, dtexts, dnum, 0, 1, dres)\n"
          " eq dres, 1\n bclr unsaved\n"
          " selem1 dfile, 1, e\n smov e, name\n"
          " bif 107(0, name, 0, 0, 0, fsize, handle, status)\n"
          " bif 10(txt, n)\n bif 109(handle, 0, txt, n, status)\n bif 108(handle)\n"
          "unsaved: nop");
    return p.text();
}

TEST(TextEditDisplay, TypingSelectingAndSavingWithXdotool) {
    if (!have("Xvfb") || !have("xdotool")) GTEST_SKIP() << "needs Xvfb and xdotool";
    startup_test::temp_dir dir;
    std::string out = dir / "out.txt";
    std::string saves = dir / "saves";
    std::filesystem::create_directory(saves);
    std::string prog = startup_test::make_program(dir, "editor", assemble_ok(editor_program(out, saves)));
    std::string err = dir / "err";
    std::string shot = dir / "shot.png";

    toolkit_test::desktop_run d;
    ASSERT_EQ(d.start(prog, "^TE Demo$", shot, err), "") << "the window did not appear";
    const std::string& env = d.env;
    const std::string& id = d.id;
    pid_t yb = d.pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(400));

    auto xdo = [&](const std::string& args) { shell(env + "xdotool " + args + " 2>/dev/null"); };
    auto pause = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    xdo("windowfocus --sync " + id);
    pause(200);
    xdo("mousemove --window " + id + " 200 150 click 1");   // into the text edit, below the text
    pause(300);
    xdo("key --clearmodifiers ctrl+End");
    pause(100);
    xdo("type --delay 40 abc");
    xdo("key Return");
    xdo("type --delay 40 Line3");
    pause(100);
    xdo("key shift+Home");
    pause(200);
    xdo("key F2");
    pause(200);
    // "Hello" starts 3 pixels in (border, margin); Courier 12 is about
    // 9.6 pixels a character, so 62 is just past its "o".
    xdo("mousemove --window " + id + " 13 20 mousedown 1");
    pause(100);
    xdo("mousemove --window " + id + " 40 21");
    pause(100);
    xdo("mousemove --window " + id + " 62 21 mouseup 1");
    pause(300);

    // Escape ends the editing; the program then asks where to save.
    auto dialog = [&] {
        std::string s = shell(env + "xdotool search --onlyvisible --name '^Save the text$' 2>/dev/null");
        return s.substr(0, s.find('\n'));
    };
    std::string save_id;
    for (int i = 0; i < 10 && save_id.empty(); i++) {
        xdo("windowfocus " + id);
        xdo("key Escape");
        for (int j = 0; j < 20 && save_id.empty(); j++) {
            pause(100);
            save_id = dialog();
        }
    }
    ASSERT_FALSE(save_id.empty()) << "no save dialog\n" << startup_test::read_text(err);
    pause(400);
    xdo("windowfocus --sync " + save_id);
    pause(200);
    // The name field has the focus in a save dialog: type and confirm.
    xdo("type --delay 20 'my notes.txt'");
    pause(200);
    xdo("key Return");
    int status = 0;
    if (!toolkit_test::poke_until_exit(yb, 200, status, [] {}))
        FAIL() << "the program did not end after the save dialog\n" << startup_test::read_text(err);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << startup_test::read_text(err);

    const std::string log = startup_test::read_text(out);
    EXPECT_NE(log.find("TEXT:Hello\r\nWorldabc\r\nLine3;"), std::string::npos) << log;
    // The trapped keys reached the program with the selection's mark, then
    // the selection's three pairs: shift+Home's, then the mouse's.
    EXPECT_NE(log.find("TXE KEYPRESS 1 332 -101;SELECTION 1 2 2;SELECTION 1 0 0;SELECTION 1 0 5;"),
              std::string::npos)
        << "shift+Home selected the last line\n" << log;
    EXPECT_NE(log.find("TXE KEYPRESS 1 27 -101;SELECTION 1 0 0;SELECTION 1 0 0;SELECTION 1 0 5;"),
              std::string::npos)
        << "the drag selected the first word\n" << log;
    EXPECT_NE(log.find(";SEL: 0 0 0 0 0 5"), std::string::npos) << log;
    // The file the user named in the save dialog holds the text.
    EXPECT_EQ(startup_test::read_text(saves + "/my notes.txt"), "Hello\r\nWorldabc\r\nLine3");
    // The text edit took the click and the keys: no SINGLE, no KEYPRESS.
    EXPECT_EQ(log.find("SINGLE"), std::string::npos) << log;
    EXPECT_EQ(log.find("KEYPRESS 1 97"), std::string::npos) << log;

    // Window 1's picture shows the text edit: its border and dark text
    // inside (10, 10)-(410, 210), nothing of it outside.
    std::string shot1 = dir / "shot-1.png";
    std::string tool = std::string(YB_SOURCE_DIR) + "/tests/png_pixels.py";
    std::string box = shell("python3 " + tool + " box " + shot1);
    EXPECT_EQ(box, "10 10 410 210\n") << "the ink is the text edit's";
    std::string ink = shell("python3 " + tool + " ink " + shot1 + " 12 208");
    EXPECT_GT(std::atoi(ink.c_str()), 2 * 196 + 300) << "the border's sides and the text";
}

}  // namespace
