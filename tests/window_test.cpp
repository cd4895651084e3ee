// The default window, its record, the window bifs and the window event
// callback, through B-code programs run with the default window.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "window_support.h"
#include "window/batch.h"
#include "window/toolkit/xp_wait.h"

namespace {

// The tests read the global window state after run_program has returned, so the cleanup cannot
// happen at the end of a run. It sits in TearDown, which gtest also calls when a failed ASSERT
// leaves the test body early, so the next test does not inherit windows.
struct WindowTest : ::testing::Test {
    void TearDown() override { window_cleanup(); }
};

TEST_F(WindowTest, DefaultWindowRecordAfterCreation) {
    window_record seen;
    xp_rect outer, client, pixmap;
    xp_font_metrics m;
    int w_width = 0;
    bool visible = true;
    bool blank_window = false, blank_pixmap = false;
    std::vector<xp_color> corners;
    bool measured_at_start = true;
    auto o = window_options({{1, [&] {
        // Nothing has measured the font yet: the first reader does.
        measured_at_start = windows.win[0].font.measured;
        window_font(windows.win[0]);
        seen = windows.win[0];
        outer = xp_vobj_get_outer_rect(win0());
        client = xp_vobj_get_client_rect(win0());
        m = xp_dwin_get_font_metrics(win0());
        w_width = xp_dwin_get_text_width(win0(), "W");
        visible = xp_vobj_is_visible(win0());
        pixmap = xp_pmap_get_rect(windows.win[0].pixmap);
        // Nothing has drawn yet: neither surface is filled (the start of
        // every program), and both read as white all the same.
        blank_window = xp_test_blank(win0());
        blank_pixmap = xp_test_blank(windows.win[0].pixmap);
        corners = xp_test_pixels(win0(), {0, 0, 1, 1});
        for (xp_color c : xp_test_pixels(windows.win[0].pixmap, {1023, 767, 1024, 768})) corners.push_back(c);
    }}});
    auto r = run_program(main_program("num cw, ch, chw, lh, z1, z2",
                                      "bif 500(1)\nbif 117(cw, ch, chw, lh, z1, z2)"),
                         o);
    ASSERT_EQ(r.end_text(), "program_exit(0)");

    EXPECT_EQ(outer, (xp_rect{40, 80, 1024 - 40, 768 - 40}));
    EXPECT_FALSE(visible) << "the default window is created hidden";
    EXPECT_EQ(seen.show_state, show_hidden);
    EXPECT_EQ(seen.kind, 1);
    EXPECT_EQ(seen.flags, 3);
    EXPECT_TRUE(seen.keep_pixmap);
    EXPECT_EQ(seen.cursor, cursor_arrow);
    EXPECT_EQ(seen.title, "Yarrow BASIC Desk Edition");
    EXPECT_EQ(seen.caret_row, 1);
    EXPECT_EQ(seen.caret_column, 1);
    EXPECT_FALSE(seen.caret_on);
    EXPECT_EQ(seen.user_window[0], 0);
    EXPECT_EQ(seen.user_window[1], 1);
    EXPECT_EQ(seen.client_width, client.width());
    EXPECT_EQ(seen.client_height, client.height());
    EXPECT_EQ(pixmap, (xp_rect{0, 0, 1024, 768}))
        << "window flag bit 0: the backing pixmap is as large as the screen";
    EXPECT_FALSE(measured_at_start);
    EXPECT_TRUE(blank_window);
    EXPECT_TRUE(blank_pixmap);
    EXPECT_EQ(corners, (std::vector<xp_color>{0xFFFFFF, 0xFFFFFF}));

    // Fonts: Courier New 10, line height = leading + ascent + descent.
    EXPECT_STREQ(seen.font.family, "Courier New");
    EXPECT_EQ(seen.font.size, 10);
    EXPECT_EQ(seen.font.style, 0);
    EXPECT_EQ(seen.font.leading, m.leading);
    EXPECT_EQ(seen.font.ascent, m.ascent);
    EXPECT_EQ(seen.font.descent, m.descent);
    EXPECT_EQ(seen.font.line_height, m.leading + m.ascent + m.descent);
    EXPECT_EQ(seen.font.char_width, w_width);
    EXPECT_GT(seen.font.char_width, 0);
    EXPECT_GT(windows.control_w1, 0);
    EXPECT_EQ(windows.control_w9, 9 * windows.control_w1);
    EXPECT_EQ(windows.control_w2, 2 * windows.control_w1);

    // Drawing tools as the record keeps them.
    EXPECT_EQ(seen.pen.width, 1);
    EXPECT_EQ(seen.pen.colour, -1);
    EXPECT_EQ(seen.brush.colour, -1);
    EXPECT_EQ(seen.brush.pattern, xp_pat_hollow);
    EXPECT_EQ(seen.fore_colour, -1);
    EXPECT_EQ(seen.back_colour, -2);
    EXPECT_EQ(seen.back_rgb, 0xFFFFFFu);
    EXPECT_EQ(seen.draw_mode, 0);

    // Bif 117 reads the same record.
    EXPECT_EQ(r.num("cw"), seen.client_width);
    EXPECT_EQ(r.num("ch"), seen.client_height);
    EXPECT_EQ(r.num("chw"), seen.font.char_width);
    EXPECT_EQ(r.num("lh"), seen.font.line_height);
    EXPECT_EQ(r.num("z1"), 0);
    EXPECT_EQ(r.num("z2"), 0);
}

TEST_F(WindowTest, ColourTableOnTheTrueColourDisplay) {
    auto r = run_program(main_program("", ""), window_options());
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(windows.max_colour, 255);
    ASSERT_EQ(windows.colours.size(), 256u);
    const uint32_t standard[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                   0xAAAA00, 0xAAAAAA, 0x555555, 0x0000FF, 0x00FF00, 0x00FFFF,
                                   0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF};
    for (int i = 0; i < 16; i++) EXPECT_EQ(colour_value(i), standard[i]) << i;
    // The 16 standard colours take the bottom of the table and white and black its last two
    // places, max_colour - 1 and max_colour. Everything between, 16 to 253 here, stays 0.
    for (int i = 16; i < 254; i++) EXPECT_EQ(colour_value(i), 0u) << i;
    EXPECT_EQ(colour_value(254), 0xFFFFFFu);
    EXPECT_EQ(colour_value(255), 0x000000u);
    const uint32_t named[10] = {0xFFFFFF, 0x000000, 0xFFFFFF, 0xAA0000, 0x00AA00,
                                0x0000AA, 0x00AAAA, 0xAA00AA, 0xFFFF00, 0xAAAA00};
    // The index is the negated colour number, so -3 is looked up as named[3], 0xAA0000. The loop
    // starts at 1 because the number 0 is the first entry of the ordinary table, which is black.
    for (int i = 1; i <= 9; i++) EXPECT_EQ(colour_value(-i), named[i]) << -i;
    // Numbers the bifs do not check give black, never a read outside the table.
    for (int n : {256, 100000, -10, -1000000, INT32_MIN, INT32_MAX}) EXPECT_EQ(colour_value(n), 0u) << n;
}

// This is a plain TEST because it builds the colour table directly and runs no program. No fixture
// cleans up after it, so it has to call window_reset itself before it ends.
TEST(WindowColours, SmallerDisplayClasses) {
    // m is the highest colour number expected for a display of that many bits, and entries is the
    // size of the table. The two differ for 2 bits, where the highest number is 1 but the table
    // still has 16 entries.
    struct row { int bits; int32_t m; size_t entries; };
    for (row c : {row{2, 1, 16}, row{4, 15, 16}, row{8, 255, 256}, row{24, 255, 256}, row{32, 255, 256}}) {
        colours_build(c.bits, false);
        EXPECT_EQ(windows.max_colour, c.m) << c.bits;
        EXPECT_EQ(windows.colours.size(), c.entries) << c.bits;
        // White is expected just below the highest number and black at it: 254 and 255 for 8 bits
        // and more, 14 and 15 for 4 bits, 0 and 1 for 2 bits. On the small displays this pair
        // therefore replaces the standard colours at those places.
        EXPECT_EQ(colour_value(c.m - 1 >= 0 ? c.m - 1 : 0), 0xFFFFFFu) << c.bits;
        EXPECT_EQ(colour_value(c.m), 0u) << c.bits;
    }
    colours_build(4, false);
    EXPECT_EQ(colour_value(14), 0xFFFFFFu) << "16 colours: 14 white, 15 black";
    EXPECT_EQ(colour_value(15), 0u);
    colours_build(2, false);
    EXPECT_EQ(colour_value(0), 0xFFFFFFu) << "two colours: white, then black";
    // The entries beyond max_colour exist in the two-colour table and have to read as black, not
    // as leftovers of the 16-colour table built just before.
    for (int i = 2; i < 16; i++) EXPECT_EQ(colour_value(i), 0u) << i;
    window_reset();
}

TEST_F(WindowTest, FontInfoSelectors) {
    // Bif 473: window, selector, text -> N.
    auto r = run_program(main_program(
        "num s1, s2, s3, s4, s5, s0, s9, sm, cur, free, big, neg",
        "bif 473(0, 1, \"\", s1)\n"
        "bif 473(0, 2, \"\", s2)\n"
        "bif 473(0, 3, \"\", s3)\n"
        "bif 473(0, 4, \"\", s4)\n"
        "bif 473(0, 5, \"\", s5)\n"
        "bif 473(0, 0, \"WWW\", s0)\n"
        "bif 473(0, 9, \"iii\", s9)\n"
        "bif 473(0, -7, \"\", sm)\n"
        "bif 473(-1, 1, \"\", cur)\n"
        "bif 473(5, 1, \"\", free)\n"
        "bif 473(100000, 2, \"\", big)\n"
        "bif 473(-100000, 2, \"\", neg)"),
        window_options());
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_GT(r.num("s1"), 0);
    EXPECT_EQ(r.num("s0"), 3 * r.num("s1")) << "a fixed-pitch font: three W";
    EXPECT_GT(r.num("s2"), r.num("s4"));
    EXPECT_GT(r.num("s4"), 0);
    EXPECT_GT(r.num("s5"), 0);
    EXPECT_EQ(r.num("s3"), 0) << "the word nothing sets";
    EXPECT_EQ(r.num("s9"), r.num("s0")) << "Liberation Mono: i as wide as W";
    EXPECT_EQ(r.num("sm"), 0) << "the width of the empty text";
    EXPECT_EQ(r.num("cur"), r.num("s1")) << "a negative window is the current one";
    EXPECT_EQ(r.num("free"), 0) << "a window with no record in use";
    EXPECT_EQ(r.num("big"), 0);
    // The sign alone decides: -100000 means the current window just as -1 does, while 100000 lies
    // beyond the table and gives 0.
    EXPECT_EQ(r.num("neg"), r.num("s2"));
}

// Out-of-range operands give the nearest sound result: a huge wait with an
// event queued delivers at once, a text of a megabyte is measured, window
// numbers far outside the table read nothing.
TEST_F(WindowTest, BadOperandsNeverCrash) {
    auto o = window_options({{1, [] {
        // The key goes straight into the event queue without passing through the toolkit, so it is
        // already waiting when the program asks for an event. The code placed in y comes back to
        // the program as the operand a.
        xp_event d;
        d.y = 'x';
        event_queue_append(win0(), 0, ev_keypress, 0, -1, d);
    }}});
    // The call with -1 turns event mode on and has to come before the event is queued and fetched.
    // The huge wait follows bif 500(1), so an event is there to end it at once; with an empty
    // queue the test would hang.
    auto r = run_program(R"(
        entry main
        routine main
          prologue unit
            num w, a, b, width, one, i, n, bad1, bad2
            str t, big
          endprologue
          smov "WWWWWWWW", big
          mov 0, i
    grow: cat big, big, big
          add i, 1, i
          gt i, 16
          bclr grow
          bif 473(0, 99, big, width)
          bif 473(0, 1, "", one)
          bif 473(2147483647, 1, big, bad1)
          bif 473(-2147483647, 6, "", bad2)
          bif 442(-1, t, w, a, b)
          bif 500(1)
          bif 442(2147483647, t, w, a, b)
          bif 10(big, n)
          end 0
    )", o);
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    // The loop leaves when i is greater than 16, so the text is doubled 17 times: 8 characters
    // become 8 << 17, which is 1048576.
    EXPECT_EQ(r.num("n"), 8 << 17);
    // The product is formed in double because the width of a million characters times a pixel
    // count could come near the limits of an int.
    EXPECT_EQ(r.dbl("width"), double(r.num("one")) * (8 << 17));
    EXPECT_EQ(r.num("bad1"), 0);
    EXPECT_EQ(r.num("bad2"), 0);
    EXPECT_EQ(r.str("t"), "KEYPRESS");
    EXPECT_EQ(r.num("a"), 'x');
}

TEST_F(WindowTest, SettingsKeywords) {
    std::string title_after, task_title;
    int shown_before = -1, shown_after = -1;
    bool visible_after = false;
    // Probe 1 runs after the title keywords. Probes 2 and 3 stand on either side of "DEFAULT
    // WINDOW CHECK", so that the change from hidden to shown can be put down to that keyword
    // alone.
    auto o = window_options({
        {1, [&] { title_after = xp_vobj_get_title(win0()); task_title = xp_task_get_title(); }},
        {2, [&] { shown_before = windows.win[0].show_state; }},
        {3, [&] { shown_after = windows.win[0].show_state; visible_after = xp_vobj_is_visible(win0()); }},
    });
    // The 77 in untouched is a marker: it is passed as the last operand to keywords that are
    // expected to leave it alone, among them an unknown one and "Sdt", which fails to match
    // because of its capital. One check at the end then covers them together.
    auto r = run_program(main_program(
        "num aaw, afw, seg, untouched, stop\nstr empty",
        "mov 77, untouched\n"
        "bif 437(\"sdt\", \"My title\", aaw)\n"
        "bif 437(\"stt\", \"Task\", aaw)\n"
        "bif 437(\"stt\", \"\", aaw)\n"
        "bif 437(\"Sdt\", \"wrong case\", untouched)\n"
        "bif 437(\"aaw\", \"\", aaw)\n"
        "bif 437(\"SEGMENT COUNT\", \"\", seg)\n"
        "bif 437(\"DEBUG\", \"one line\", untouched)\n"
        "bif 437(\"debug\", \"another\", untouched)\n"
        "bif 437(\"CHECK NULL\", empty, untouched)\n"
        "bif 437(\"CHECK NULL\", \"x\", untouched)\n"
        "mov 3, stop\n"
        "bif 437(\"CHECK STOP KEY\", \"\", stop)\n"
        "bif 437(\"DISMISS SPLASH\", \"\", untouched)\n"
        "bif 437(\"no such keyword\", \"\", untouched)\n"
        "bif 500(1)\n"
        "bif 500(2)\n"
        "bif 437(\"DEFAULT WINDOW CHECK\", \"\", untouched)\n"
        "bif 500(3)\n"
        "bif 437(\"afw\", \"\", afw)\n"
        "bif 437(\"dialog\", \"Hello box\", untouched)",
        "routine other\n  prologue\n  endprologue\n  leave\n"),
        o);
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(title_after, "My title");
    EXPECT_EQ(task_title, "Task") << "an empty text leaves the task title";
    EXPECT_EQ(r.num("aaw"), 0);
    // The program has two routines, main and the extra one named other that is passed to
    // main_program for this purpose.
    EXPECT_EQ(r.num("seg"), 2);
    EXPECT_EQ(r.num("untouched"), 77);
    EXPECT_EQ(r.num("afw"), 0);
    EXPECT_EQ(shown_before, show_hidden);
    EXPECT_EQ(shown_after, show_shown);
    EXPECT_TRUE(visible_after);
    ASSERT_EQ(r.boxes.size(), 1u);
    EXPECT_EQ(r.boxes[0], "Hello box");
    std::vector<std::string> want = {"one line", "another", "checking null", "checking null"};
    std::vector<std::string> got;
    // The run's log holds other lines too, so just the ones from "DEBUG" and "CHECK NULL" are
    // picked out. A "bad null!" line goes on with further text, so it is matched by its start and
    // cut down to a fixed word.
    for (const auto& l : r.log)
        if (l == "one line" || l == "another" || l == "checking null" || l.rfind("bad null!", 0) == 0)
            got.push_back(l.rfind("bad null!", 0) == 0 ? "bad null" : l);
    // Five lines are two debug texts, one "checking null" for each of the two calls, and one
    // complaint. The complaint comes last because it belongs to the second call, which passes "x".
    ASSERT_EQ(got.size(), 5u) << "the literal is not the shared empty block";
    EXPECT_EQ(got[4], "bad null");
}

TEST_F(WindowTest, SdtWithEmptyTextClearsTheTitle) {
    // The text starts as "?" so that an empty title at the end proves the probe ran and read it.
    // Unlike "stt", which ignores an empty text, "sdt" takes it as the new title.
    std::string t = "?";
    auto r = run_program(main_program("num n", "bif 437(\"sdt\", \"\", n)\nbif 500(1)"),
                         window_options({{1, [&] { t = xp_vobj_get_title(win0()); }}}));
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(t, "");
}

TEST_F(WindowTest, ResizedOnceAfterAnyNumberOfSizeEvents) {
    auto o = window_options({{1, [] {
        xp_test_resize(win0(), 500, 300);
        xp_test_resize(win0(), 600, 350);
        xp_test_resize(win0(), 640, 400);
        // The size events reach the window callback while messages are pumped, so the probe waits
        // for the last of the three widths before it lets the program go on.
        pump_until([] { return windows.win[0].client_width == 640; });
    }}});
    // Bif 399 reports a resize and forgets it in the same call. The first two calls use up the
    // event from the window's creation and show the state is clear, so the 1 in b can come just
    // from the three resizes, and the 0 in c shows they counted as one.
    auto r = run_program(main_program("num a0, a, b, c, cw, ch, x",
                                      "bif 399(a0)\nbif 399(a)\nbif 500(1)\nbif 399(b)\nbif 399(c)\n"
                                      "bif 117(cw, ch, x, x, x, x)"),
                         o);
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(r.num("a0"), 1) << "the size event of the window's creation";
    EXPECT_EQ(r.num("a"), 0);
    EXPECT_EQ(r.num("b"), 1);
    EXPECT_EQ(r.num("c"), 0);
    EXPECT_EQ(r.num("cw"), 640);
    EXPECT_EQ(r.num("ch"), 400);
}

// A window with associated channels re-lays them out through bif 445's
// B-code routine, but only once the program runs.
TEST_F(WindowTest, SizeEventRunsTheRelayoutRoutineOnlyAfterTheStart) {
    auto o = window_options(
        {{1, [] {
            xp_test_resize(win0(), 500, 300);
            pump_until([] { return windows.win[0].client_width == 500; });
        }}},
        [] {
            // The callback re-lays out a window if it has channels, so one is added by hand before
            // the program starts. Without it neither resize would have anything to call, and the
            // count would be 0.
            windows.win[0].channels.push_back({1, 2});
            // Before the program starts: nothing may run.
            xp_test_resize(win0(), 700, 500);
            pump_until([] { return windows.win[0].client_width == 700; });
        });
    // The usage line makes relayout the routine behind bif 445. The routine adds to a counter that
    // belongs to main, which is how a call made from the window callback becomes visible after the
    // run.
    auto r = run_program(R"(
        entry main
        usage 445 = relayout
        routine main
          prologue unit
            num calls, pumping
          endprologue
          bif 500(1)
          nop
          nop
          end 0
        routine relayout
          prologue
          endprologue
          add main.calls, 1, main.calls
          bif 501()
          leave
    )", o);
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    // There were two resizes, to 700 before the start and to 500 during the program. A count of 1
    // shows that the first ran nothing and was not saved up for later.
    EXPECT_EQ(r.num("calls"), 1);
    EXPECT_TRUE(vm.pump_enabled) << "the handler's end restored the switch";
}

TEST_F(WindowTest, CloseOutsideEventModeEndsTheRun) {
    xp_id tk = -1, pixmap = -1;
    auto o = window_options({{1, [&] {
        // The ids are saved now because the close empties the record, and the checks after the run
        // need them to ask the toolkit whether the window and its pixmap still exist.
        tk = win0();
        pixmap = windows.win[0].pixmap;
        xp_test_close(win0());
        // The condition is never true, so this pumps for the time of the limit instead of waiting
        // for a state. Ending the run is the close callback's work.
        pump_until([] { return false; }, 20);
    }}});
    auto r = run_program(main_program("num after", "bif 500(1)\nmov 1, after"), o);
    EXPECT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(r.num("after"), 0) << "nothing after the close ran";
    EXPECT_EQ(windows.win[0].tk_window, window_free);
    EXPECT_FALSE(xp_win_valid(tk)) << "destroyed from inside its own close callback, then released";
    EXPECT_FALSE(xp_pmap_valid(pixmap)) << "the backing pixmap went with it";
}

// Another window closed outside event-handling mode destroys itself from
// inside its own close callback; the record is emptied when the toolkit
// releases it, and the run goes on.
TEST_F(WindowTest, WindowDestroyedInsideItsOwnCallback) {
    xp_id tk = -1;
    int32_t after_close = 0, highest_after = -1;
    auto o = window_options({
        {1, [&] {
            window_record& w = windows.win[3];
            w = window_record{};
            // The record is marked as taken before the window is created, because creating it can
            // already send events to the callback. A record still holding window_free would count
            // as unused.
            w.tk_window = window_unshown;
            w.keep_pixmap = true;
            xp_win_desc d;
            d.rect = xp_rect{100, 100, 300, 250};
            d.callback = window_event;
            // The callback gets this number back with each event and uses it as the index into
            // windows.win, so it has to match the record filled in above.
            d.data = 3;
            tk = xp_win_create_def(d);
            windows.highest = 3;
        }},
        {2, [&] {
            xp_test_close(tk);
            // The destruction is finished when the toolkit lets go of the window, which is after
            // the close callback has returned. Waiting for window_free makes sure the record is
            // read after that point.
            pump_until([] { return windows.win[3].tk_window == window_free; });
            after_close = windows.win[3].tk_window;
            highest_after = windows.highest;
        }},
    });
    auto r = run_program(main_program("num after", "bif 500(1)\nbif 500(2)\nmov 1, after"), o);
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(r.num("after"), 1) << "only window 0's end ends the run";
    EXPECT_EQ(after_close, window_free);
    // Records 1 and 2 were never used, so when window 3 goes the highest number in use falls
    // straight from 3 to 0, not to 2.
    EXPECT_EQ(highest_after, 0);
    EXPECT_FALSE(xp_win_valid(tk));
}

TEST_F(WindowTest, CloseInEventModeHidesAndQueuesThenOutputShowsAgain) {
    int state_after_close = -1;
    bool visible_after_close = true, flag_after_close = false;
    int state_after_output = -1;
    auto o = window_options({
        {1, [&] {
            xp_test_close(win0());
            // In event mode a close does not destroy window 0. It hides it, sets default_not_shown
            // and queues "HIDE" for the program, and the probe checks the first two before the
            // program sees the third.
            pump_until([] { return windows.win[0].show_state == show_hidden; });
            state_after_close = windows.win[0].show_state;
            visible_after_close = xp_vobj_is_visible(win0());
            flag_after_close = windows.default_not_shown;
        }},
        {2, [&] { state_after_output = windows.win[0].show_state; }},
    });
    // The window must be visible before it can be closed, hence the first "DEFAULT WINDOW CHECK".
    // The loop then empties the queue with a wait of 0, which gives an empty text when nothing is
    // left, and the second check has to bring the window back.
    auto r = run_program(R"(
        entry main
        routine main
          prologue unit
            num w, a, b, x
            str t, names
          endprologue
          bif 442(-1, t, w, a, b)
          bif 437("DEFAULT WINDOW CHECK", "", x)
          bif 500(1)
    more: bif 442(0, t, w, a, b)
          seq t, ""
          bset done
          cat names, t, names
          cat names, ";", names
          jmp more
    done: bif 437("DEFAULT WINDOW CHECK", "", x)
          bif 500(2)
          end 0
    )", o);
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(state_after_close, show_hidden);
    EXPECT_FALSE(visible_after_close);
    EXPECT_TRUE(flag_after_close);
    // Showing the window asked for a repaint and gave it the focus before
    // the close came; hiding it took the focus away.
    EXPECT_EQ(r.str("names"), "REFRESH;SELECT;SELECT;HIDE;");
    EXPECT_EQ(state_after_output, show_shown);
}

TEST_F(WindowTest, AWindowHiddenMeanwhileIsWholeAgainWhenShown) {
    // Closed in event-handling mode, the default window is only hidden; a
    // resize while it is hidden clears its surface. Nobody sees a hidden
    // window, so it reports no "REFRESH" then; shown again by the next
    // output, it is repainted from its pixmap and reports one.
    xp_color before_show = 0, back = 0;
    bool text_after_show = false;
    auto o = window_options({
        {1, [&] {
            xp_test_close(win0());
            pump_until([] { return windows.win[0].show_state == show_hidden; });
            xp_rect c = xp_vobj_get_client_rect(win0());
            xp_test_resize(win0(), c.width() - 40, c.height() - 40);
            pump_until([] { return false; }, 20);
            before_show = xp_test_pixels(win0(), {0, 0, 60, 12})[0];
            back = xp_test_pixels(win0(), {200, 100, 201, 101})[0];
        }},
        {2, [&] {
            pump_until([] { return false; }, 20);
            // The first cell's top left holds the letter block's pixels.
            std::vector<xp_color> px = xp_test_pixels(win0(), {0, 0, 60, 12});
            for (xp_color p : px)
                if (p != back) text_after_show = true;
        }},
    });
    auto r = run_program(R"(
        entry main
        routine main
          prologue unit
            num w, a, b, x
            str t, hidden, shown
          endprologue
          bif 43(1, 1, "##########")
          bif 442(-1, t, w, a, b)
    drain: bif 442(0, t, w, a, b)
          seq t, ""
          bclr drain
          bif 500(1)
    more1: bif 442(0, t, w, a, b)
          seq t, ""
          bset show
          cat hidden, t, hidden
          cat hidden, ";", hidden
          jmp more1
    show: bif 437("DEFAULT WINDOW CHECK", "", x)
          bif 500(2)
    more2: bif 442(0, t, w, a, b)
          seq t, ""
          bset done
          cat shown, t, shown
          cat shown, ";", shown
          jmp more2
    done: end 0
    )", o);
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(r.str("hidden").find("REFRESH"), std::string::npos) << r.str("hidden");
    EXPECT_NE(r.str("hidden").find("HIDE;SIZE;"), std::string::npos) << r.str("hidden");
    EXPECT_EQ(before_show, back) << "the resize cleared the hidden window's surface";
    EXPECT_TRUE(text_after_show) << "the text is back from the pixmap";
    EXPECT_NE(r.str("shown").find("REFRESH;"), std::string::npos) << r.str("shown");
}

TEST_F(WindowTest, KeyAtTheWaitCursorIsLost) {
    int32_t pending = -1;
    auto o = window_options({{1, [&] {
        // The cursor is set directly in the record, which is where the callback looks when a key
        // arrives. A key pressed while it is cursor_wait is dropped at that moment and not kept
        // until the cursor changes.
        windows.win[0].cursor = cursor_wait;
        xp_test_key(win0(), 'a');
        pump_until([] { return false; }, 20);
        pending = event_pending_keys();
        // The second key, sent with the arrow back, is the control: it shows that keys do get
        // through, so the missing 'a' is due to the wait cursor and not to a broken path.
        windows.win[0].cursor = cursor_arrow;
        xp_test_key(win0(), 'b');
        pump_until([] { return event_pending_keys() > 0; });
    }}});
    auto r = run_program(main_program("num w, a, b\nstr t",
                                      "bif 442(-1, t, w, a, b)\nbif 500(1)\nbif 442(0, t, w, a, b)"),
                         o);
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(pending, 0);
    EXPECT_EQ(r.str("t"), "KEYPRESS");
    EXPECT_EQ(r.num("a"), 'b');
}

TEST_F(WindowTest, MenuItemsUpTo10000AreKeys) {
    auto o = window_options({{1, [] {
        // The two numbers sit on either side of the limit. 10000 arrives as "KEYPRESS" with the
        // item number in the first value, and 10001 as "MENU" with 0 first and the item number
        // second.
        xp_test_menu(win0(), 10000);
        xp_test_menu(win0(), 10001, true, false);
        // Event mode is still off here, since the program turns it on after this probe. Menu
        // choices are queued all the same, unlike the mouse actions tested below.
        pump_until([] { return event_queue.length >= 2; });
    }}});
    auto r = run_program(main_program("num w, a1, b1, a2, b2\nstr t1, t2",
                                      "bif 500(1)\n"
                                      "bif 442(-1, t1, w, a1, b1)\n"
                                      "bif 442(0, t1, w, a1, b1)\n"
                                      "bif 442(0, t2, w, a2, b2)"),
                         o);
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(r.str("t1"), "KEYPRESS");
    EXPECT_EQ(r.num("a1"), 10000);
    EXPECT_EQ(r.str("t2"), "MENU");
    EXPECT_EQ(r.num("a2"), 0);
    EXPECT_EQ(r.num("b2"), 10001);
}

TEST_F(WindowTest, MouseStateAndPositionFollowTheCallback) {
    window_record after_down, after_up;
    auto o = window_options({{1, [&] {
        xp_test_mouse(win0(), xp_e_mouse_down, 12, 34, 0, true);
        pump_until([] { return windows.win[0].mouse_state != mouse_idle; });
        // The whole record is copied because the button release that follows overwrites the mouse
        // state and both coordinates.
        after_down = windows.win[0];
        xp_test_mouse(win0(), xp_e_mouse_up, 15, 36);
        pump_until([] { return windows.win[0].mouse_state == mouse_left_up; });
        after_up = windows.win[0];
    }}});
    auto r = run_program(main_program("", "bif 500(1)"), o);
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    // The last argument of the button press above stands for the shift key, which gives a state of
    // its own instead of a separate flag.
    EXPECT_EQ(after_down.mouse_state, mouse_left_down_shift);
    EXPECT_EQ(after_down.mouse_x, 12);
    EXPECT_EQ(after_down.mouse_y, 34);
    EXPECT_EQ(after_up.mouse_state, mouse_left_up);
    EXPECT_EQ(after_up.mouse_x, 15);
    EXPECT_EQ(after_up.mouse_y, 36);
    EXPECT_EQ(event_queue.length, 0) << "mode off: mouse actions are not queued";
}

// Scroll events queue at once and run the program for one burst each: the
// counter of the loop below moves between them.
TEST_F(WindowTest, BurstsRunBetweenThumbEvents) {
    std::vector<int32_t> counts;
    auto o = window_options({{1, [&] {
        for (int i = 0; i < 3; i++) {
            xp_event ev;
            ev.kind = xp_e_vscroll;
            ev.win = win0();
            // The three events have thumb positions 10, 20 and 30. The first two are tracking and
            // become "VSCROLL"; the last is the release and becomes "END VSCROLL".
            ev.scroll_part = i < 2 ? xp_sc_thumb_track : xp_sc_thumb;
            ev.thumb = 10 * (i + 1);
            bool saved = vm.pump_enabled;
            // The callback is called directly, so no pumping comes between the events and the
            // instruction count can move just by what the callback runs itself. The program it
            // runs is the loop that follows bif 500(1), the call this probe is still inside.
            window_event(0, ev);
            EXPECT_EQ(vm.pump_enabled, saved) << "the switch is popped after the burst";
            // A burst stops when the running instruction count reaches a multiple of 3200,
            // wherever it began, so its length depends on the count at the start. Starting at
            // 3300, for example, it could stop at 6400 after 3100 instructions.
            EXPECT_EQ(vm.instr_count % 3200, 0u);
            counts.push_back(int32_t(vm.instr_count));
        }
    }}});
    auto r = run_program(R"(
        entry main
        routine main
          prologue unit
            num n, w, a, b
            str t, names
          endprologue
          bif 442(-1, t, w, a, b)
          bif 500(1)
    loop: add n, 1, n
          bif 442(0, t, w, a, b)
          seq t, ""
          bset skip
          cat names, t, names
          cat names, ",", names
          eq b, -2
          bset skip
          mov 0, n
    skip: gt n, 20000
          bclr loop
          end 0
    )", o);
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(r.str("names"), "VSCROLL,VSCROLL,END VSCROLL,") << "x2 is -2 for the vertical bar";
    ASSERT_EQ(counts.size(), 3u);
    EXPECT_LT(counts[0], counts[1]);
    EXPECT_LT(counts[1], counts[2]);
}

// A user dragging the vertical thumb of a window's scroll bar, through the
// toolkit: a run of "VSCROLL" with the thumb positions and the bar (-2),
// then one "END VSCROLL"; the events carry the window's number.
TEST_F(WindowTest, DraggingAWindowsThumbThroughTheToolkit) {
    auto o = window_options({{1, [] {
        window_record& w = windows.win[3];
        w = window_record{};
        w.tk_window = window_unshown;
        xp_win_desc d;
        d.rect = xp_rect{100, 100, 400, 300};
        d.vscroll = true;
        // A thumb can be dragged in a window that is on the screen, so this one is created
        // visible. That brings repaint, focus and size events with it, which the program below
        // filters out by name.
        d.hidden = false;
        d.callback = window_event;
        d.data = 3;
        xp_id tk = xp_win_create_def(d);
        windows.highest = 3;
        xp_win_set_scroll_range(tk, 0, 0, 100);
        xp_win_set_scroll_proportion(tk, 0, 10);
        xp_test_scroll(tk, 0, xp_sc_thumb_track, 10);
        xp_test_scroll(tk, 0, xp_sc_thumb_track, 20);
        xp_test_scroll(tk, 0, xp_sc_thumb, 25);
        pump_until([] { return windows.win[3].vscroll.position == 25; });
    }}});
    // For each remaining event the program appends its name, window number and two values, with
    // bif 13 turning the numbers into text. One comparison at the end then checks order, number
    // and contents of the events together.
    auto r = run_program(R"(
        entry main
        routine main
          prologue unit
            num n, w, a, b
            str t, all, s
          endprologue
          bif 442(-1, t, w, a, b)
          bif 500(1)
    loop: add n, 1, n
          bif 442(0, t, w, a, b)
          seq t, ""
          bset skip
          seq t, "REFRESH"
          bset skip
          seq t, "SELECT"
          bset skip
          seq t, "SIZE"
          bset skip
          cat all, t, all
          bif 13(w, s)
          cat all, " ", all
          cat all, s, all
          bif 13(a, s)
          cat all, " ", all
          cat all, s, all
          bif 13(b, s)
          cat all, " ", all
          cat all, s, all
          cat all, ";", all
    skip: gt n, 20000
          bclr loop
          end 0
    )", o);
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    // The release at a new place moves the thumb there first, as Qt's
    // slider reports it.
    EXPECT_EQ(r.str("all"), "VSCROLL 3 10 -2;VSCROLL 3 20 -2;VSCROLL 3 25 -2;END VSCROLL 3 25 -2;");
}

TEST_F(WindowTest, QuitRequestAnsweredByTheProgram) {
    struct row { int answer; bool allowed; };
    for (row c : {row{0, false}, row{1, true}}) {
        // The result starts as the opposite of what is expected, so the test fails if probe 3 does
        // not run.
        bool allowed = !c.allowed;
        auto o = window_options({
            {1, [] { xp_test_quit_request(true); }},
            {2, [c] { window_answer_quit(c.answer != 0); }},
            {3, [&] { allowed = xp_test_quit_allowed(); }},
        });
        // The program switches the mode on, asks for the quit request and
        // pumps; the request's nested loop runs the program's event loop,
        // which answers when it sees "QUIT".
        auto r = run_program(R"(
            entry main
            routine main
              prologue unit
                num w, a, b, seen, i
                str t
              endprologue
              bif 442(-1, t, w, a, b)
              bif 500(1)
        poll: bif 452(0)
              bif 442(0, t, w, a, b)
              seq t, "QUIT"
              bclr next
              add seen, 1, seen
              bif 500(2)
        next: add i, 1, i
              gt i, 100000
              bclr poll
              bif 500(3)
              end 0
        )", o);
        // The program polls up to 100000 times, which gives the request time to arrive and be
        // answered before probe 3 reads the outcome.
        ASSERT_EQ(r.end_text(), "program_exit(0)") << c.answer;
        EXPECT_EQ(r.num("seen"), 1) << c.answer;
        EXPECT_EQ(allowed, c.allowed) << c.answer;
        EXPECT_EQ(windows.quit_state, c.answer) << c.answer;
        // TearDown runs once, after both rows, so the state left by the first answer has to be
        // cleared here before the second program starts.
        window_cleanup();
    }
}

// The request posted just before END arrives in END's last pump, after
// the program's last instruction: it is granted and the run ends by its END,
// rather than running the program on from behind its END (which stopped
// with "illegal op"; found by the events fuzz target).
TEST_F(WindowTest, QuitRequestArrivingAtTheEndIsGranted) {
    auto o = window_options({{1, [] { xp_test_quit_request(true); }}});
    auto r = run_program(R"(
        entry main
        routine main
          prologue unit
            num w, a, b
            str t
          endprologue
          bif 442(-1, t, w, a, b)
          bif 500(1)
          end 0
    )", o);
    EXPECT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_TRUE(xp_test_quit_allowed());
}

TEST_F(WindowTest, QuitRequestOutsideEventModeIsGranted) {
    bool allowed = false;
    auto o = window_options({{1, [&] {
        // The argument true makes this a request that can be refused. With event mode off there is
        // no program loop to ask, so the callback agrees by itself; false, as in the next test,
        // means the session is ending regardless.
        xp_test_quit_request(true);
        pump_until([] { return false; }, 20);
        allowed = xp_test_quit_allowed();
    }}});
    auto r = run_program(main_program("", "bif 500(1)"), o);
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_TRUE(allowed);
}

TEST_F(WindowTest, SessionEndingNowEndsTheRun) {
    auto o = window_options({{1, [] {
        xp_test_quit_request(false);
        pump_until([] { return false; }, 20);
    }}});
    auto r = run_program(main_program("num after", "bif 500(1)\nmov 1, after"), o);
    EXPECT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(r.num("after"), 0);
}

TEST_F(WindowTest, QuitMessageEndsWithItsExitCode) {
    // Posting just puts the message in the queue. The run ends when bif 452 pumps it, and the
    // number posted becomes the exit code, 7 instead of the 0 of a normal end.
    auto o = window_options({{1, [] { xp_post_quit(7); }}});
    auto r = run_program(main_program("num after", "bif 500(1)\nbif 452(0)\nmov 1, after"), o);
    EXPECT_EQ(r.end_text(), "program_exit(7)");
    EXPECT_EQ(r.num("after"), 0);
}

TEST_F(WindowTest, QuitMessageDuringABurst) {
    // The burst the scroll event starts posts a quit message and pumps.
    auto o = window_options({
        {1, [] {
            xp_event ev;
            ev.kind = xp_e_vscroll;
            ev.win = win0();
            ev.scroll_part = xp_sc_line_down;
            // This call does not return normally. The burst it starts carries the program on to
            // bif 500(2), and the quit message pumped there ends the whole run from inside the
            // burst, so the code that would clear burst_running is not reached.
            window_event(0, ev);
        }},
        {2, [] {
            xp_post_quit(9);
            pump_messages();
        }},
    });
    auto r = run_program(R"(
        entry main
        routine main
          prologue unit
            num after
          endprologue
          bif 500(1)
          bif 500(2)
          mov 1, after
          end 0
    )", o);
    EXPECT_EQ(r.end_text(), "program_exit(9)");
    EXPECT_EQ(r.num("after"), 0);
    EXPECT_TRUE(vm.burst_running) << "the run ended inside the burst";
}

TEST_F(WindowTest, ClosingTheMainWindowWhileANestedLoopRuns) {
    // Window code clears main mode and runs a nested loop (as a window's
    // program-side handler does); the nested B-code closes the window.
    auto o = window_options({
        {1, [] {
            // The nested loop runs B-code until main mode is set again, so the flag has to be
            // cleared first; otherwise there would be nothing to wait for.
            vm.main_mode = false;
            run_nested_until_main_mode();
        }},
        {2, [] {
            xp_test_close(win0());
            // Here the close has to end the run through two levels, the nested loop and the outer
            // one that called probe 1. The flag is still false afterwards because nothing on that
            // way sets it back.
            pump_until([] { return false; }, 20);
        }},
    });
    auto r = run_program(R"(
        entry main
        routine main
          prologue unit
            num after, nested
          endprologue
          bif 500(1)
          bif 500(2)
          mov 1, after
          end 0
    )", o);
    EXPECT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(r.num("after"), 0);
    EXPECT_FALSE(vm.main_mode) << "the run ended inside the nested loop";
    EXPECT_EQ(windows.win[0].tk_window, window_free);
}

// An error raised while a nested loop runs lands in that loop, whose
// handler goes on there; setting main mode again returns to the callback.
TEST_F(WindowTest, NestedLoopLandsErrors) {
    bool returned = false;
    uint32_t count_at_return = 0;
    auto o = window_options({
        {1, [&] {
            vm.main_mode = false;
            run_nested_until_main_mode();
            returned = true;
            count_at_return = vm.instr_count;
        }},
        {2, [] { vm.main_mode = true; }},
    });
    auto r = run_program(main_program("num zero, q, handled, skipped, back, code", R"(
          unitname "Main program"
          line 10
          bif 500(1)
          protect
          line 20
          div 1, zero, q
          mov 1, skipped
          line 30
          jmp after
          handler
          line 40
          bif 38(code)
          mov 1, handled
          bif 500(2)
          endhandler
    after: line 50
          mov 1, back)"), o);
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(r.num("code"), 3001);
    EXPECT_EQ(r.num("handled"), 1);
    EXPECT_EQ(r.num("skipped"), 0);
    EXPECT_EQ(r.num("back"), 1) << "the main loop went on where the nested loop stopped";
    EXPECT_TRUE(returned);
    // The count was taken when the nested loop returned. A larger total at the end shows that the
    // main loop went on to run the remaining instructions, the endhandler among them.
    EXPECT_LT(count_at_return, r.instructions);
}

// With the period at 1000 the toolkit's events are handed over only at
// instructions whose running count is a multiple of 1000.
TEST_F(WindowTest, EventsArriveOnlyAtTheYieldPointsOfThePeriod) {
    // The vector is static because the hook below is a lambda without captures and can reach it
    // just that way. It is cleared by hand, since a static keeps its contents if the test is
    // repeated in the same process.
    static std::vector<uint32_t> at;
    at.clear();
    auto o = window_options({{1, [] {
        // The hook notes the instruction count and then passes the event on to the normal queue
        // function, so the program's event handling is the same as without it.
        window_hook.queue_event = [](int32_t tk, int32_t n, const xp_event& ev, int32_t source) {
            at.push_back(vm.instr_count);
            event_queue_toolkit_event(tk, n, ev, source);
        };
        xp_test_key(win0(), 'a');
    }}, {2, [] { xp_test_key(win0(), 'b'); }}});
    o.record_yields = true;
    // The first key is sent within the first few instructions and waits for the yield at 1000. The
    // second is sent a little after 1500 and waits for 2000. The second block of nops carries the
    // total just past 3000, which gives the third yield.
    std::string body = "bif 454(1000, old)\nbif 500(1)\n";
    for (int i = 0; i < 1500; i++) body += "nop\n";
    body += "bif 500(2)\n";
    for (int i = 0; i < 1500; i++) body += "nop\n";
    auto r = run_program(main_program("num old", body), o);
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    std::vector<uint32_t> yields_expected = {1000, 2000, 3000};
    EXPECT_EQ(r.yields, yields_expected);
    ASSERT_EQ(at.size(), 2u);
    EXPECT_EQ(at[0], 1000u);
    EXPECT_EQ(at[1], 2000u);
}

TEST_F(WindowTest, RedrawListGrowthUnderFailureInjection) {
    bool raised = false;
    uint32_t length = 0;
    int64_t live_before = 0, live_after = 0;
    auto o = window_options({{1, [&] {
        live_before = block_live_count();
        for (int i = 0; i < 8; i++) window_redraw_append(0, redraw_graphic, 101 + i);
        // The argument counts allocations from here, so 1 makes the very next one fail; 0 further
        // down switches the injection off before the refresh.
        block_fail_at(1);  // the ninth entry needs a larger block
        try {
            window_redraw_append(0, redraw_graphic, 200);
        } catch (const vm_raise& e) {
            raised = e.code == 5000;
        }
        block_fail_at(0);
        length = windows.win[0].redraw_length;
        window_refresh(0);  // the list is whole: replaying it reads only what is there
        live_after = block_live_count();
    }}});
    auto r = run_program(main_program("", "bif 500(1)"), o);
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_TRUE(raised);
    // The length is kept in bytes, 16 for each entry, so eight whole entries are 128.
    EXPECT_EQ(length, 8u * 16u) << "the entries before the failure are kept";
    // The first count was taken before the list existed, so the one extra block is the list
    // itself. A second would be a leak from the failed growth, and none would mean the old block
    // was lost.
    EXPECT_EQ(live_after, live_before + 1);
}

TEST_F(WindowTest, RedrawListEntriesReplayThroughTheHook) {
    static std::vector<std::pair<int, int>> seen;
    seen.clear();
    auto o = window_options({{1, [] {
        window_hook.redraw_object = [](int32_t, int32_t kind, int32_t id) { seen.push_back({kind, id}); };
        window_redraw_append(0, redraw_graphic, 101);
        window_redraw_append(0, redraw_control, 102);
        window_redraw_append(0, 99, 103);  // an entry of an object freed since
        window_refresh(0);
        // With the window suspended, the second refresh replays the graphic but not the control,
        // which is why 101 appears twice in the expected list and 102 once. The entry with kind 99
        // is passed over both times.
        windows.win[0].suspended = true;
        window_refresh(0);
        // The hook is removed before the program goes on, so a repaint later in the run cannot add
        // entries to the list being checked.
        window_hook.redraw_object = nullptr;
    }}});
    auto r = run_program(main_program("", "bif 500(1)"), o);
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    std::vector<std::pair<int, int>> want = {{10, 101}, {15, 102}, {10, 101}};
    EXPECT_EQ(seen, want);
}

TEST_F(WindowTest, RefreshCopiesTheBackingPixmap) {
    xp_color px = 0;
    auto o = window_options({{1, [&] {
        window_record& w = windows.win[0];
        xp_ctools t = xp_dwin_get_draw_ctools(w.pixmap);
        t.brush_pat = xp_pat_solid;
        t.brush_color = 0xFF0000;
        // A hollow pen leaves the rectangle without an outline, so the fill alone gives the pixels
        // their colour.
        t.pen_pat = xp_pat_hollow;
        xp_dwin_set_draw_ctools(w.pixmap, t);
        // The drawing goes to the pixmap and not to the window. The pixel read back from the
        // window at 15, 15 lies inside the rectangle from 10 to 20, so it can be this colour just
        // if the refresh copied it.
        xp_dwin_draw_rect(w.pixmap, xp_rect{10, 10, 20, 20});
        window_refresh(0, true);
        auto p = xp_test_pixels(w.tk_window, xp_rect{15, 15, 16, 16});
        if (!p.empty()) px = p[0];
    }}});
    auto r = run_program(main_program("", "bif 500(1)"), o);
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(px, 0xFF0000u);
}

// PNG width and height from the IHDR chunk, or 0, 0.
std::pair<uint32_t, uint32_t> png_size(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return {0, 0};
    unsigned char h[24] = {};
    size_t n = std::fread(h, 1, sizeof h, f);
    std::fclose(f);
    // A PNG file starts with an 8-byte signature, then the 4-byte length and 4-byte type of the
    // IHDR chunk. Width and height follow at offsets 16 and 20, so 24 bytes are enough, and a
    // shorter file counts as no picture.
    if (n < 24 || h[1] != 'P' || h[2] != 'N' || h[3] != 'G') return {0, 0};
    // PNG numbers have their highest byte first: 00 00 03 A8 is 3 * 256 + 168 = 936. Each byte is
    // widened to uint32_t before the shift, because a byte of 128 or more shifted by 24 would not
    // fit in an int.
    auto be = [&](int at) { return uint32_t(h[at]) << 24 | uint32_t(h[at + 1]) << 16 | uint32_t(h[at + 2]) << 8 | h[at + 3]; };
    return {be(16), be(20)};
}

TEST_F(WindowTest, ScreenshotsAtTheEndOfTheRun) {
    std::string file = ::testing::TempDir() + "/yb_window_shot.png";
    std::string other = ::testing::TempDir() + "/yb_window_shot-3.png";
    // Files left by an earlier run would satisfy the checks even if this run wrote nothing, so
    // both are removed first.
    std::remove(file.c_str());
    std::remove(other.c_str());
    int cw = 0, ch = 0;
    xp_id third = -1;
    // A second window in record 3, made as a window object's SHOW makes it.
    auto o = window_options({{1, [&] {
        window_record& w = windows.win[3];
        w = window_record{};
        w.tk_window = window_unshown;
        w.kind = 1;
        xp_win_desc d;
        d.rect = xp_rect{100, 100, 300, 250};
        d.callback = window_event;
        d.data = 3;
        third = xp_win_create_def(d);
        windows.highest = 3;
        // The client size is noted while window 0 is alive, since the record is emptied by the
        // time the pictures can be compared with it.
        cw = windows.win[0].client_width;
        ch = windows.win[0].client_height;
    }}});
    setenv("YB_SCREENSHOT", file.c_str(), 1);
    auto r = run_program(main_program("", "bif 500(1)"), o);
    // The variable is removed before the first ASSERT, which could leave the test early and let
    // later tests in this process write screenshots too.
    unsetenv("YB_SCREENSHOT");
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(png_size(file), std::make_pair(uint32_t(cw), uint32_t(ch)))
        << "the backing image cut to the client area";
    // The record number goes before the extension of the name given in the environment, so window
    // 3 writes to "yb_window_shot-3.png" while window 0 keeps the plain name.
    auto s3 = png_size(other);
    EXPECT_GT(s3.first, 0u) << other;
    EXPECT_FALSE(xp_win_valid(third)) << "the closing destroyed window 3";
    EXPECT_EQ(windows.win[3].tk_window, window_free);
    std::remove(file.c_str());
    std::remove(other.c_str());
}

// Batch mode's grid waits for the default window's font: whichever text
// operation comes first measures it, and the grid is the client area of
// the start in cells of that font. A run with no text measures nothing.
TEST_F(WindowTest, TheBatchGridIsSizedByTheFirstTextOperation) {
    struct row {
        const char* what;
        const char* decls;
        const char* body;
        bool sized;
    };
    const row rows[] = {
        {"a write", "", "bif 43(2, 3, \"WWW\")", true},
        {"a clear", "", "bif 45(1, 1, 5, 5)", true},
        {"a scroll", "", "bif 46(1, 1, 5, 5, 1)", true},
        {"the caret", "", "bif 48(1)", true},
        {"the metrics", "num a, b, c, d, e, f", "bif 117(a, b, c, d, e, f)", true},
        {"no text", "", "", false},
        // The run goes on without its default window (event mode): the
        // grid keeps the cells the window had.
        {"the default window destroyed", "", "bif 500(2)", true},
    };
    int32_t sized_rows = 0, sized_cols = 0;
    for (const row& c : rows) {
        const bool destroy = std::string(c.body) == "bif 500(2)";
        int32_t cw = 0, ch = 0;
        bool pending_at_start = false, pending = true;
        int32_t grid_rows = -1, grid_cols = -1;
        font_record f;
        auto o = window_options({{1, [&] {
                                      pending = batch.grid_pending;
                                      grid_rows = batch.rows;
                                      grid_cols = batch.cols;
                                      f = windows.win[0].font;
                                  }},
                                 {2, [&] {
                                      windows.event_mode = true;
                                      xp_vobj_destroy(win0());
                                      xp_pump_events();
                                  }}},
                                [&] {
                                    cw = windows.win[0].client_width;
                                    ch = windows.win[0].client_height;
                                    batch_start_pending(cw, ch);
                                    pending_at_start = batch.grid_pending && !windows.win[0].font.measured;
                                });
        auto r = run_program(main_program(c.decls, std::string(c.body) + "\nbif 500(1)"), o);
        ASSERT_EQ(r.end_text(), "program_exit(0)") << c.what;
        EXPECT_TRUE(pending_at_start) << c.what;
        if (destroy) {
            EXPECT_FALSE(pending) << c.what;
            EXPECT_EQ(grid_rows, sized_rows) << c.what;
            EXPECT_EQ(grid_cols, sized_cols) << c.what;
        } else if (c.sized) {
            EXPECT_FALSE(pending) << c.what;
            ASSERT_TRUE(f.measured) << c.what;
            ASSERT_GT(f.char_width, 0);
            ASSERT_GT(f.line_height, 0);
            EXPECT_EQ(grid_rows, (ch + f.line_height - 1) / f.line_height) << c.what;
            EXPECT_EQ(grid_cols, (cw + f.char_width - 1) / f.char_width) << c.what;
            sized_rows = grid_rows;
            sized_cols = grid_cols;
        } else {
            EXPECT_TRUE(pending) << c.what;
            EXPECT_FALSE(f.measured) << c.what;
            EXPECT_EQ(grid_rows, 0) << c.what;
        }
        window_cleanup();
        batch_reset();
        windows.event_mode = false;
    }
}

TEST_F(WindowTest, EndClosesEveryWindowAndReleasesItsHandles) {
    xp_id tk = -1, pixmap = -1;
    int64_t blocks_before = 0;
    auto o = window_options({{1, [&] {
        tk = win0();
        pixmap = windows.win[0].pixmap;
        window_redraw_append(0, redraw_graphic, 101);
        // The count is taken after the redraw entry was added, so it includes the list's block,
        // and the closing of the window has to bring it down by exactly one.
        blocks_before = block_live_count();
    }}});
    // The program's memory is kept after the run so that the block count can still be compared;
    // otherwise blocks released with that memory could hide what the window itself gave back.
    o.keep_memory = true;
    auto r = run_program(main_program("", "bif 500(1)"), o);
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_FALSE(xp_win_valid(tk));
    EXPECT_FALSE(xp_pmap_valid(pixmap));
    EXPECT_EQ(windows.win[0].tk_window, window_free);
    EXPECT_EQ(block_live_count(), blocks_before - 1) << "the redraw list went with the window";
}

}  // namespace
