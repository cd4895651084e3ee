// The dialog bif through B-code programs, answered through the toolkit's
// answer hooks; the key-code translation; the print-lines bif on a printer
// that records its pages.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "bifs/dialog_bifs.h"
#include "dialogs_support.h"
#include "window/toolkit/xp_dialogs.h"
#include "window/toolkit/xp_keys.h"

using namespace dlg_tests;
namespace fs = std::filesystem;

namespace {

struct DialogsTest : ::testing::Test {
    std::string cwd;
    void SetUp() override { cwd = fs::current_path().string(); }
    void TearDown() override {
        xp_dialogs_reset();
        window_cleanup();
        fs::current_path(cwd);
    }
};

// A fresh directory under the temporary one, removed at the end.
struct temp_dir {
    fs::path path;
    temp_dir() {
        std::string t = (fs::temp_directory_path() / "yb-dialogs-XXXXXX").string();
        path = mkdtemp(t.data());
    }
    ~temp_dir() { fs::remove_all(path); }
    std::string file(const std::string& name, const std::string& text = "x") const {
        std::ofstream(path / name) << text;
        return (path / name).string();
    }
};

xp_dialog_action press(int button) {
    xp_dialog_action a;
    a.button = button;
    return a;
}

// --- the message dialog ------------------------------------------------------------

TEST_F(DialogsTest, MessageDialogLaysOutItsControls) {
    xp_dialog_view seen;
    xp_set_dialog_answer_hook([&](const xp_dialog_view& v) {
        seen = v;
        return press(1);
    });
    dlg_call c;
    c.title = "Order";
    c.message = {"Please give your name and town."};
    c.buttons = {"OK", "Cancel", "Help"};
    c.prompts = {"Name", "Town"};
    c.texts = {"Ann", "Leeds"};
    c.default_button = 2;
    auto r = c.run();
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
    ASSERT_EQ(r.num("code"), 0);

    const int w = windows.control_w1, M = 2 * w, B = 9 * w;
    const int C = seen.caption;
    EXPECT_EQ(seen.metric, w);
    EXPECT_GT(C, 10);
    const int W = 60 * w, n = 1, k = 2;
    const int H = k * (C + 5) + 3 * C + n * C + (C + 3) + 2 * C;
    EXPECT_EQ(seen.title, "Order");
    EXPECT_TRUE(seen.modal);
    EXPECT_EQ(seen.dialog.width(), W);
    EXPECT_EQ(seen.dialog.height(), H);
    std::map<int, xp_dialog_control> by_id;
    std::vector<xp_dialog_control> statics;
    for (const auto& ctl : seen.controls) (ctl.id ? by_id[ctl.id] = ctl : statics.emplace_back(ctl));
    // Three buttons centred in the bottom row, ids 1..3, the second the default.
    const int x0 = W / 2 - (3 * B + 2 * M) / 2;
    for (int j = 1; j <= 3; ++j) {
        ASSERT_TRUE(by_id.count(j));
        EXPECT_EQ(by_id[j].type, xp_ctl::button);
        EXPECT_EQ(by_id[j].rect, (xp_rect{(j - 1) * (B + M) + x0, H - C - (C + 3), (j - 1) * (B + M) + x0 + B, H - C}));
        EXPECT_EQ(by_id[j].is_default, j == 2);
    }
    // Edit fields 5 and 6 beside their prompts; the first has the focus, selected.
    EXPECT_EQ(by_id[5].text, "Ann");
    EXPECT_EQ(by_id[5].rect, (xp_rect{W / 4 + M, n * C + 2 * C, W - M, n * C + 2 * C + C + 5}));
    EXPECT_EQ(by_id[6].rect.top, n * C + 2 * C + (C + 5));
    EXPECT_EQ(seen.focus, 5);
    EXPECT_TRUE(seen.text_selected);
    ASSERT_EQ(statics.size(), 3u);
    EXPECT_EQ(statics[0].text, "Please give your name and town.");
    EXPECT_EQ(statics[0].rect, (xp_rect{M, C, W - M, 2 * C}));
    EXPECT_EQ(statics[2].text, "Town");
    EXPECT_EQ(statics[2].rect, (xp_rect{M, (C + 5) + n * C + 2 + 2 * C, W / 4, (C + 5) + n * C + 2 + 3 * C}));
}

TEST_F(DialogsTest, MessageDialogPlacementWrappingAndJustification) {
    const int w = windows.control_w1 ? windows.control_w1 : 7;
    struct row {
        const char* what;
        int left, right, bottom, top;
        std::vector<std::string> options;
        std::vector<double> values;
        int buttons;
        xp_rect dialog;        // expected, or empty: only checked loosely
        int first_button_x;    // -1: not checked
        int align;
    };
    int sw, sh;
    xp_screen_size(sw, sh);
    (void)w;
    std::vector<xp_dialog_view> views;
    xp_set_dialog_answer_hook([&](const xp_dialog_view& v) {
        views.push_back(v);
        return press(1);
    });
    const row rows[] = {
        {"given rectangle", 100, 499, 299, 100, {}, {}, 2, {100, 100, 500, 300}, -1, 0},
        {"buttons at the left", 100, 499, 299, 100, {"button justify"}, {0}, 2, {100, 100, 500, 300}, -2, 0},
        {"buttons at the right", 100, 499, 299, 100, {"BUTTON JUSTIFY"}, {2}, 2, {100, 100, 500, 300}, -3, 0},
        {"out of range means centred", 100, 499, 299, 100, {"Button Justify"}, {9}, 2, {100, 100, 500, 300}, -1, 0},
        {"message centred", 100, 499, 299, 100, {"message justify"}, {1}, 1, {100, 100, 500, 300}, -1, 1},
        {"message out of range is left", 100, 499, 299, 100, {"message justify"}, {-4}, 1, {100, 100, 500, 300}, -1, 0},
    };
    for (const row& rw : rows) {
        views.clear();
        dlg_call c;
        c.left = rw.left, c.right = rw.right, c.bottom = rw.bottom, c.top = rw.top;
        c.options = rw.options;
        c.values = rw.values;
        c.message = {"Hello"};
        for (int b = 0; b < rw.buttons; ++b) c.buttons.push_back("B" + std::to_string(b + 1));
        auto r = c.run();
        ASSERT_EQ(r.num("code"), 0) << rw.what;
        ASSERT_EQ(views.size(), 1u) << rw.what;
        const xp_dialog_view& v = views[0];
        EXPECT_EQ(v.dialog, rw.dialog) << rw.what;
        const int W = v.dialog.width(), M = 2 * windows.control_w1, B = 9 * windows.control_w1;
        int x1 = 0;
        for (const auto& ctl : v.controls)
            if (ctl.id == 1) x1 = ctl.rect.left;
        const int b = rw.buttons;
        const int expect = rw.first_button_x == -2 ? M
                           : rw.first_button_x == -3 ? W - b * (M + B)
                                                     : W / 2 - (b * B + (b - 1) * M) / 2;
        EXPECT_EQ(x1, expect) << rw.what;
        EXPECT_EQ(v.controls[0].align, rw.align) << rw.what;
    }

    // Automatic: 60w wide, centred over the window; a long message wraps
    // into more lines when MAXLENGTH narrows it.
    std::string long_text;
    for (int i = 0; i < 40; ++i) long_text += "word ";
    int lines_wide = 0, lines_narrow = 0;
    for (double maxlen : {0.0, 100.0}) {
        views.clear();
        dlg_call c;
        c.options = {"maxlength"};
        c.values = {maxlen};
        c.message = {long_text};
        c.buttons = {"OK"};
        auto r = c.run();
        ASSERT_EQ(r.num("code"), 0);
        ASSERT_EQ(views.size(), 1u);
        int lines = 0;
        for (const auto& ctl : views[0].controls)
            if (ctl.type == xp_ctl::text) ++lines;
        (maxlen == 0 ? lines_wide : lines_narrow) = lines;
        EXPECT_EQ(views[0].dialog.width(), std::min(60 * windows.control_w1, sw - 10));
    }
    EXPECT_GT(lines_wide, 1);
    EXPECT_GT(lines_narrow, lines_wide);
}

// A message longer than the screen can show stops where the screen ends;
// a word wider than a line is broken between characters, nothing lost
// before the cut.
TEST_F(DialogsTest, VeryLongMessagesStopAtTheScreen) {
    int sw, sh;
    xp_screen_size(sw, sh);
    std::string word(1 << 20, 'x');
    for (size_t i = 0; i < word.size(); i += 7) word[i] = char('a' + i % 26);
    std::string words;
    for (int i = 0; i < 20000; ++i) words += "word" + std::to_string(i) + " ";
    struct row {
        const char* what;
        std::vector<std::string> message;
        std::string joined_prefix;   // the lines joined (with blanks for words) start so
        bool blanks;
    };
    const row rows[] = {
        {"one word of a megabyte", {word}, word, false},
        {"twenty thousand words", {words}, words, true},
        {"an empty line is a line", {""}, "", false},
    };
    for (const row& rw : rows) {
        std::vector<std::string> lines;
        xp_dialog_view seen;
        xp_set_dialog_answer_hook([&](const xp_dialog_view& v) {
            seen = v;
            return press(1);
        });
        dlg_call c;
        c.message = rw.message;
        c.buttons = {"OK"};
        auto r = c.run();
        ASSERT_EQ(r.num("code"), 0) << rw.what;
        std::string joined;
        int n = 0;
        for (const auto& ctl : seen.controls)
            if (ctl.type == xp_ctl::text) {
                joined += (n++ && rw.blanks ? " " : "") + ctl.text;
                EXPECT_LE(ctl.rect.bottom, seen.dialog.height()) << rw.what;
            }
        EXPECT_GE(n, 1) << rw.what;
        EXPECT_LE(seen.dialog.height(), sh) << rw.what;
        EXPECT_EQ(rw.joined_prefix.compare(0, joined.size(), joined), 0) << rw.what;
        if (!rw.joined_prefix.empty()) EXPECT_GT(joined.size(), 100u) << rw.what;
    }
}

TEST_F(DialogsTest, MessageDialogAnswers) {
    struct row {
        const char* what;
        xp_dialog_action action;
        int default_button;
        int result;
        std::vector<std::string> texts;
    };
    xp_dialog_action edit = press(1);
    edit.edits = {{5, "Bob"}, {6, std::string(1500, 'z')}};
    xp_dialog_action close;
    close.how = xp_dialog_action::close;
    xp_dialog_action timeout;
    timeout.how = xp_dialog_action::timeout;
    const row rows[] = {
        {"second button", press(2), 1, 2, {"Ann", "Leeds"}},
        {"third button", press(3), 1, 3, {"Ann", "Leeds"}},
        {"close box gives the default", close, 3, 3, {"Ann", "Leeds"}},
        {"time-out gives the default", timeout, 2, 2, {"Ann", "Leeds"}},
        {"edited fields come back, at most 1024 characters", edit, 1, 1, {"Bob", std::string(1024, 'z')}},
    };
    for (const row& rw : rows) {
        xp_set_dialog_answer_hook([&](const xp_dialog_view&) { return rw.action; });
        dlg_call c;
        c.buttons = {"Yes", "No", "Maybe"};
        c.prompts = {"Name", "Town"};
        c.texts = {"Ann", "Leeds"};
        c.default_button = rw.default_button;
        auto r = c.run();
        ASSERT_EQ(r.num("code"), 0) << rw.what;
        EXPECT_EQ(r.num("result"), rw.result) << rw.what;
        EXPECT_EQ(arr_strs(r, "texts"), rw.texts) << rw.what;
    }
}

// Every error the bif raises itself, and the option spellings it takes.
TEST_F(DialogsTest, Errors) {
    xp_set_dialog_answer_hook([](const xp_dialog_view&) { return press(1); });
    xp_set_file_answer_hook([](const xp_file_view&) { return xp_file_action{xp_file_action::cancel, 0, {}}; });
    struct row {
        const char* what;
        int kind;
        std::vector<std::string> options;
        std::vector<double> values;
        std::vector<std::string> buttons;
        std::vector<std::string> message;
        int code;
    };
    const row rows[] = {
        {"kind 7", 7, {}, {}, {"OK"}, {}, -11301},
        {"kind 0", 0, {}, {}, {"OK"}, {}, -11301},
        {"no buttons", 1, {}, {}, {}, {}, -11300},
        {"unknown option", 1, {"colour"}, {1}, {"OK"}, {}, -11223},
        {"MULTIPLE with the message box", 1, {"multiple"}, {}, {"OK"}, {}, -11223},
        {"BUTTON JUSTIFY with the list", 4, {"button justify"}, {1}, {"OK"}, {}, -11223},
        {"SELECTIONS before MULTIPLE", 4, {"selections"}, {0}, {"OK"}, {}, -11223},
        {"MAXLENGTH with a file dialog", 2, {"maxlength"}, {1}, {"a.txt"}, {"txt"}, -11223},
        {"MAXLENGTH without its number", 1, {"maxlength"}, {}, {"OK"}, {}, -11273},
        {"FONT without its strings", 1, {"font", "arial"}, {10}, {"OK"}, {}, -11273},
        {"SELECTIONS short of positions", 4, {"multiple", "selections"}, {3, 1}, {"OK"}, {}, -11273},
        {"lower-case maxlength", 1, {"maxlength"}, {200}, {"OK"}, {}, 0},
        {"an empty option entry", 1, {""}, {}, {"OK"}, {}, 0},
        {"FONT with family, style and size", 1, {"Font", "arial", "bold"}, {14}, {"OK"}, {}, 0},
        {"MULTIPLE with a save dialog", 3, {"multiple"}, {}, {"a.txt"}, {"txt"}, 0},
        {"kind 5 ignores options", 5, {"whatever"}, {}, {"A"}, {"txt"}, 0},
        {"kind 6 ignores options", 6, {"whatever"}, {}, {"bold"}, {"arial"}, 0},
        {"extension with brackets", 2, {}, {}, {""}, {"txt)"}, -11301},
        {"extension with a blank", 2, {}, {}, {""}, {"t t"}, -11301},
        {"extension with an empty part", 2, {}, {}, {""}, {"txt;"}, -11301},
    };
    for (const row& rw : rows) {
        dlg_call c;
        c.kind = rw.kind;
        c.options = rw.options;
        c.values = rw.values;
        c.buttons = rw.buttons;
        c.message = rw.message;
        c.number = 10;
        auto r = c.run();
        ASSERT_EQ(r.end_text(), "program_exit(0)") << rw.what << r.asm_errors << r.fatal_text;
        EXPECT_EQ(r.num("code"), rw.code) << rw.what;
        if (rw.code) EXPECT_EQ(r.num("result"), -7) << rw.what << ": result untouched";
    }
}

// --- the list dialog ------------------------------------------------------------------

TEST_F(DialogsTest, ListDialogAnswers) {
    struct row {
        const char* what;
        std::vector<std::string> options;
        std::vector<double> values;
        double number;          // in: the item selected first
        xp_dialog_action action;
        std::vector<int> shown_selected;
        int result;
        double number_out;
        std::string text;
        std::vector<double> values_out;
    };
    xp_dialog_action pick_b = press(2);
    pick_b.set_selection = true;
    pick_b.select = {1};
    xp_dialog_action dbl;
    dbl.how = xp_dialog_action::double_click;
    dbl.item = 2;
    xp_dialog_action close;
    close.how = xp_dialog_action::close;
    xp_dialog_action pick_ac = press(1);
    pick_ac.set_selection = true;
    pick_ac.select = {0, 2};
    const row rows[] = {
        {"choose the second, press 2", {}, {}, 1, pick_b, {0}, 2, 2, "beta", {}},
        {"double click ends as the default button", {}, {}, 0, dbl, {}, 3, 3, "gamma", {}},
        {"closed keeps the first selection", {}, {}, 3, close, {2}, 3, 3, "gamma", {}},
        {"several", {"MULTIPLE", "SELECTIONS", "maxlength"}, {2, 2, 3, 300}, 0, pick_ac, {1, 2}, 1, 0, "alpha",
         {2, 2, 3, 300, 2, 1, 3}},
        {"several, none chosen", {"multiple"}, {}, 0, close, {}, 3, 0, "", {0}},
    };
    for (const row& rw : rows) {
        xp_dialog_view seen;
        xp_set_dialog_answer_hook([&](const xp_dialog_view& v) {
            seen = v;
            return rw.action;
        });
        dlg_call c;
        c.kind = 4;
        c.options = rw.options;
        c.values = rw.values;
        c.message = {"Pick one"};
        c.buttons = {"OK", "Cancel", "More"};
        c.prompts = {"alpha", "beta", "gamma"};
        c.texts = {"old"};
        c.number = rw.number;
        c.default_button = 3;
        auto r = c.run();
        ASSERT_EQ(r.num("code"), 0) << rw.what;
        const xp_dialog_control* list = nullptr;
        for (const auto& ctl : seen.controls)
            if (ctl.id == xp_dlg_list_id) list = &ctl;
        ASSERT_TRUE(list) << rw.what;
        EXPECT_EQ(list->items, (std::vector<std::string>{"alpha", "beta", "gamma"}));
        EXPECT_EQ(list->selected, rw.shown_selected) << rw.what;
        EXPECT_EQ(r.num("result"), rw.result) << rw.what;
        EXPECT_EQ(r.dbl("number"), rw.number_out) << rw.what;
        EXPECT_EQ(arr_strs(r, "texts"), std::vector<std::string>{rw.text}) << rw.what;
        if (!rw.values_out.empty()) EXPECT_EQ(arr_nums(r, "values"), rw.values_out) << rw.what;
    }
}

// --- file dialogs ------------------------------------------------------------------------

TEST_F(DialogsTest, FilterLists) {
    struct row {
        std::string ext;
        std::vector<std::string> shown;
    };
    const row rows[] = {
        {"txt", {"Files (*.txt)", "All files (*)"}},
        {"*", {"Files (*)"}},
        {"*txt", {"Files (*.*txt)"}},
        {"", {"All files (*)"}},
        {"txt;doc", {"Files (*.txt *.doc)", "All files (*)"}},
        {"*.bas;*.inc", {"Files (*.bas *.inc)"}},
    };
    for (const row& rw : rows) {
        std::vector<std::string> shown;
        xp_set_file_answer_hook([&](const xp_file_view& v) {
            shown = v.filters;
            return xp_file_action{xp_file_action::cancel, 0, {}};
        });
        dlg_call c;
        c.kind = 2;
        c.message = {rw.ext};
        c.buttons = {""};
        auto r = c.run();
        ASSERT_EQ(r.num("code"), 0) << rw.ext;
        EXPECT_EQ(shown, rw.shown) << rw.ext;
    }
}

TEST_F(DialogsTest, OpenAndSaveAnswers) {
    temp_dir t;
    fs::create_directory(t.path / "Data");
    const std::string report = (t.path / "Data" / "Report.txt").string();
    std::ofstream(report) << "r";
    std::ofstream(t.path / "Data" / "notes.txt") << "n";
    const std::string data = (t.path / "Data").string();
    // The program names the file the way it always did: drive, backslashes, any case.
    std::string dos = "C:" + data + "\\REPORT.TXT";
    for (char& ch : dos)
        if (ch == '/') ch = '\\';
    for (size_t i = 0; i < dos.size(); ++i)
        if (dos.compare(i, 4, "Data") == 0) dos.replace(i, 4, "DATA");

    struct row {
        const char* what;
        int kind;
        std::vector<std::string> options;
        int flag;
        xp_file_action action;
        int result;
        std::string name_out;   // "=": unchanged
    };
    const row rows[] = {
        {"open confirmed", 2, {}, 0, {xp_file_action::accept, 0, {"Report.txt"}}, 1, report},
        {"open with bare names", 2, {}, 1, {xp_file_action::accept, 0, {"Report.txt"}}, 1, "Report.txt"},
        {"open cancelled", 2, {}, 0, {xp_file_action::cancel, 0, {}}, 0, "="},
        {"open closed", 2, {}, 0, {xp_file_action::close, 0, {}}, 0, "="},
        {"open several", 2, {"multiple"}, 0, {xp_file_action::accept, 0, {"Report.txt", "notes.txt"}}, 1,
         report + "|" + data + "/notes.txt"},
        {"open several, bare", 2, {"multiple"}, 1, {xp_file_action::accept, 0, {"Report.txt", "notes.txt"}}, 1,
         "Report.txt|notes.txt"},
        {"save a new file", 3, {}, 0, {xp_file_action::accept, 0, {"new.txt"}}, 1, data + "/new.txt"},
        {"save over an existing file", 3, {}, 0, {xp_file_action::accept, 0, {"notes.txt"}}, 1, data + "/notes.txt"},
        {"save cancelled", 3, {}, 0, {xp_file_action::cancel, 0, {}}, 0, "="},
    };
    for (const row& rw : rows) {
        xp_file_view seen;
        xp_set_file_answer_hook([&](const xp_file_view& v) {
            seen = v;
            return rw.action;
        });
        dlg_call c;
        c.kind = rw.kind;
        c.title = rw.kind == 2 ? "Open a report" : "";
        c.options = rw.options;
        c.message = {"txt"};
        c.buttons = {dos};
        c.flag = rw.flag;
        auto r = c.run();
        ASSERT_EQ(r.num("code"), 0) << rw.what;
        EXPECT_EQ(r.num("result"), rw.result) << rw.what;
        EXPECT_EQ(arr_strs(r, "buttons"), std::vector<std::string>{rw.name_out == "=" ? dos : rw.name_out})
            << rw.what;
        // The dialog opened where the program's name leads, on Linux.
        EXPECT_EQ(fs::path(seen.directory), fs::path(data)) << rw.what;
        EXPECT_EQ(seen.name, "Report.txt") << rw.what;
        EXPECT_EQ(seen.confirm_overwrite, rw.kind == 3) << rw.what;
        EXPECT_EQ(seen.must_exist, rw.kind == 2) << rw.what;
        EXPECT_FALSE(seen.read_only_box) << rw.what;
        EXPECT_EQ(seen.multiple, !rw.options.empty()) << rw.what;
        if (rw.kind == 2) EXPECT_EQ(seen.title, "Open a report");
        // Bare names: the chosen directory became the current one, so the name opens.
        if (rw.flag && rw.result) EXPECT_EQ(fs::current_path(), fs::path(data)) << rw.what;
        fs::current_path(cwd);
    }
}

// Names a program could not open as it gets them back are refused, and
// the dialog asks again; the same holds for a file that is not there.
TEST_F(DialogsTest, NamesTheProgramCannotUseAreRefused) {
    temp_dir t;
    t.file("report.txt");
    t.file("a|b.txt");
    t.file("back\\slash.txt");
    struct row {
        const char* what;
        int kind;
        bool multiple;
        int flag;
        std::string first;       // refused
        std::string refusal;     // part of the reason
    };
    const row rows[] = {
        {"a new name that differs from a file only in case", 3, false, 0, "Report.txt", "differs only in case"},
        {"a trailing dot", 3, false, 0, "fresh.txt.", "trailing dots"},
        {"a backslash", 2, false, 0, "back\\slash.txt", "backslash"},
        {"a bar among several", 2, true, 0, "a|b.txt", "\"|\""},
        {"a bare name like a drive", 3, false, 1, "c:x.txt", "drive letter"},
        {"a bare name of the null device", 3, false, 1, "nul", "null device"},
        {"a file that is not there", 2, false, 0, "missing.txt", "not found"},
    };
    for (const row& rw : rows) {
        std::vector<std::string> refusals;
        xp_set_file_answer_hook([&](const xp_file_view& v) {
            if (!v.refused.empty()) refusals.push_back(v.refused);
            xp_file_action a;
            a.names = {refusals.empty() ? rw.first : std::string("report.txt")};
            return a;
        });
        dlg_call c;
        c.kind = rw.kind;
        c.options = rw.multiple ? std::vector<std::string>{"multiple"} : std::vector<std::string>{};
        c.message = {""};
        c.buttons = {t.path.string() + "/"};
        c.flag = rw.flag;
        auto r = c.run();
        ASSERT_EQ(r.num("code"), 0) << rw.what;
        ASSERT_EQ(refusals.size(), 1u) << rw.what;
        EXPECT_NE(refusals[0].find(rw.refusal), std::string::npos) << rw.what << ": " << refusals[0];
        EXPECT_EQ(r.num("result"), 1) << rw.what;
        const std::string expect = rw.flag ? "report.txt" : (t.path / "report.txt").string();
        EXPECT_EQ(arr_strs(r, "buttons"), std::vector<std::string>{expect}) << rw.what;
        fs::current_path(cwd);
    }
    // Characters Linux allows and the old system did not are fine where
    // they do not get in the way: a single name with a bar.
    xp_set_file_answer_hook([&](const xp_file_view&) { return xp_file_action{xp_file_action::accept, 0, {"a|b.txt"}}; });
    dlg_call c;
    c.kind = 2;
    c.message = {""};
    c.buttons = {t.path.string() + "/"};
    auto r = c.run();
    EXPECT_EQ(r.num("result"), 1);
    EXPECT_EQ(arr_strs(r, "buttons"), std::vector<std::string>{(t.path / "a|b.txt").string()});
}

TEST_F(DialogsTest, FileDialogWithExtraButtons) {
    temp_dir t;
    const std::string a = t.file("a.txt");
    struct row {
        const char* what;
        xp_file_action action;
        int result;
        std::string name_out;
    };
    const row rows[] = {
        {"extra button that confirms", {xp_file_action::extra, 1, {"a.txt"}}, 1, a},
        {"extra button that cancels", {xp_file_action::extra, 2, {"a.txt"}}, 2, "="},
        {"extra button 4 that confirms", {xp_file_action::extra, 4, {"a.txt"}}, 4, a},
        {"hidden button 3 does nothing but close", {xp_file_action::extra, 3, {"a.txt"}}, 0, "="},
        {"the standard open", {xp_file_action::accept, 0, {"a.txt"}}, 1, a},
        {"the standard cancel", {xp_file_action::cancel, 0, {}}, 0, "="},
    };
    for (const row& rw : rows) {
        xp_file_view seen;
        xp_set_file_answer_hook([&](const xp_file_view& v) {
            seen = v;
            return rw.action;
        });
        dlg_call c;
        c.kind = 5;
        c.message = {"txt"};
        c.buttons = {"Import", "Skip", "", "Merge"};
        c.prompts = {t.path.string() + "/"};
        c.texts = {"", "x", "", ""};
        auto r = c.run();
        ASSERT_EQ(r.num("code"), 0) << rw.what;
        EXPECT_EQ(seen.extra, (std::vector<std::string>{"Import", "Skip", "Merge"})) << rw.what;
        EXPECT_EQ(r.num("result"), rw.result) << rw.what;
        EXPECT_EQ(arr_strs(r, "prompts"), std::vector<std::string>{rw.name_out == "=" ? t.path.string() + "/" : rw.name_out})
            << rw.what;
    }
}

// --- the font dialog -----------------------------------------------------------------------

TEST_F(DialogsTest, FontDialog) {
    struct row {
        const char* what;
        xp_font_action action;
        int result;
        std::string family, style;
        double size;
    };
    xp_font_action cancel;
    xp_font_action ok;
    ok.ok = true;
    xp_font_action change;
    change.ok = true;
    change.change = true;
    change.font = {"Liberation Serif", xp_fs_underline | xp_fs_strikeout, 14};
    xp_font_action change_cancel = change;
    change_cancel.ok = false;
    const row rows[] = {
        {"cancelled: the font comes back unchanged", cancel, 0, "courier", "Italic Bold", 12},
        {"changed, then cancelled", change_cancel, 0, "courier", "Italic Bold", 12},
        {"confirmed as preset", ok, 1, "Liberation Mono", "Italic Bold", 12},
        {"confirmed with another font", change, 1, "Liberation Serif", "Underline Strikeout", 14},
    };
    for (const row& rw : rows) {
        xp_font_view seen;
        xp_set_font_answer_hook([&](const xp_font_view& v) {
            seen = v;
            return rw.action;
        });
        dlg_call c;
        c.kind = 6;
        c.title = "Font";
        c.message = {"courier"};
        c.buttons = {"bold italic"};
        c.number = 12;
        auto r = c.run();
        ASSERT_EQ(r.num("code"), 0) << rw.what;
        EXPECT_EQ(seen.family, "Liberation Mono") << rw.what;
        EXPECT_EQ(seen.style, xp_fs_bold | xp_fs_italic) << rw.what;
        EXPECT_EQ(seen.size, 12) << rw.what;
        EXPECT_EQ(r.num("result"), rw.result) << rw.what;
        EXPECT_EQ(arr_strs(r, "message"), std::vector<std::string>{rw.family}) << rw.what;
        EXPECT_EQ(arr_strs(r, "buttons"), std::vector<std::string>{rw.style}) << rw.what;
        EXPECT_EQ(r.dbl("number"), rw.size) << rw.what;
    }
    EXPECT_EQ(dialog_style_words(0), "Plain");
    EXPECT_EQ(dialog_style_of("PLAIN"), 0);
    EXPECT_EQ(dialog_style_of("Strikeout Bold"), xp_fs_strikeout | xp_fs_bold);
}

// --- headless ------------------------------------------------------------------------------

// Nobody to answer: each dialog takes its default answer and says so.
TEST_F(DialogsTest, HeadlessDialogsTakeTheirDefaultAnswer) {
    ASSERT_TRUE(xp_headless());
    struct row {
        int kind;
        std::vector<std::string> message, buttons, prompts;
        int result;
        std::string line;
    };
    const row rows[] = {
        {1, {"Sure?"}, {"Yes", "No"}, {}, 2, "dialog \"Question\": no display, answered button 2 \"No\""},
        {4, {"Pick"}, {"OK", "Cancel"}, {"a", "b"}, 2, "list dialog \"Question\": no display, answered button 2"},
        {2, {"txt"}, {"x.txt"}, {}, 0, "file open dialog \"Question\": no display, answered Cancel"},
        {3, {"txt"}, {"x.txt"}, {}, 0, "file save dialog \"Question\": no display, answered Cancel"},
        {5, {"txt"}, {"A"}, {"x.txt"}, 0, "file open dialog \"Question\": no display, answered Cancel"},
        {6, {"arial"}, {"bold"}, {}, 0, "font dialog \"Question\": no display, answered Cancel"},
    };
    for (const row& rw : rows) {
        dlg_call c;
        c.kind = rw.kind;
        c.message = rw.message;
        c.buttons = rw.buttons;
        c.prompts = rw.prompts;
        c.number = 2;
        c.default_button = 2;
        auto r = c.run();
        ASSERT_EQ(r.num("code"), 0) << rw.kind;
        EXPECT_EQ(r.num("result"), rw.result) << rw.kind;
        EXPECT_NE(r.err.find(rw.line), std::string::npos) << rw.kind << ": " << r.err;
        EXPECT_EQ(arr_strs(r, "buttons"), rw.kind == 6 ? std::vector<std::string>{"Bold"} : rw.buttons) << rw.kind;
    }
}

// An empty title takes the default window's.
TEST_F(DialogsTest, EmptyTitleIsTheDefaultWindowsTitle) {
    std::string title, window_title;
    xp_set_dialog_answer_hook([&](const xp_dialog_view& v) {
        title = v.title;
        window_title = xp_vobj_get_title(win0());
        return press(1);
    });
    dlg_call c;
    c.title = "";
    c.buttons = {"OK"};
    auto r = c.run();
    ASSERT_EQ(r.num("code"), 0);
    EXPECT_FALSE(window_title.empty());
    EXPECT_EQ(title, window_title);
}

// A dialog opened while another waits opens above it; each keeps its own answer.
TEST_F(DialogsTest, ADialogOpenedWhileAnotherIsOpen) {
    int open_inside = 0;
    xp_built_answer inner;
    xp_set_dialog_answer_hook([&](const xp_dialog_view& v) {
        if (v.title == "outer") {
            xp_built_dialog d;
            d.title = "inner";
            d.buttons = {"A", "B"};
            d.texts = {"inner text"};
            d.metric_w = 7;
            inner = xp_dialog_built(d);
            xp_dialog_action a = press(1);
            a.edits = {{5, "outer edited"}};
            return a;
        }
        open_inside = xp_dialogs_open();
        return press(2);
    });
    dlg_call c;
    c.title = "outer";
    c.buttons = {"One", "Two"};
    c.texts = {"outer text"};
    auto r = c.run();
    ASSERT_EQ(r.num("code"), 0);
    EXPECT_EQ(open_inside, 2);
    EXPECT_EQ(inner.button, 2);
    EXPECT_EQ(inner.texts, std::vector<std::string>{"inner text"});
    EXPECT_EQ(r.num("result"), 1);
    EXPECT_EQ(arr_strs(r, "texts"), std::vector<std::string>{"outer edited"});
    EXPECT_EQ(xp_dialogs_open(), 0);
}

// --- key-code translation ----------------------------------------------------------------------

TEST_F(DialogsTest, KeyCodeTranslation) {
    struct row {
        const char* key;
        bool shift;
        int code;
    };
    const row rows[] = {
        {"Tab", false, 9},     {"Tab", true, 15},        {"Esc", false, 27},   {"Esc", true, 27},
        {"Page Up", false, 73}, {"Page Down", false, 81}, {"End", false, 79},   {"Home", false, 71},
        {"Left", false, 75},   {"Up", false, 72},        {"Right", false, 77}, {"Down", false, 80},
        {"Insert", false, 82}, {"Delete", false, 83},    {"F1", false, 59},    {"F1", true, 84},
        {"Help", false, 59},   {"F2", false, 60},        {"F2", true, 85},     {"F9", false, 67},
        {"F10", false, 68},    {"F10", true, 93},        {"F11", false, 133},  {"F11", true, 135},
        {"F12", false, 134},   {"F12", true, 136},
    };
    std::vector<int> got, mods;
    std::vector<int> off_codes;
    auto o = window_options({
        {1, [&] {
            for (const row& rw : rows) {
                xp_test_named_key(win0(), rw.key, rw.shift, rw.shift && rw.code == 27);
                pump_until([] { return event_pending_keys() == 1; });
                got.push_back(event_pending_keys() == 1 ? event_take_oldest_key() : -1);
            }
        }},
        {2, [&] {
            // Switched off: the usual codes again (and nothing for F10).
            for (const char* k : {"Page Up", "F2", "Tab"}) {
                xp_test_named_key(win0(), k);
                pump_until([] { return event_pending_keys() == 1; });
                off_codes.push_back(event_pending_keys() == 1 ? event_take_oldest_key() : -1);
            }
            xp_test_named_key(win0(), "F10");
            xp_test_named_key(win0(), "Up", true, true);
            pump_until([] { return event_pending_keys() == 1; });
        }},
    }, [] {
        objects_reset();
        objects_install();
    });
    obj_tests::obj_prog p;
    p.call(9, "w", {"key codes"}, {}, {1, 1});
    std::string on = p.call(9, "w", {"key codes"}, {}, {0});
    p.raw("bif 500(1)");
    p.call(9, "w", {"key codes"}, {}, {1, 0});
    p.raw("bif 500(2)");
    p.raw("bif 442(-1, t, w2, x1, x2)\n bif 442(0, t, w2, x1, x2)");
    p.decls += "str t\n num x1, x2\n";
    auto r = run_program(p.text(), o);
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
    ASSERT_EQ(r.num("code"), 0);
    EXPECT_EQ(obj_tests::nums(r, on), (std::vector<double>{0, 1}));
    ASSERT_EQ(got.size(), std::size(rows));
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], rows[i].code) << rows[i].key << (rows[i].shift ? " with shift" : "");
    EXPECT_EQ(off_codes, (std::vector<int>{xp_key_page_up, xp_key_f2, 9}));
    // The modifiers go with the key as usual: F10 gave nothing, shift and control up.
    EXPECT_EQ(r.str("t"), "KEYPRESS");
    EXPECT_EQ(r.num("x1"), xp_key_up);
    EXPECT_EQ(r.num("x2"), 3);
    EXPECT_FALSE(xp_key_translation());
}

