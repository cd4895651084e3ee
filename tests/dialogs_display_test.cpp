// The file-save dialog on a real X server (Xvfb), driven with xdotool: a
// bound program writes a line into its window, asks for a file name with
// the save dialog (starting in a directory it names the old way, drive
// letter and backslashes), writes a file under the name it gets back and
// shows that name in its window. The test types a name and confirms, then
// checks the file and the program's screenshot. Skipped when Xvfb or
// xdotool is missing; scripts/setup.sh installs both.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "harness.h"
#include "window/print_text.h"
#include "startup_support.h"
#include "toolkit_support.h"

namespace {

using toolkit_test::have;
using toolkit_test::shell;

std::string saver(const std::string& dos_dir) {
    std::string decls =
        "num result, number, status, fsize, handle, n\n str name, text\n"
        "strarr options(1 to 0)\n strarr message(1 to 1)\n strarr buttons(1 to 1)\n strarr prompts(1 to 0)\n"
        " strarr texts(1 to 0)\n"
        "numarr values(1 to 0)\n reserve e\n";
    std::string body =
        "bif 43(1, 1, \"Choose a file to save the report in.\")\n"
        "selem1 message, 1, e\n smov \"txt\", e\n"
        "selem1 buttons, 1, e\n smov " + lit(dos_dir) + ", e\n"
        "bif 463(-1, -1, -1, -1, options, values, 3, \"Save report\", message, buttons, prompts, texts, "
        "number, 0, 1, result)\n"
        "eq result, 1\n bclr cancelled\n"
        "selem1 buttons, 1, e\n smov e, name\n"
        "bif 107(0, name, 0, 0, 0, fsize, handle, status)\n"
        "smov \"saved by the program\", text\n"
        "bif 10(text, n)\n bif 109(handle, 0, text, n, status)\n bif 108(handle)\n"
        "bif 43(2, 1, \"Saved as:\")\n bif 43(3, 1, name)\n"
        "jmp done\n"
        "cancelled: bif 43(2, 1, \"Cancelled\")\n"
        "done: nop\n";
    return main_program(decls, body);
}

// A bound program on its own Xvfb, with the window titled `title` found.
struct on_screen {
    toolkit_test::desktop_run d;
    std::string env, id;
    pid_t yb = -1;

