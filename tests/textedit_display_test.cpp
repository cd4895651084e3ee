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

// A vertical scroll bar linked to a text edit on Xvfb: a click in the
// bar's trough pages the text edit down, ctrl+End in the text edit takes
// the bar to the end; the program's log has the bar's event and the text
// edit's scroll, and the screenshot shows the thumb at the bottom.
TEST(TextEditDisplay, ALinkedScrollBarAndTheTextEditMoveTogether) {
    if (!have("Xvfb") || !have("xdotool")) GTEST_SKIP() << "needs Xvfb and xdotool";
    startup_test::temp_dir dir;
    std::string out = dir / "out.txt";
    obj_tests::obj_prog p;
    p.decls += "num ew, a, b, fsize, handle, status, n\n str t, log, s\n";
    p.call(0, "w", {"title", "visible", "rectangle"}, {"TE Bars"}, {1, 1, 50, 550, 350, 50});
    p.call(4, "w", {}, {}, {});
    std::string text;
    for (int i = 0; i < 80; i++) text += (i ? "\r\n" : "") + std::string("line ") + std::to_string(i);
    p.call(0, "o", {"control type", "rectangle", "text", "trap char"}, {text}, {2, 23, 10, 410, 210, 10, 1, 27, 2});
    p.call(0, "o2", {"control type", "rectangle"}, {}, {2, 16, 412, 428, 210, 10});
    p.call(2, "o", {"vscroll"}, {}, {102});
    p.call(4, "o", {}, {}, {});
    p.call(4, "o2", {}, {}, {});
    p.call(7, "o", {}, {}, {});
    p.raw("bif 442(-1, t, ew, a, b)\n"
          "more: bif 442(1, t, ew, a, b)\n"
          " seq t, \"\"\n bset more\n"
          " cat log, t, log\n"
          " bif 13(a, s)\n cat log, \" \", log\n cat log, s, log\n"
          " bif 13(b, s)\n cat log, \" \", log\n cat log, s, log\n"
          " cat log, \";\", log\n"
          " seq t, \"TXE KEYPRESS\"\n bclr more");
    std::string g = p.call(3, "o2", {"position", "end range", "proportion"}, {}, {});
    p.raw(" cat log, \"BAR:\", log");
    for (int i = 1; i <= 3; i++)
        p.raw(" nelem1 v" + g + ", " + std::to_string(i) + ", e\n bif 13(e, s)\n cat log, \" \", log\n cat log, s, log");
    p.raw(" bif 112(" + lit(out) + ", status)\n"
          " bif 107(0, " + lit(out) + ", 0, 0, 0, fsize, handle, status)\n"
          " bif 10(log, n)\n bif 109(handle, 0, log, n, status)\n bif 108(handle)");
    std::string prog = startup_test::make_program(dir, "bars", assemble_ok(p.text()));
    std::string err = dir / "err";
    std::string shot = dir / "shot.png";

    std::unique_ptr<toolkit_test::xvfb> x;
    std::string env, id;
    pid_t yb = -1;
    auto find = [&] {
        std::string s = shell(env + "xdotool search --onlyvisible --name '^TE Bars$' 2>/dev/null");
        return s.substr(0, s.find('\n'));
    };
    for (int attempt = 0; attempt < 3 && id.empty(); attempt++) {
        x = std::make_unique<toolkit_test::xvfb>();
        ASSERT_FALSE(x->display.empty()) << "Xvfb did not start";
        env = "DISPLAY=" + x->display + " ";
        yb = toolkit_test::spawn({prog}, toolkit_test::environment({{"DISPLAY", x->display}, {"YB_SCREENSHOT", shot}},
                                                                 {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "YB_BATCH"}),
                                 "", err);
        ASSERT_GT(yb, 0);
        for (int i = 0; i < 300 && id.empty(); i++) {
            id = find();
            if (id.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (id.empty() && startup_test::read_text(err).find("cannot be opened") != std::string::npos) break;
        }
        if (id.empty()) {
            kill(yb, SIGKILL);
            waitpid(yb, nullptr, 0);
        }
    }
    ASSERT_FALSE(id.empty()) << "the window did not appear\n" << startup_test::read_text(err);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    auto xdo = [&](const std::string& args) { shell(env + "xdotool " + args + " 2>/dev/null"); };
    auto pause = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    xdo("windowfocus --sync " + id);
    pause(200);
    xdo("mousemove --window " + id + " 420 180 click 1");   // the bar's trough, below the thumb
    pause(400);
    xdo("mousemove --window " + id + " 200 100 click 1");   // into the text edit
    pause(300);
    xdo("key --clearmodifiers ctrl+End");
    pause(400);
    xdo("key Escape");
    int status = 0;
    if (!toolkit_test::poke_until_exit(yb, 200, status, [] {}))
        FAIL() << "the program did not end\n" << startup_test::read_text(err);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << startup_test::read_text(err);
    const std::string log = startup_test::read_text(out);
    EXPECT_NE(log.find("PAGEDOWN "), std::string::npos) << log;
    EXPECT_NE(log.find(" 102;"), std::string::npos) << "the bar's event names the bar\n" << log;
    EXPECT_NE(log.find("TXE VSCROLL "), std::string::npos) << "ctrl+End scrolled the text edit\n" << log;
    EXPECT_EQ(log.find("CONTROL DESELECTED"), std::string::npos) << "its own bar keeps it active\n" << log;
    const size_t bar = log.find("BAR:");
    ASSERT_NE(bar, std::string::npos) << log;
    int pos = -1, end = -1, prop = -1;
    ASSERT_EQ(std::sscanf(log.c_str() + bar, "BAR: %d %d %d", &pos, &end, &prop), 3) << log;
    EXPECT_EQ(end, 80);
    EXPECT_GT(prop, 1);
    const size_t scrolled = log.rfind("TXE VSCROLL ");
    ASSERT_NE(scrolled, std::string::npos) << log;
    EXPECT_EQ(pos, std::atoi(log.c_str() + scrolled + 12)) << "the bar is where the text edit went\n" << log;
    EXPECT_GE(pos, end - prop - 1) << "at the end (the last line may show in part)\n" << log;
    if (const char* keep = std::getenv("YB_TELINK_SHOT")) std::filesystem::copy_file(dir / "shot-1.png", keep,
                                                                                     std::filesystem::copy_options::overwrite_existing);
}

}  // namespace
