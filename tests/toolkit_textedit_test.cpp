// Text edits through the toolkit layer: paragraphs and their string forms,
// lines and positions with and without wrap, the selection's clamping,
// keys and clicks reaching the window's callback first, suspending,
// scrolling and its callback, and the screenshot showing the editor.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "startup_support.h"
#include "toolkit_support.h"
#include "window/toolkit/xp.h"
#include "window/toolkit/xp_keys.h"
#include "window/toolkit/xp_textedit.h"
#include "window/toolkit/xp_wait.h"

using namespace startup_test;

namespace {

std::vector<xp_event> events;
// The text edit the callback hands keys and clicks to (as the run-time does).
xp_id pass_to = xp_no_id;

long record(int32_t, const xp_event& ev) {
    events.push_back(ev);
    if (pass_to != xp_no_id && (ev.kind == xp_e_char || ev.kind == xp_e_mouse_down || ev.kind == xp_e_mouse_up ||
                                ev.kind == xp_e_mouse_dbl))
        xp_tx_process_event(pass_to, ev);
    return 0;
}

struct scroll_seen {
    xp_id tx;
    int32_t data, vert, hor;
};
std::vector<scroll_seen> scrolls;
void on_scroll(xp_id tx, int32_t data, int32_t vert, int32_t hor) { scrolls.push_back({tx, data, vert, hor}); }

template <class F>
bool pump_until(F done) {
    for (int i = 0; i < 200 && !done(); ++i) xp_wait_events(5);
    return done();
}

// A window with one text edit, resumed and active.
struct editor {
    xp_id win = xp_no_id, tx = xp_no_id;
    explicit editor(int attrs = xp_tx_border, int32_t margin = 0, xp_rect r = {10, 10, 210, 110}) {
        events.clear();
        scrolls.clear();
        pass_to = xp_no_id;
        xp_win_desc d;
        d.rect = {40, 80, 400, 330};
        d.title = "tx";
        d.callback = record;
        d.hidden = false;
        win = xp_win_create_def(d);
        xp_tx_desc t;
        t.rect = r;
        t.attrs = attrs;
        t.margin = margin;
        t.data = 4711;
        tx = xp_tx_create(win, t);
        xp_tx_resume(tx);
        xp_tx_set_active(tx);
        xp_pump_events();
        events.clear();
    }
    ~editor() {
        pass_to = xp_no_id;
        xp_tx_destroy(tx);
        xp_vobj_destroy(win);
        xp_pump_events();
    }
    std::vector<std::string> pars() const {
        std::vector<std::string> v;
        for (int32_t p = 0; p < xp_tx_get_num_pars(tx); p++) v.push_back(xp_tx_get_par(tx, p));
        return v;
    }
};

using strings = std::vector<std::string>;

TEST(ToolkitTextEdit, ParagraphsKeepEveryByteAndLoneLineEnds) {
    editor e;
    EXPECT_EQ(xp_tx_get_num_pars(e.tx), 0) << "a new text edit has no paragraph";
    std::string all;
    for (int c = 1; c < 256; c++) all += char(c);
    const strings pars = {"", "lone\rcr", "lone\nlf", "both \n\r reversed", all, "", "\t tab \xA0 nbsp"};
    ASSERT_TRUE(xp_tx_set_pars(e.tx, pars));
    EXPECT_EQ(e.pars(), pars);
    EXPECT_EQ(xp_tx_get_num_pars(e.tx), int32_t(pars.size()));
    EXPECT_EQ(xp_tx_get_num_lines(e.tx), int32_t(pars.size())) << "without wrap one line each";
    int64_t chars = 0;
    for (auto& p : pars) chars += int64_t(p.size());
    EXPECT_EQ(xp_tx_get_total_chars(e.tx), chars);
    EXPECT_EQ(xp_tx_get_line(e.tx, 2, 0), "lone\nlf");

    // One empty paragraph is not none.
    ASSERT_TRUE(xp_tx_set_pars(e.tx, {""}));
    EXPECT_EQ(xp_tx_get_num_pars(e.tx), 1);
    ASSERT_TRUE(xp_tx_clear(e.tx));
    EXPECT_EQ(xp_tx_get_num_pars(e.tx), 0);
}

TEST(ToolkitTextEdit, AddAppendAndRemoveParagraphs) {
    editor e;
    struct step {
        const char* what;
        std::function<bool()> op;
        bool ok;
        strings after;
    };
    const std::vector<step> steps = {
        {"append to none", [&] { return xp_tx_append(e.tx, 0, "x"); }, false, {}},
        {"first", [&] { return xp_tx_add_par(e.tx, 0, "b"); }, true, {"b"}},
        {"before it", [&] { return xp_tx_add_par(e.tx, 0, "a"); }, true, {"a", "b"}},
        {"at the end", [&] { return xp_tx_add_par(e.tx, xp_tx_append_par, "d"); }, true, {"a", "b", "d"}},
        {"in between", [&] { return xp_tx_add_par(e.tx, 2, "c"); }, true, {"a", "b", "c", "d"}},
        {"beyond the count", [&] { return xp_tx_add_par(e.tx, 5, "z"); }, false, {"a", "b", "c", "d"}},
        {"negative", [&] { return xp_tx_add_par(e.tx, -1, "z"); }, false, {"a", "b", "c", "d"}},
        {"append", [&] { return xp_tx_append(e.tx, 1, "\r\n!"); }, true, {"a", "b\r\n!", "c", "d"}},
        {"remove the last", [&] { return xp_tx_rem_par(e.tx, 3); }, true, {"a", "b\r\n!", "c"}},
        {"remove the first", [&] { return xp_tx_rem_par(e.tx, 0); }, true, {"b\r\n!", "c"}},
        {"remove none", [&] { return xp_tx_rem_par(e.tx, 2); }, false, {"b\r\n!", "c"}},
        {"remove", [&] { return xp_tx_rem_par(e.tx, 1); }, true, {"b\r\n!"}},
        {"remove the only one", [&] { return xp_tx_rem_par(e.tx, 0); }, true, {}},
    };
    for (auto& s : steps) {
        EXPECT_EQ(s.op(), s.ok) << s.what;
        EXPECT_EQ(e.pars(), s.after) << s.what;
    }
    EXPECT_EQ(xp_tx_get_num_pars(e.tx), 0);
}

TEST(ToolkitTextEdit, WrappedLinesAndPositionsAcrossThem) {
    editor e(xp_tx_border | xp_tx_wrap, 60);
    const std::string words = "one two three four five six seven eight nine ten";
    ASSERT_TRUE(xp_tx_set_pars(e.tx, {"short", words}));
    const int32_t lines = xp_tx_get_num_par_lines(e.tx, 1);
    ASSERT_GT(lines, 2) << "60 pixels wrap the words";
    EXPECT_EQ(xp_tx_get_num_par_lines(e.tx, 0), 1);
    EXPECT_EQ(xp_tx_get_num_lines(e.tx), 1 + lines);
    std::string joined;
    for (int32_t l = 0; l < lines; l++) {
        EXPECT_EQ(xp_tx_get_num_chars(e.tx, 1, l), int32_t(xp_tx_get_line(e.tx, 1, l).size()));
        joined += xp_tx_get_line(e.tx, 1, l);
    }
    EXPECT_EQ(joined, words) << "the lines of a paragraph are its text";
    EXPECT_EQ(xp_tx_get_num_chars(e.tx, 1, lines), -1);
    EXPECT_EQ(xp_tx_get_line(e.tx, 1, lines), "");
    EXPECT_LE(xp_tx_get_max_width(e.tx), 60);

    xp_tx_set_sel(e.tx, {{1, 1, 2}, {1, 1, 2}});
    EXPECT_EQ(xp_tx_get_sel(e.tx), (xp_tx_sel{{1, 1, 2}, {1, 1, 2}}));
    xp_tx_set_sel(e.tx, {{1, 0, 0}, {1, 2, 0}});
    xp_tx_sel s = xp_tx_get_sel(e.tx);
    EXPECT_EQ(s.start, (xp_tx_pos{1, 0, 0}));
    EXPECT_EQ(s.end, (xp_tx_pos{1, 2, 0}));

    // Wrap off: one line per paragraph again.
    xp_tx_set_attr(e.tx, xp_tx_wrap, false);
    EXPECT_EQ(xp_tx_get_num_par_lines(e.tx, 1), 1);
    EXPECT_EQ(xp_tx_get_num_lines(e.tx), 2);
    EXPECT_GT(xp_tx_get_max_width(e.tx), 60);
}

TEST(ToolkitTextEdit, SelectionIsClampedIntoTheText) {
    editor e;
    ASSERT_TRUE(xp_tx_set_pars(e.tx, {"hello", "", "world!"}));
    struct row {
        xp_tx_sel given, got;
    };
    const std::vector<row> rows = {
        {{{0, 0, 1}, {0, 0, 4}}, {{0, 0, 1}, {0, 0, 4}}},
        {{{0, 0, 0}, {2, 0, 6}}, {{0, 0, 0}, {2, 0, 6}}},             // all of it
        {{{0, 0, 99}, {0, 0, 99}}, {{0, 0, 5}, {0, 0, 5}}},           // beyond the line
        {{{1, 0, 3}, {1, 0, 3}}, {{1, 0, 0}, {1, 0, 0}}},             // the empty paragraph
        {{{9, 9, 9}, {65535, 0, 65535}}, {{2, 0, 6}, {2, 0, 6}}},     // beyond the end
        {{{0, 5, 2}, {0, 5, 2}}, {{0, 0, 2}, {0, 0, 2}}},             // beyond the lines
        {{{-1, -1, -1}, {0, 0, -7}}, {{0, 0, 0}, {0, 0, 0}}},         // negative
        {{{2, 0, 3}, {0, 0, 2}}, {{0, 0, 2}, {2, 0, 3}}},             // reversed
    };
    for (auto& r : rows) {
        xp_tx_set_sel(e.tx, r.given);
        const xp_tx_sel got = xp_tx_get_sel(e.tx);
        EXPECT_EQ(got, r.got) << r.given.start.par << "," << r.given.start.line << "," << r.given.start.ch << " - "
                              << r.given.end.par << "," << r.given.end.line << "," << r.given.end.ch;
    }
    // With no paragraph every position is the start.
    xp_tx_clear(e.tx);
    xp_tx_set_sel(e.tx, {{3, 0, 3}, {4, 0, 4}});
    EXPECT_EQ(xp_tx_get_sel(e.tx), xp_tx_sel{});
}

std::vector<int> char_keys() {
    std::vector<int> k;
    for (auto& ev : events)
        if (ev.kind == xp_e_char) k.push_back(ev.y);
    return k;
}

TEST(ToolkitTextEdit, KeysGoToTheWindowFirstAndOnlyThenToTheEditor) {
    editor e;
    // Typed into the editor, nothing handed on: the window sees the keys,
    // the text stays empty.
    for (int k : {'a', 'b'}) xp_test_tx_key(e.tx, k);
    ASSERT_TRUE(pump_until([] { return char_keys().size() == 2; }));
    EXPECT_EQ(char_keys(), (std::vector<int>{'a', 'b'}));
    EXPECT_EQ(xp_tx_get_num_pars(e.tx), 0);

    // Handed on, they edit: Enter (with shift too) starts a paragraph, the
    // arrows move, shift selects, Backspace deletes.
    pass_to = e.tx;
    events.clear();
    const std::vector<std::pair<int, bool>> keys = {
        {'a', false}, {'b', false}, {13, true}, {'c', false}, {'d', false}, {xp_key_left, false},
        {8, false},   {0xE9, false}, {xp_key_home, false}, {xp_key_end, true},
    };
    for (auto [k, shift] : keys) xp_test_tx_key(e.tx, k, shift);
    ASSERT_TRUE(pump_until([&] { return char_keys().size() == keys.size(); }));
    EXPECT_EQ(e.pars(), (strings{"ab", "\xE9" "d"}));
    EXPECT_EQ(xp_tx_get_sel(e.tx), (xp_tx_sel{{1, 0, 0}, {1, 0, 2}}));
    EXPECT_EQ(events.back().shift, true);

    // Keys given to the window itself reach the editor the same way.
    events.clear();
    xp_test_key(e.win, 'z');
    ASSERT_TRUE(pump_until([] { return char_keys().size() == 1; }));
    EXPECT_EQ(e.pars(), (strings{"ab", "z"}));
}

// With key-code translation on, Left reaches the program as 75 ("K" as a
// character): the editor still gets the arrow it was.
TEST(ToolkitTextEdit, TranslatedKeysStillEditAsTheKeysTheyWere) {
    editor e;
    pass_to = e.tx;
    xp_set_key_translation(true);
    for (int k : std::vector<int>{'a', 'b', xp_key_left, 'c', xp_key_home, xp_key_end, 8}) xp_test_key(e.win, k);
    const bool all = pump_until([] { return char_keys().size() == 7; });
    xp_set_key_translation(false);
    ASSERT_TRUE(all);
    EXPECT_EQ(char_keys(), (std::vector<int>{'a', 'b', 75, 'c', 71, 79, 8}));
    EXPECT_EQ(e.pars(), strings{"ac"});
}

TEST(ToolkitTextEdit, LimitReadOnlyAndSuspendedRefuseTyping) {
    editor e;
    auto type = [&](int key) {
        xp_event ev;
        ev.kind = xp_e_char;
        ev.y = key;
        return xp_tx_process_event(e.tx, ev);
    };
    xp_tx_set_pars(e.tx, {"abc"});
    xp_tx_set_sel(e.tx, {{0, 0, 3}, {0, 0, 3}});
    xp_tx_set_limit(e.tx, 4);
    EXPECT_EQ(xp_tx_get_limit(e.tx), 4);
    EXPECT_TRUE(type('d'));
    EXPECT_FALSE(type('e')) << "the limit is reached";
    EXPECT_TRUE(type(8)) << "deleting is always allowed";
    EXPECT_TRUE(type('f'));
    EXPECT_EQ(e.pars(), strings{"abcf"});
    // The program's own text is not limited.
    EXPECT_TRUE(xp_tx_add_par(e.tx, xp_tx_append_par, "longer than four"));

    xp_tx_set_limit(e.tx, 0);
    xp_tx_set_attr(e.tx, xp_tx_readonly, true);
    EXPECT_TRUE(xp_tx_get_attr(e.tx, xp_tx_readonly));
    type('g');
    EXPECT_EQ(e.pars(), (strings{"abcf", "longer than four"}));
    xp_tx_set_attr(e.tx, xp_tx_readonly, false);

    xp_tx_suspend(e.tx);
    EXPECT_TRUE(xp_tx_is_suspended(e.tx));
    EXPECT_FALSE(type('h'));
    xp_tx_resume(e.tx);
    EXPECT_TRUE(type('h'));
    EXPECT_EQ(xp_tx_get_num_pars(e.tx), 2);

    // Overtype replaces.
    xp_tx_set_attr(e.tx, xp_tx_overtype, true);
    xp_tx_set_sel(e.tx, {{0, 0, 0}, {0, 0, 0}});
    type('X');
    EXPECT_EQ(xp_tx_get_par(e.tx, 0), "Xbcf");
}

TEST(ToolkitTextEdit, ClicksReachTheWindowInItsCoordinatesThenTheEditor) {
    editor e(xp_tx_border, 0, {30, 40, 230, 140});
    ASSERT_TRUE(xp_tx_set_pars(e.tx, {"first paragraph", "second"}));
    EXPECT_EQ(xp_tx_at(e.win, 31, 41), e.tx);
    EXPECT_EQ(xp_tx_at(e.win, 29, 41), xp_no_id);
    EXPECT_EQ(xp_tx_get_rect(e.tx), (xp_rect{30, 40, 230, 140}));

    // Suspended: the window hears of the click, the editor does not move.
    xp_tx_suspend(e.tx);
    xp_test_tx_mouse(e.tx, xp_e_mouse_down, 200, 130);
    ASSERT_TRUE(pump_until([] { return events.size() >= 2; }));
    ASSERT_EQ(events[0].kind, xp_e_mouse_down);
    EXPECT_EQ(events[1].kind, xp_e_mouse_up);
    EXPECT_EQ(events[0].x, 200);
    EXPECT_EQ(events[0].y, 130);
    EXPECT_EQ(xp_tx_get_sel(e.tx), xp_tx_sel{});

    // Resumed: a click below the text puts the caret at its end.
    xp_tx_resume(e.tx);
    events.clear();
    xp_test_tx_mouse(e.tx, xp_e_mouse_down, 200, 130);
    ASSERT_TRUE(pump_until([] { return events.size() >= 2; }));
    EXPECT_EQ(xp_tx_get_sel(e.tx), (xp_tx_sel{{1, 0, 6}, {1, 0, 6}}));

    // A click given to the window's client area goes to the editor when the
    // callback hands it on.
    pass_to = e.tx;
    events.clear();
    xp_test_mouse(e.win, xp_e_mouse_down, 33, 44);
    xp_test_mouse(e.win, xp_e_mouse_up, 33, 44);
    ASSERT_TRUE(pump_until([] { return events.size() >= 2; }));
    EXPECT_EQ(xp_tx_get_sel(e.tx), xp_tx_sel{});
}

TEST(ToolkitTextEdit, ScrollingByLinesAndTheScrollCallback) {
    editor e;
    std::vector<std::string> pars;
    for (int i = 0; i < 100; i++) pars.push_back("line " + std::to_string(i));
    ASSERT_TRUE(xp_tx_set_pars(e.tx, pars));
    xp_tx_set_scroll_callback(e.tx, on_scroll);
    xp_tx_scroll_vert(e.tx, 10);
    EXPECT_EQ(xp_tx_get_vert_pos(e.tx), 10);
    EXPECT_EQ(xp_tx_get_origin(e.tx).pos, (xp_tx_pos{10, 0, 0}));
    ASSERT_FALSE(scrolls.empty());
    EXPECT_EQ(scrolls.back().tx, e.tx);
    EXPECT_EQ(scrolls.back().data, 4711);
    EXPECT_EQ(scrolls.back().vert, 10);
    EXPECT_EQ(scrolls.back().hor, -1);
    xp_tx_scroll_vert(e.tx, -4);
    EXPECT_EQ(scrolls.back().vert, 6);
    xp_tx_scroll_vert(e.tx, -100);
    EXPECT_EQ(xp_tx_get_vert_pos(e.tx), 0);

    // The wheel scrolls as the user turns it.
    scrolls.clear();
    xp_test_tx_wheel(e.tx, 2);
    ASSERT_TRUE(pump_until([] { return !scrolls.empty(); }));
    EXPECT_GT(scrolls.back().vert, 0);

    // Across: pixels, with wrap off.
    xp_tx_set_pars(e.tx, {std::string(300, 'w')});
    scrolls.clear();
    xp_tx_scroll_hor(e.tx, 40);
    EXPECT_EQ(xp_tx_get_hor_pos(e.tx), 40);
    ASSERT_FALSE(scrolls.empty());
    EXPECT_EQ(scrolls.back().hor, 40);
    EXPECT_EQ(xp_tx_get_origin(e.tx).pixel, 40);
}

TEST(ToolkitTextEdit, TheScreenshotShowsTheEditorInItsColours) {
    editor e(xp_tx_border, 0, {20, 20, 220, 120});
    xp_tx_set_colors(e.tx, 0xFF0000, 0x00FF00, 0x0000FF);
    ASSERT_TRUE(xp_tx_set_pars(e.tx, {"WWWWWWWW", "MMMM"}));
    xp_pump_events();
    temp_dir dir;
    std::string png = dir / "tx.png";
    ASSERT_TRUE(xp_save_png(e.win, png));
    std::string tool = std::string(YB_SOURCE_DIR) + "/tests/png_pixels.py";
    auto count = [&](const char* colour, int l, int t, int r, int b) {
        return std::atoi(toolkit_test::shell("python3 " + tool + " count " + png + " " + colour + " " + std::to_string(l) +
                                   " " + std::to_string(t) + " " + std::to_string(r) + " " + std::to_string(b))
                             .c_str());
    };
    EXPECT_GT(count("0000FF", 20, 20, 220, 120), 15000) << "the back colour fills the editor";
    EXPECT_GT(count("FF0000", 20, 20, 220, 120), 50) << "the text in its colour";
    EXPECT_GE(count("00FF00", 20, 20, 220, 120), 2 * 200 + 2 * 98) << "the border";
    EXPECT_EQ(count("0000FF", 0, 0, 20, 250) + count("FF0000", 0, 0, 20, 250), 0) << "nothing outside";

    // Hidden, it is not in the picture.
    xp_tx_set_visible(e.tx, false);
    ASSERT_TRUE(xp_save_png(e.win, png));
    EXPECT_EQ(count("0000FF", 20, 20, 220, 120), 0);
}

TEST(ToolkitTextEdit, AFreedTextEditOrWindowAnswersNothing) {
    xp_id tx;
    {
        editor e;
        tx = e.tx;
        xp_tx_set_pars(tx, {"a"});
        xp_vobj_destroy(e.win);
        xp_pump_events();
        EXPECT_FALSE(xp_tx_valid(tx)) << "it went with its window";
        EXPECT_EQ(xp_tx_get_num_pars(tx), -1);
    }
    EXPECT_FALSE(xp_tx_add_par(tx, 0, "x"));
    EXPECT_EQ(xp_tx_get_line(tx, 0, 0), "");
    xp_tx_set_sel(tx, {});
    xp_tx_scroll_vert(tx, 3);
    EXPECT_EQ(xp_tx_create(tx, xp_tx_desc{}), xp_no_id);
}

}  // namespace