    void start(const std::string& prog, const std::string& shot, const std::string& err, const std::string& title) {
        ASSERT_EQ(d.start(prog, "^" + title + "$", shot, err), "") << "the dialog did not appear";
        env = d.env;
        id = d.id;
        yb = d.pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        shell(env + "xdotool windowfocus --sync " + id + " 2>/dev/null");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // The dialog's picture as the screen shows it, as PNG (false without xwd).
    bool picture(const std::string& png) const {
        if (!have("xwd")) return false;
        std::string dump = png + ".xwd";
        shell(env + "xwd -silent -id " + id + " -out " + dump + " 2>/dev/null");
        shell("python3 " + tool() + " xwd2png " + dump + " " + png + " 2>/dev/null");
        return access(png.c_str(), R_OK) == 0;
    }
    static std::string tool() { return std::string(YB_SOURCE_DIR) + "/tests/png_pixels.py"; }
    void wait_for_end(const std::string& err) {
        int status = 0;
        if (!toolkit_test::poke_until_exit(yb, 200, status, [] {}))
            FAIL() << "the program did not end after the dialog\n" << startup_test::read_text(err);
        yb = -1;
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << startup_test::read_text(err);
    }
    ~on_screen() {
        if (yb > 0) {
            kill(yb, SIGKILL);
            waitpid(yb, nullptr, 0);
        }
    }
};

TEST(DialogsDisplay, SaveDialogTypedNameIsTheFileTheProgramWrites) {
    if (!have("Xvfb") || !have("xdotool")) GTEST_SKIP() << "needs Xvfb and xdotool";
    startup_test::temp_dir dir;
    std::string folder = dir / "Reports";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    // The program names the folder as it always did.
    std::string dos = "C:" + folder + "\\";
    for (char& c : dos)
        if (c == '/') c = '\\';
    dos.replace(dos.rfind("Reports"), 7, "REPORTS");

    std::vector<uint8_t> image = assemble_ok(saver(dos));
    ASSERT_FALSE(image.empty());
    std::string prog = startup_test::make_program(dir, "saver", image);
    std::string err = dir / "err";
    std::string shot = dir / "shot.png";

    on_screen run;
    ASSERT_NO_FATAL_FAILURE(run.start(prog, shot, err, "Save report"));
    const std::string& env = run.env;
    const std::string& id = run.id;

    // While it is open the dialog is a window of its own, of a usable size.
    std::string geo = shell(env + "xdotool getwindowgeometry " + id + " 2>/dev/null");
    int gw = 0, gh = 0;
    size_t at = geo.find("Geometry: ");
    ASSERT_NE(at, std::string::npos) << geo;
    ASSERT_EQ(std::sscanf(geo.c_str() + at, "Geometry: %dx%d", &gw, &gh), 2) << geo;
    EXPECT_GT(gw, 300);
    EXPECT_GT(gh, 200);
    // And it shows itself: its picture is that size and not blank.
    std::string dialog_png = dir / "dialog.png";
    if (run.picture(dialog_png)) {
        std::string ds = shell("python3 " + on_screen::tool() + " size " + dialog_png);
        int dw = 0, dh = 0;
        ASSERT_EQ(std::sscanf(ds.c_str(), "%d %d", &dw, &dh), 2) << ds;
        EXPECT_EQ(dw, gw);
        EXPECT_EQ(dh, gh);
        EXPECT_GT(std::atoi(shell("python3 " + on_screen::tool() + " ink " + dialog_png + " 0 " + std::to_string(dh)).c_str()),
                  dw * dh / 20);
    }

    // The name field has the focus in a save dialog: type and confirm.
    shell(env + "xdotool type --delay 20 'Report 1.txt' 2>/dev/null");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    shell(env + "xdotool key Return 2>/dev/null");

    ASSERT_NO_FATAL_FAILURE(run.wait_for_end(err));

    // The file is where the user said, under the name typed, blank and all.
    EXPECT_EQ(startup_test::read_text(folder + "/Report 1.txt"), "saved by the program")
        << startup_test::read_text(err);

    // The window shows three lines of text: the question, "Saved as:" and
    // the name, which is the longest.
    std::string tool = std::string(YB_SOURCE_DIR) + "/tests/png_pixels.py";
    std::string size = shell("python3 " + tool + " size " + shot);
    int w = 0, h = 0;
    ASSERT_EQ(std::sscanf(size.c_str(), "%d %d", &w, &h), 2) << "no screenshot: " << size;
    ASSERT_GT(h, 80);
    std::vector<int> bands;   // ink of each run of rows with ink, from the top
    bool in_band = false;
    std::istringstream rows(shell("python3 " + tool + " rows " + shot + " 0 80"));
    for (int ink; rows >> ink;) {
        if (ink > 0 && !in_band) bands.push_back(0);
        if (ink > 0) bands.back() += ink;
        in_band = ink > 0;
    }
    ASSERT_EQ(bands.size(), 3u) << "text lines in the window";
    EXPECT_GT(bands[2], bands[1]);
}

// The run-time's own message box with an edit field: the field has the
// focus with its text selected, so typing replaces it, and Enter is the
// default button. The program writes the button and the text to a file.
std::string asker(const std::string& answer_file, int timeout = 0) {
    std::string decls =
        "num result, number, status, fsize, handle, n\n str text, s\n"
        "strarr options(1 to 0)\n strarr message(1 to 1)\n strarr buttons(1 to 2)\n strarr prompts(1 to 1)\n"
        " strarr texts(1 to 1)\n numarr values(1 to 0)\n reserve e\n";
    std::string body =
        "bif 43(1, 1, \"A question follows.\")\n"
        "selem1 message, 1, e\n smov \"What is your name?\", e\n"
        "selem1 buttons, 1, e\n smov \"Cancel\", e\n"
        "selem1 buttons, 2, e\n smov \"OK\", e\n"
        "selem1 prompts, 1, e\n smov \"Name\", e\n"
        "selem1 texts, 1, e\n smov \"nobody\", e\n"
        "bif 463(-1, -1, -1, -1, options, values, 1, \"Your name\", message, buttons, prompts, texts, "
        "number, " + std::to_string(timeout) + ", 2, result)\n"
        "bif 13(result, text)\n cat text, \" \", text\n"
        "selem1 texts, 1, e\n cat text, e, text\n"
        "bif 107(0, " + lit(answer_file) + ", 0, 0, 0, fsize, handle, status)\n"
        "bif 10(text, n)\n bif 109(handle, 0, text, n, status)\n bif 108(handle)\n";
    return main_program(decls, body);
}

TEST(DialogsDisplay, MessageBoxFieldTypedIntoAndConfirmedWithEnter) {
    if (!have("Xvfb") || !have("xdotool")) GTEST_SKIP() << "needs Xvfb and xdotool";
    startup_test::temp_dir dir;
    std::string answer = dir / "answer.txt";
    std::vector<uint8_t> image = assemble_ok(asker(answer));
    ASSERT_FALSE(image.empty());
    std::string prog = startup_test::make_program(dir, "asker", image);
    std::string err = dir / "err";
    on_screen run;
    ASSERT_NO_FATAL_FAILURE(run.start(prog, dir / "shot.png", err, "Your name"));
    std::string dialog_png = dir / "dialog.png";
    if (run.picture(dialog_png)) {
        // The run-time's own layout: 60w wide; the field's old text is
        // selected (drawn highlighted), the buttons in the bottom row.
        std::string box = shell("python3 " + on_screen::tool() + " box " + dialog_png);
        int l = 0, t = 0, r = 0, b = 0;
        EXPECT_EQ(std::sscanf(box.c_str(), "%d %d %d %d", &l, &t, &r, &b), 4) << box;
        EXPECT_GT(r - l, 200) << box;
    }
    shell(run.env + "xdotool type --delay 20 'Ann Lee' 2>/dev/null");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    shell(run.env + "xdotool key Return 2>/dev/null");
    ASSERT_NO_FATAL_FAILURE(run.wait_for_end(err));
    EXPECT_EQ(startup_test::read_text(answer), "2 Ann Lee") << startup_test::read_text(err);
}

// Left alone, the message box times out as the default button, its field as it was.
TEST(DialogsDisplay, MessageBoxTimesOut) {
    if (!have("Xvfb") || !have("xdotool")) GTEST_SKIP() << "needs Xvfb and xdotool";
    startup_test::temp_dir dir;
    std::string answer = dir / "answer.txt";
    std::vector<uint8_t> image = assemble_ok(asker(answer, 1));
    ASSERT_FALSE(image.empty());
    std::string prog = startup_test::make_program(dir, "asker", image);
    std::string err = dir / "err";
    on_screen run;
    ASSERT_NO_FATAL_FAILURE(run.start(prog, dir / "shot.png", err, "Your name"));
    ASSERT_NO_FATAL_FAILURE(run.wait_for_end(err));
    EXPECT_EQ(startup_test::read_text(answer), "2 nobody") << startup_test::read_text(err);
}

// The list dialog by keyboard: from the default button Tab reaches the
// list, Down moves the selection from the item the program preset, Enter
// is the default button.
std::string chooser(const std::string& answer_file) {
    std::string decls =
        "num result, number, status, fsize, handle, n\n str text, s\n"
        "strarr options(1 to 0)\n strarr message(1 to 1)\n strarr buttons(1 to 2)\n strarr prompts(1 to 3)\n"
        " strarr texts(1 to 1)\n numarr values(1 to 0)\n reserve e\n";
    std::string body =
        "bif 43(1, 1, \"A choice follows.\")\n"
        "selem1 message, 1, e\n smov \"Which colour?\", e\n"
        "selem1 buttons, 1, e\n smov \"OK\", e\n"
        "selem1 buttons, 2, e\n smov \"Cancel\", e\n"
        "selem1 prompts, 1, e\n smov \"red\", e\n"
        "selem1 prompts, 2, e\n smov \"green\", e\n"
        "selem1 prompts, 3, e\n smov \"blue\", e\n"
        "mov 1, number\n"
        "bif 463(-1, -1, -1, -1, options, values, 4, \"Colour\", message, buttons, prompts, texts, "
        "number, 0, 1, result)\n"
        "bif 13(result, text)\n cat text, \" \", text\n"
        "bif 13(number, s)\n cat text, s, text\n cat text, \" \", text\n"
        "selem1 texts, 1, e\n cat text, e, text\n"
        "bif 107(0, " + lit(answer_file) + ", 0, 0, 0, fsize, handle, status)\n"
        "bif 10(text, n)\n bif 109(handle, 0, text, n, status)\n bif 108(handle)\n";
    return main_program(decls, body);
}

TEST(DialogsDisplay, ListDialogChosenByKeyboard) {
    if (!have("Xvfb") || !have("xdotool")) GTEST_SKIP() << "needs Xvfb and xdotool";
    startup_test::temp_dir dir;
    std::string answer = dir / "answer.txt";
    std::vector<uint8_t> image = assemble_ok(chooser(answer));
    ASSERT_FALSE(image.empty());
    std::string prog = startup_test::make_program(dir, "chooser", image);
    std::string err = dir / "err";
    on_screen run;
    ASSERT_NO_FATAL_FAILURE(run.start(prog, dir / "shot.png", err, "Colour"));
    for (const char* k : {"Tab", "Tab", "Down", "Down", "Return"}) {
        shell(run.env + "xdotool key " + k + " 2>/dev/null");
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    ASSERT_NO_FATAL_FAILURE(run.wait_for_end(err));
    EXPECT_EQ(startup_test::read_text(answer), "1 3 blue") << startup_test::read_text(err);
}

// The open dialog with extra buttons: a button's "&" gives it its Alt key,
// as on the old system. "Import" confirms the file the dialog proposes.
std::string importer(const std::string& file, const std::string& answer_file) {
    std::string decls =
        "num result, number, status, fsize, handle, n\n str text, s\n"
        "strarr options(1 to 0)\n strarr message(1 to 1)\n strarr buttons(1 to 2)\n strarr prompts(1 to 1)\n"
        " strarr texts(1 to 2)\n numarr values(1 to 0)\n reserve e\n";
    std::string body =
        "bif 43(1, 1, \"Import a file.\")\n"
        "selem1 message, 1, e\n smov \"csv\", e\n"
        "selem1 buttons, 1, e\n smov \"&Import\", e\n"
        "selem1 buttons, 2, e\n smov \"&Skip\", e\n"
        "selem1 texts, 2, e\n smov \"x\", e\n"
        "selem1 prompts, 1, e\n smov " + lit(file) + ", e\n"
        "bif 463(-1, -1, -1, -1, options, values, 5, \"Import\", message, buttons, prompts, texts, "
        "number, 0, 1, result)\n"
        "bif 13(result, text)\n cat text, \" \", text\n"
        "selem1 prompts, 1, e\n cat text, e, text\n"
        "bif 107(0, " + lit(answer_file) + ", 0, 0, 0, fsize, handle, status)\n"
        "bif 10(text, n)\n bif 109(handle, 0, text, n, status)\n bif 108(handle)\n";
    return main_program(decls, body);
}

TEST(DialogsDisplay, ExtraButtonOfTheOpenDialog) {
    if (!have("Xvfb") || !have("xdotool")) GTEST_SKIP() << "needs Xvfb and xdotool";
    startup_test::temp_dir dir;
    std::string data = dir / "sales.csv";
    startup_test::write_bytes(data, {'1', '\n'});
    std::string answer = dir / "answer.txt";
    struct row {
        const char* key;
        std::string expect;
    };
    const row rows[] = {{"alt+i", "1 " + data}, {"alt+s", "2 " + data}, {"Escape", "0 " + data}};
    for (const row& rw : rows) {
        unlink(answer.c_str());
        std::vector<uint8_t> image = assemble_ok(importer(data, answer));
        ASSERT_FALSE(image.empty());
        std::string prog = startup_test::make_program(dir, "importer", image);
        std::string err = dir / "err";
        on_screen run;
        ASSERT_NO_FATAL_FAILURE(run.start(prog, dir / "shot.png", err, "Import"));
        shell(run.env + "xdotool key " + rw.key + " 2>/dev/null");
        ASSERT_NO_FATAL_FAILURE(run.wait_for_end(err)) << rw.key;
        EXPECT_EQ(startup_test::read_text(answer), rw.expect) << rw.key << startup_test::read_text(err);
    }
}

// The font dialog preset to the program's font: Enter takes it as shown,
// Escape gives it back unchanged.
std::string font_asker(const std::string& answer_file) {
    std::string decls =
        "num result, number, status, fsize, handle, n\n str text, s\n"
        "strarr options(1 to 0)\n strarr message(1 to 1)\n strarr buttons(1 to 1)\n strarr prompts(1 to 0)\n"
        " strarr texts(1 to 0)\n numarr values(1 to 0)\n reserve e\n";
    std::string body =
        "bif 43(1, 1, \"Pick a font.\")\n"
        "selem1 message, 1, e\n smov \"courier\", e\n"
        "selem1 buttons, 1, e\n smov \"bold\", e\n"
        "mov 12, number\n"
        "bif 463(-1, -1, -1, -1, options, values, 6, \"Font\", message, buttons, prompts, texts, "
        "number, 0, 1, result)\n"
        "bif 13(result, text)\n cat text, \",\", text\n"
        "selem1 message, 1, e\n cat text, e, text\n cat text, \",\", text\n"
        "selem1 buttons, 1, e\n cat text, e, text\n cat text, \",\", text\n"
        "bif 13(number, s)\n cat text, s, text\n"
        "bif 107(0, " + lit(answer_file) + ", 0, 0, 0, fsize, handle, status)\n"
        "bif 10(text, n)\n bif 109(handle, 0, text, n, status)\n bif 108(handle)\n";
    return main_program(decls, body);
}

TEST(DialogsDisplay, FontDialogTakenAsPresetOrCancelled) {
    if (!have("Xvfb") || !have("xdotool")) GTEST_SKIP() << "needs Xvfb and xdotool";
    startup_test::temp_dir dir;
    std::string answer = dir / "answer.txt";
    std::vector<uint8_t> image = assemble_ok(font_asker(answer));
    ASSERT_FALSE(image.empty());
    std::string prog = startup_test::make_program(dir, "fonts", image);
    struct row {
        const char* key;
        std::string expect;
    };
    const row rows[] = {{"Return", "1,Liberation Mono,Bold,12"}, {"Escape", "0,courier,Bold,12"}};
    for (const row& rw : rows) {
        unlink(answer.c_str());
        std::string err = dir / "err";
        on_screen run;
        ASSERT_NO_FATAL_FAILURE(run.start(prog, dir / "shot.png", err, "Font"));
        shell(run.env + "xdotool key " + rw.key + " 2>/dev/null");
        ASSERT_NO_FATAL_FAILURE(run.wait_for_end(err)) << rw.key;
        EXPECT_EQ(startup_test::read_text(answer), rw.expect) << rw.key << startup_test::read_text(err);
    }
}

// Bif 450 in a bound program, on the printing service's PDF printer: 120
// lines with a form feed at line 51 give two pages. A build without the
// printing service (nothing fills print_text_hook) skips it; the in-process
// tests cover the pagination either way.
TEST(DialogsPrinting, PrintedLinesReachThePrinter) {
    if (!print_text_hook.open) GTEST_SKIP() << "no printing service in this build";
    if (!have("pdfinfo")) GTEST_SKIP() << "needs pdfinfo (poppler-utils)";
    startup_test::temp_dir dir;
    std::string decls = "strarr lines(1 to 120)\n reserve e\n", body;
    for (int i = 1; i <= 120; ++i)
        body += "selem1 lines, " + std::to_string(i) + ", e\n smov " +
                lit((i == 51 ? "\f" : "") + std::string("Line ") + std::to_string(i)) + ", e\n";
    body += "bif 450(lines)\n";
    std::vector<uint8_t> image = assemble_ok(main_program(decls, body));
    ASSERT_FALSE(image.empty());
    std::string prog = startup_test::make_program(dir, "printer", image);
    std::string pdf = dir / "out.pdf";
    setenv("YB_PRINT_PDF", pdf.c_str(), 1);
    auto r = startup_test::run(prog);
    unsetenv("YB_PRINT_PDF");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string pages = shell("pdfinfo '" + pdf + "' 2>/dev/null | sed -n 's/^Pages: *//p'");
    EXPECT_EQ(std::atoi(pages.c_str()), 2) << r.err;
}

}  // namespace