// --- print lines ------------------------------------------------------------------------------------

struct page_log {
    std::vector<std::vector<std::pair<int, std::string>>> pages;
    bool open_fails = false, page_fails = false, ended = false;
    int window = -1;
    int starts = 0;
};
page_log* pages_now = nullptr;

struct recording_printer : text_printer {
    page_log& log;
    explicit recording_printer(page_log& l) : log(l) {}
    int line_height() override { return 30; }
    int page_height() override { return 100; }
    bool start_page() override {
        if (log.page_fails && ++log.starts > 1) return false;
        log.pages.emplace_back();
        return true;
    }
    void draw_line(int top, const std::string& text) override { log.pages.back().emplace_back(top, text); }
    bool end_page() override { return true; }
    void end_job() override { log.ended = true; }
};

std::unique_ptr<text_printer> open_recording(int32_t window, bool& failed) {
    pages_now->window = window;
    if (pages_now->open_fails) {
        failed = true;
        return nullptr;
    }
    return std::make_unique<recording_printer>(*pages_now);
}

TEST_F(DialogsTest, PrintLines) {
    auto program = [](const std::vector<std::string>& lines) {
        std::string decls = "strarr lines(1 to " + std::to_string(lines.size()) + ")\nreserve e\n";
        std::string body;
        for (size_t i = 0; i < lines.size(); ++i)
            body += "selem1 lines, " + std::to_string(i + 1) + ", e\n smov " + lit(lines[i]) + ", e\n";
        body += "bif 450(lines)\n";
        return protected_main(decls, body);
    };
    using page = std::vector<std::pair<int, std::string>>;
    struct row {
        const char* what;
        std::vector<std::string> lines;
        bool open_fails, page_fails;
        int code;
        std::vector<page> pages;
    };
    const row rows[] = {
        {"three lines fill a page", {"a", "b", "c", "d"}, false, false, 0,
         {{{0, "a"}, {30, "b"}, {60, "c"}}, {{0, "d"}}}},
        {"a form feed ends the page early", {"a", "\fb", "c"}, false, false, 0, {{{0, "a"}}, {{0, "b"}, {30, "c"}}}},
        {"no lines: one empty page", {}, false, false, 0, {{}}},
        {"the job cannot start", {"a"}, true, false, 9002, {}},
        {"a page cannot be started", {"a", "b", "c", "d"}, false, true, 9002, {{{0, "a"}, {30, "b"}, {60, "c"}}}},
    };
    for (const row& rw : rows) {
        page_log log;
        log.open_fails = rw.open_fails;
        log.page_fails = rw.page_fails;
        pages_now = &log;
        auto o = window_options({}, [] { print_text_hook.open = open_recording; });
        auto r = run_program(program(rw.lines), o);
        ASSERT_EQ(r.end_text(), "program_exit(0)") << rw.what << r.asm_errors;
        EXPECT_EQ(r.num("code"), rw.code) << rw.what;
        EXPECT_EQ(log.pages, rw.pages) << rw.what;
        EXPECT_EQ(log.window, 0) << rw.what;
        EXPECT_EQ(log.ended, !rw.open_fails) << rw.what;
    }
    // Without a printer nothing happens.
    auto r = run_program(program({"a"}), window_options({}, [] { print_text_hook.open = nullptr; }));
    EXPECT_EQ(r.num("code"), 0);
    pages_now = nullptr;
}

}  // namespace
