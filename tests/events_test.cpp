// The event queue and the event bif (442), through B-code programs run
// with the default window.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "window_support.h"
#include "window/toolkit/xp_wait.h"

namespace {

// Cleaning up in TearDown covers tests that leave early through an ASSERT. Tests that run several
// programs also clean up after each one, so that the next starts without the old window or queue.
struct EventsTest : ::testing::Test {
    void TearDown() override { window_cleanup(); }
};

// The program switches the mode on, lets step 1 queue, then reads one event.
const char* one_event = R"(
    entry main
    routine main
      prologue unit
        num w, a, b, keys
        str t
      endprologue
      bif 442(-1, t, w, a, b)
      bif 500(1)
      mov -9, w
      bif 442(0, t, w, a, b)
      bif 500(2)
      end 0
)";

// Sets the kind and leaves the other fields at their defaults, for events whose result depends on
// little else.
xp_event detail(int kind = 0) {
    xp_event d;
    d.kind = kind;
    return d;
}

// Puts one record at a time into the queue and reads it back through bif 442, checking the name
// and the two numbers the program receives, together with the count of pending keys.
TEST_F(EventsTest, EveryCodeThroughTheEventBif) {
    // The fields from code to selection are handed to event_queue_append; name, x1 and x2 are what
    // the program must get back.
    struct row {
        const char* what;
        int32_t code, source;
        int16_t key;
        xp_event d;
        bool selection;
        const char* name;
        int32_t x1, x2;
    };
    // The button number selects the suffix of the name: 0 gives none, 1 gives RIGHT and 2 gives
    // MIDDLE.
    auto mouse = [](int kind, int x, int y, int button, bool shift = false) {
        xp_event d = detail(kind);
        d.x = x;
        d.y = y;
        d.button = button;
        d.shift = shift;
        return d;
    };
    // A key event carries its character in y. Shift counts 1 and control 2 in the second number,
    // so both together give 3.
    auto key = [](int k, bool shift, bool control) {
        xp_event d = detail(xp_e_char);
        d.y = k;
        d.shift = shift;
        d.control = control;
        return d;
    };
    // For codes that report plain numbers: y, x and thumb supply the values, and for code 20 or 21
    // a scroll part of 6 instead of 5 gives the END name.
    auto with = [](int32_t y, int32_t x = 0, int32_t thumb = 0, int part = 0) {
        xp_event d;
        d.y = y;
        d.x = x;
        d.thumb = thumb;
        d.scroll_part = part;
        return d;
    };
    // active separates the two SELECT rows: a record with it set reports 1, one without it reports
    // 0.
    xp_event focus_in = detail(xp_e_focus);
    focus_in.active = true;
    // Some results are packed. "txe mouse" has y 3 and x 4 and gives 3 * 65536 + 4 = 196612. "txe
    // key" adds 256 times the shift state to the character, 65 + 3 * 256 = 833, and a selection
    // turns the source 180 into -180. For scrolling, source -2 is the vertical and -1 the
    // horizontal bar of the window, while a positive source such as 160 is a control. Codes 10 and
    // 99 have no name, yet their records are still taken off the queue.
    const row rows[] = {
        {"key", 1, 0, -1, key(65, false, false), false, "KEYPRESS", 65, 0},
        {"key shift control", 1, 0, -1, key(65, true, true), false, "KEYPRESS", 65, 3},
        {"press left", 2, 0, -1, mouse(6, 10, 20, 0), false, "SINGLE", 10, 20},
        {"press right", 2, 0, -1, mouse(6, 10, 20, 1), false, "SINGLE RIGHT", 10, 20},
        {"press middle", 2, 0, -1, mouse(6, 10, 20, 2), false, "SINGLE MIDDLE", 10, 20},
        {"double left", 3, 0, -1, mouse(9, 1, 2, 0), false, "DOUBLE", 1, 2},
        {"double right", 3, 0, -1, mouse(9, 1, 2, 1), false, "DOUBLE RIGHT", 1, 2},
        {"double middle", 3, 0, -1, mouse(9, 1, 2, 2), false, "DOUBLE MIDDLE", 1, 2},
        {"extend left", 4, 0, -1, mouse(6, 3, 4, 0, true), false, "EXTEND", 3, 4},
        {"extend right", 4, 0, -1, mouse(6, 3, 4, 1, true), false, "EXTEND RIGHT", 3, 4},
        {"extend middle", 4, 0, -1, mouse(6, 3, 4, 2, true), false, "EXTEND MIDDLE", 3, 4},
        {"size", 5, 0, -1, detail(3), false, "SIZE", 0, 0},
        {"refresh", 6, 0, -1, detail(4), false, "REFRESH", 0, 0},
        {"select gained", 7, 0, -1, focus_in, false, "SELECT", 1, 0},
        {"select lost", 7, 0, -1, detail(2), false, "SELECT", 0, 0},
        {"hide", 8, 0, -1, detail(5), false, "HIDE", 0, 0},
        {"control select", 9, 0, -1, with(150), false, "CONTROL SELECT", 0, 150},
        {"control deselected", 11, 0, -1, with(150), false, "CONTROL DESELECTED", -1, 150},
        {"deselected by a key", 11, 0, 9, with(150), false, "CONTROL DESELECTED", 9, 150},
        {"up", 12, -2, -1, with(0, 0, 5), false, "UP", 5, -2},
        {"down", 13, -2, -1, with(0, 0, 6), false, "DOWN", 6, -2},
        {"left", 14, -1, -1, with(0, 0, 7), false, "LEFT", 7, -1},
        {"right", 15, -1, -1, with(0, 0, 8), false, "RIGHT", 8, -1},
        {"page up", 16, -2, -1, with(0, 0, 1), false, "PAGEUP", 1, -2},
        {"page down", 17, -2, -1, with(0, 0, 2), false, "PAGEDOWN", 2, -2},
        {"page left", 18, -1, -1, with(0, 0, 3), false, "PAGELEFT", 3, -1},
        {"page right", 19, -1, -1, with(0, 0, 4), false, "PAGERIGHT", 4, -1},
        {"vscroll", 20, -2, -1, with(0, 0, 40, 5), false, "VSCROLL", 40, -2},
        {"end vscroll", 20, -2, -1, with(0, 0, 41, 6), false, "END VSCROLL", 41, -2},
        {"hscroll", 21, -1, -1, with(0, 0, 42, 5), false, "HSCROLL", 42, -1},
        {"end hscroll", 21, -1, -1, with(0, 0, 43, 6), false, "END HSCROLL", 43, -1},
        {"scroll-bar control", 13, 160, -1, with(0, 0, 44), false, "DOWN", 44, 160},
        {"menu", 22, 0, -1, with(10005), false, "MENU", 0, 10005},
        {"control single", 23, 0, -1, with(170), false, "CONTROL SINGLE", 0, 170},
        {"control double", 24, 0, -1, with(171), false, "CONTROL DOUBLE", 0, 171},
        {"quit", 25, 0, -1, detail(17), false, "QUIT", 0, 0},
        {"txe vscroll", 35, 180, -1, with(0, 0, 12), false, "TXE VSCROLL", 12, 180},
        {"txe hscroll", 36, 180, -1, with(0, 0, 13), false, "TXE HSCROLL", 13, 180},
        {"txe mouse", 37, 180, -1, with(3, 4), false, "TXE MOUSE", 3 * 65536 + 4, 180},
        {"txe key", 38, 180, -1, key(65, true, true), false, "TXE KEYPRESS", 833, 180},
        {"txe key with a selection", 38, 180, -1, key(66, false, false), true, "TXE KEYPRESS", 66, -180},
        {"selection", 40, 180, -1, with(9, 2), false, "SELECTION", 2, 9},
        {"mouse move", 41, 0, -1, mouse(8, 5, 6, 0), false, "MOUSE MOVE", 5, 6},
        {"mouse up", 42, 0, -1, mouse(7, 5, 6, 0), false, "MOUSE UP", 5, 6},
        {"mouse up right", 42, 0, -1, mouse(7, 5, 6, 1), false, "MOUSE UP RIGHT", 5, 6},
        {"mouse up middle", 42, 0, -1, mouse(7, 5, 6, 2), false, "MOUSE UP MIDDLE", 5, 6},
        {"no such code", 10, 0, -1, detail(0), false, "", 0, 0},
        {"no such code 99", 99, 0, -1, detail(0), false, "", 0, 0},
    };
    for (const row& c : rows) {
        // Starting at -1, a value no correct count can have, exposes a callback that did not run.
        int32_t keys_queued = -1, keys_after = -1;
        auto o = window_options({
            {1, [&] {
                // Appending from bif 500(1) places the record after the program has switched event
                // mode on and before it reads.
                event_queue_append(win0(), 0, c.code, c.source, c.key, c.d, c.selection);
                keys_queued = event_pending_keys();
            }},
            {2, [&] { keys_after = event_pending_keys(); }},
        });
        auto r = run_program(one_event, o);
        ASSERT_EQ(r.end_text(), "program_exit(0)") << c.what;
        EXPECT_EQ(r.str("t"), c.name) << c.what;
        // The program sets w to -9 before the read, so 0 proves that the call wrote it, even for
        // codes without a name.
        EXPECT_EQ(r.num("w"), 0) << c.what;
        EXPECT_EQ(r.num("a"), c.x1) << c.what;
        EXPECT_EQ(r.num("b"), c.x2) << c.what;
        // Codes 1 and 38 count as pending keys. The count rises when such a record is queued and
        // must be back at 0 once the event bif has delivered it.
        bool is_key = c.code == 1 || c.code == 38;
        EXPECT_EQ(keys_queued, is_key ? 1 : 0) << c.what;
        EXPECT_EQ(keys_after, 0) << c.what;
        EXPECT_EQ(event_queue.length, 0) << c.what;
        // Done for each row, since TearDown would come only after the last one.
        window_cleanup();
    }
}

// A key is waiting in the queue, but the program has not switched event mode on. Neither the
// immediate call nor the one with a wait of 3 may deliver it or touch the four variables.
TEST_F(EventsTest, ModeOffLeavesTheOutputsAlone) {
    auto r = run_program(main_program("num w, a, b\nstr t",
                                      "smov \"old\", t\nmov 5, w\nmov 6, a\nmov 7, b\n"
                                      "bif 500(1)\nbif 442(0, t, w, a, b)\nbif 442(3, t, w, a, b)"),
                         window_options({{1, [] {
                             xp_event d;
                             d.y = 'k';
                             event_queue_append(win0(), 0, ev_keypress, 0, -1, d);
                         }}}));
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(r.str("t"), "old");
    EXPECT_EQ(r.num("w"), 5);
    EXPECT_EQ(r.num("a"), 6);
    EXPECT_EQ(r.num("b"), 7);
}

// A first argument of -1 toggles the mode: the first call switches it on and the second off again.
// The callbacks check it between the calls.
TEST_F(EventsTest, ModeSwitchLeavesTheOutputsAlone) {
    auto r = run_program(main_program("num w, a, b, on1, on2\nstr t",
                                      "smov \"old\", t\nmov 5, w\n"
                                      "bif 442(-1, t, w, a, b)\nbif 500(1)\n"
                                      "bif 442(-1, t, w, a, b)\nbif 500(2)"),
                         window_options({{1, [] { EXPECT_TRUE(event_mode()); }},
                                         {2, [] { EXPECT_FALSE(event_mode()); }}}));
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(r.str("t"), "old");
    EXPECT_EQ(r.num("w"), 5);
}

// In event mode an empty queue is reported by clearing the outputs, in contrast to the calls
// outside event mode, which leave them as they were.
TEST_F(EventsTest, EmptyQueueGivesEmptyOutputsAtOnce) {
    auto r = run_program(main_program("num w, a, b\nstr t",
                                      "smov \"old\", t\nmov 5, w\nmov 6, a\nmov 7, b\n"
                                      "bif 442(-1, t, w, a, b)\nbif 442(0, t, w, a, b)"),
                         window_options());
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(r.str("t"), "");
    EXPECT_EQ(r.num("w"), 0);
    EXPECT_EQ(r.num("a"), 0);
    EXPECT_EQ(r.num("b"), 0);
}

TEST_F(EventsTest, WaitEndsWhenAClickIsQueuedAndTheNextCallDeliversIt) {
    std::chrono::steady_clock::time_point t0, t1;
    auto o = window_options({
        {1, [&] {
            // The test click reaches the queue when events are pumped, which happens here inside
            // the waiting bif 442. That is how it can end a wait that had nothing to deliver when
            // it began.
            xp_test_mouse(win0(), xp_e_mouse_down, 30, 40);
            t0 = std::chrono::steady_clock::now();
        }},
        {2, [&] { t1 = std::chrono::steady_clock::now(); }},
    });
    auto r = run_program(main_program("num w, a, b, w2, a2, b2\nstr t, t2",
                                      "bif 442(-1, t, w, a, b)\n"
                                      "bif 500(1)\n"
                                      "bif 442(30, t, w, a, b)\n"
                                      "bif 500(2)\n"
                                      "bif 442(0, t2, w2, a2, b2)"),
                         o);
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(r.str("t"), "") << "the waiting call delivers nothing";
    EXPECT_EQ(r.str("t2"), "SINGLE");
    EXPECT_EQ(r.num("a2"), 30);
    EXPECT_EQ(r.num("b2"), 40);
    // The wait is 30 seconds, so a duration under 20 cannot come from its timer, and the margin is
    // wide enough for a slow machine.
    EXPECT_LT(t1 - t0, std::chrono::seconds(20)) << "the click ended the wait, not the timer";
    EXPECT_EQ(windows.timers.event_wait, -1) << "the wait timer was cancelled";
}

// With nothing queued, the one-second timer has to end the wait. The outputs are cleared and the
// timer's id must be back at -1, the value for no timer.
TEST_F(EventsTest, WaitEndsWithItsTimer) {
    auto r = run_program(main_program("num w, a, b\nstr t",
                                      "bif 442(-1, t, w, a, b)\nbif 442(1, t, w, a, b)"),
                         window_options());
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(r.str("t"), "");
    EXPECT_EQ(windows.timers.event_wait, -1);
}

TEST_F(EventsTest, KeyReadTakesTheOldestKeyAndLeavesTheRestInOrder) {
    int32_t taken = 0;
    auto o = window_options({
        {1, [] {
            xp_test_key(win0(), 'x');
            xp_test_key(win0(), 'y');
            // The keys have to be in the queue before the click is sent, and the click before the
            // callback returns. This fixes the order x, y, click that the rest of the test relies
            // on.
            pump_until([] { return event_pending_keys() == 2; });
            xp_test_mouse(win0(), xp_e_mouse_down, 7, 8);
            pump_until([] { return event_queue.length == 3; });
        }},
        {2, [&] { taken = event_take_oldest_key(); }},
    });
    auto r = run_program(main_program("num w, a1, b1, a2, b2, a3, b3\nstr t1, t2, t3",
                                      "bif 442(-1, t1, w, a1, b1)\n"
                                      "bif 500(1)\n"
                                      "bif 500(2)\n"
                                      "bif 442(0, t1, w, a1, b1)\n"
                                      "bif 442(0, t2, w, a2, b2)\n"
                                      "bif 442(0, t3, w, a3, b3)"),
                         o);
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(taken, 'x');
    EXPECT_EQ(r.str("t1"), "KEYPRESS");
    EXPECT_EQ(r.num("a1"), 'y');
    EXPECT_EQ(r.str("t2"), "SINGLE");
    EXPECT_EQ(r.num("a2"), 7);
    EXPECT_EQ(r.str("t3"), "");
}

TEST_F(EventsTest, KeyReadPassesOverOtherRecords) {
    // A click first, then a key: the key read takes the key, the click stays.
    std::vector<int32_t> taken;
    auto o = window_options({{1, [&] {
        xp_event click;
        click.kind = xp_e_mouse_down;
        event_queue_append(win0(), 0, ev_single, 0, -1, click);
        xp_event k;
        k.y = 'q';
        // A key from code 38 counts like an ordinary one, so the key read may take it although it
        // is not the first record.
        event_queue_append(win0(), 0, ev_txe_keypress, 180, -1, k);
        taken.push_back(event_take_oldest_key());
        taken.push_back(event_pending_keys());
        taken.push_back(int32_t(event_queue.length));
    }}});
    auto r = run_program(main_program("num w, a, b\nstr t",
                                      "bif 442(-1, t, w, a, b)\nbif 500(1)\nbif 442(0, t, w, a, b)"),
                         o);
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    // The key itself, no keys pending, and one record left, which is the click that the program
    // then reads.
    EXPECT_EQ(taken, (std::vector<int32_t>{'q', 0, 1}));
    EXPECT_EQ(r.str("t"), "SINGLE");
}

TEST_F(EventsTest, KeyReadFailures) {
    // Both setups claim a pending key that the queue does not hold. In the first the queue is
    // empty; in the second it holds a size record that the search has to pass. The two cases end
    // in different texts, which are compared exactly.
    struct row { std::function<void()> setup; const char* text; };
    const row rows[] = {
        {[] { event_queue.pending_keys = 1; },
         "Internal error: End of event queue reached while retrieving key."},
        {[] {
             xp_event d;
             event_queue_append(win0(), 0, ev_size, 0, -1, d);
             event_queue.pending_keys = 1;
         },
         "Internal error: End of event queue reached in while retrieving key."},
    };
    for (const row& c : rows) {
        // The key read ends the run as a fatal stop from within the callback, so the program does
        // not reach its own end.
        auto o = window_options({{1, [&] { c.setup(); event_take_oldest_key(); }}});
        auto r = run_program(main_program("", "bif 500(1)"), o);
        EXPECT_EQ(r.end_text(), std::string("fatal_stop(") + c.text + ")");
        window_cleanup();
    }
}

TEST_F(EventsTest, EventOfAFreedWindowIsDiscarded) {
    int32_t keys_after = -1;
    auto o = window_options({
        {1, [] {
            xp_event d;
            d.y = 'z';
            // The window number decides here: 7 is not in use, so the handle 12345 need not belong
            // to a real window.
            event_queue_append(12345, 7, ev_keypress, 0, -1, d);  // window 7 is not in use
            xp_event click;
            event_queue_append(12345, 7, ev_single, 0, -1, click);
        }},
        {2, [&] { keys_after = event_pending_keys(); }},
    });
    // Both window variables start at 5, so the zeros checked below show that a read which finds
    // just discarded events still clears its outputs.
    auto r = run_program(main_program("num w, a, b, w2\nstr t, t2",
                                      "mov 5, w\nmov 5, w2\n"
                                      "bif 442(-1, t, w, a, b)\nbif 500(1)\n"
                                      "bif 442(0, t, w, a, b)\nbif 500(2)\nbif 442(0, t2, w2, a, b)"),
                         o);
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(r.str("t"), "");
    EXPECT_EQ(r.num("w"), 0);
    EXPECT_EQ(r.str("t2"), "");
    EXPECT_EQ(r.num("w2"), 0);
    EXPECT_EQ(keys_after, 0) << "the discarded key left the count";
}

TEST_F(EventsTest, FlushAtTheStartEmptiesTheQueue) {
    // The second argument of window_options is a callback for the start of the run. It queues a
    // key and flushes at once, which has to remove the record and its share in the key count;
    // otherwise the first read would return the key.
    auto o = window_options({}, [] {
        xp_event d;
        d.y = 'a';
        event_queue_append(win0(), 0, ev_keypress, 0, -1, d);
        event_queue_flush();
    });
    auto r = run_program(main_program("num w, a, b\nstr t",
                                      "bif 442(-1, t, w, a, b)\nbif 442(0, t, w, a, b)"),
                         o);
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(r.str("t"), "");
    EXPECT_EQ(event_pending_keys(), 0);
}

TEST_F(EventsTest, KeysAreQueuedOutsideEventModeOtherActivityIsNot) {
    int64_t length = -1;
    int32_t keys = -1;
    auto o = window_options({{1, [&] {
        xp_test_mouse(win0(), xp_e_mouse_down, 1, 1);
        xp_test_mouse(win0(), xp_e_mouse_up, 1, 1);
        xp_test_resize(win0(), 400, 300);
        xp_test_key(win0(), 'k');
        // The key is sent last, so once it is counted the earlier mouse events have been handled
        // as well. The width is awaited too, so that the resize has certainly happened when the
        // length is taken.
        pump_until([] { return event_pending_keys() == 1 && windows.win[0].client_width == 400; });
        length = event_queue.length;
        keys = event_pending_keys();
    }}});
    auto r = run_program(main_program("", "bif 500(1)"), o);
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(keys, 1);
    // One record, the key: the press, the release and the resize were handled without being
    // queued.
    EXPECT_EQ(length, 1);
}

TEST_F(EventsTest, RealInputInEventModeArrivesInOrder) {
    auto o = window_options({{1, [] {
        // The flags after the character are shift and control, so this key is reported as 65 with
        // state 1. The two clicks with a final 1 use the right button.
        xp_test_key(win0(), 'A', true, false);
        xp_test_mouse(win0(), xp_e_mouse_down, 11, 12, 1);
        xp_test_mouse(win0(), xp_e_mouse_up, 11, 12, 1);
        xp_test_mouse(win0(), xp_e_mouse_dbl, 13, 14);
        // The program reads with a wait of 0 and stops at the first empty name, so the four events
        // must be in the queue before it goes on.
        pump_until([] { return event_queue.length >= 4; });
    }}});
    // Reads until the name comes back empty and appends each event to one string as name, first
    // number, second number and a semicolon; bif 13 turns the numbers into text. Comparing that
    // string checks order and content together.
    auto r = run_program(R"(
        entry main
        routine main
          prologue unit
            num w, a, b, i
            str t, all, s
          endprologue
          bif 442(-1, t, w, a, b)
          bif 500(1)
    more: bif 442(0, t, w, a, b)
          seq t, ""
          bset done
          cat all, t, all
          bif 13(a, s)
          cat all, " ", all
          cat all, s, all
          bif 13(b, s)
          cat all, " ", all
          cat all, s, all
          cat all, ";", all
          jmp more
    done: end 0
    )", o);
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(r.str("all"),
              "KEYPRESS 65 1;SINGLE RIGHT 11 12;MOUSE UP RIGHT 11 12;DOUBLE 13 14;");
}

// A million keys: the queue takes them all (no cap), each a block of VM
// memory, and the program drains them in order. docs/windows.md quotes
// what this costs.
TEST_F(EventsTest, AFloodOfAMillionKeysIsSlowedNotStopped) {
    constexpr int32_t n = 1000000;
    uint64_t bytes_before = 0, bytes_full = 0;
    auto o = window_options({{1, [&] {
        // Both readings are taken inside the callback, before the first and after the last key, so
        // their difference is what the queued records hold.
        bytes_before = block_live_bytes();
        xp_event ev;
        ev.kind = xp_e_char;
        ev.win = win0();
        for (int32_t i = 0; i < n; i++) {
            ev.y = 32 + i % 90;
            // Calls the window's event handler directly, which spares a million trips through the
            // toolkit's own event queue.
            window_event(0, ev);
        }
        bytes_full = block_live_bytes();
    }}});
    // The reading loop takes six instructions per key, about six million in all, well below this
    // limit.
    o.max_instructions = 100'000'000;
    auto r = run_program(R"(
        entry main
        routine main
          prologue unit
            num w, a, b, count, sum
            str t
          endprologue
          bif 442(-1, t, w, a, b)
          bif 500(1)
    more: bif 442(0, t, w, a, b)
          seq t, ""
          bset done
          add count, 1, count
          add sum, a, sum
          jmp more
    done: end 0
    )", o);
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(r.num("count"), n);
    int64_t sum = 0;
    // Repeats the formula for the characters, which run from 32 to 121. The 11111 full rounds add
    // 6885 each and the last ten keys add 365, 76499600 in total. A lost or altered key would
    // normally change this sum or the count.
    for (int32_t i = 0; i < n; i++) sum += 32 + i % 90;
    EXPECT_EQ(r.dbl("sum"), double(sum));
    // Whole bytes per record, with the remainder dropped. The lower bound shows that the records
    // really are counted in VM memory, and the upper one limits what each may cost.
    uint64_t per_event = (bytes_full - bytes_before) / n;
    EXPECT_GE(per_event, 76u);
    EXPECT_LE(per_event, 128u) << "per event: " << per_event << " bytes";
    RecordProperty("bytes_per_event", std::to_string(per_event));
    EXPECT_EQ(event_queue.length, 0);
}

TEST_F(EventsTest, QueueingUnderFailureInjectionLosesNothingAndLeaksNothing) {
    int64_t live_before = 0, live_after = 0;
    bool raised = false;
    auto o = window_options({{1, [&] {
        // The baseline is taken before the first record is queued, so after the flush the count of
        // live blocks must be exactly this again.
        live_before = block_live_count();
        xp_event d;
        d.y = 'a';
        event_queue_append(win0(), 0, ev_keypress, 0, -1, d);
        // Makes the next block allocation fail. The first key is queued before this, so the test
        // can see that an existing record survives the failure.
        block_fail_at(1);
        try {
            event_queue_append(win0(), 0, ev_keypress, 0, -1, d);
        } catch (const vm_raise& e) {
            // The raise is caught here and does not reach the program, which is why the run still
            // ends normally.
            raised = e.code == 5000;
        }
        // Allocation has to work again before the checks and the flush, and for the remainder of
        // the run.
        block_fail_at(0);
        EXPECT_EQ(event_pending_keys(), 1) << "the failed record was never counted";
        EXPECT_EQ(event_queue.length, 1);
        event_queue_flush();
        live_after = block_live_count();
    }}});
    auto r = run_program(main_program("", "bif 500(1)"), o);
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_TRUE(raised);
    EXPECT_EQ(live_after, live_before);
}

// Memory running out while the callback queues a key: the raise waits
// until Qt has returned and then lands in the program's handler like any
// other 5000; nothing is queued.
TEST_F(EventsTest, OutOfMemoryWhileQueueingLandsInTheProgram) {
    auto o = window_options({{1, [&] {
        xp_test_key(win0(), 'm');
        // Armed after the key is sent but before events are pumped, so the allocation that fails
        // is made while the key is being queued.
        block_fail_at(1);
        // The condition is never true, so this pumps until its limit of 20 is used up.
        pump_until([] { return false; }, 20);
    }}});
    auto r = run_program(main_program("num code, after", R"(
          unitname "Main program"
          line 10
          protect
          line 20
          bif 500(1)
          mov 1, after
          line 30
          jmp done
          handler
          line 40
          bif 38(code)
          endhandler
    done: line 50)"), o);
    // The raise keeps the program from going on normally, and the callback does not switch the
    // injection off itself. It is switched off here so that it does not remain in force after this
    // test.
    block_fail_at(0);
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(r.num("code"), 5000);
    // The mov after bif 500(1) was skipped, so the raise took effect at that call and control went
    // to the handler.
    EXPECT_EQ(r.num("after"), 0);
    EXPECT_EQ(event_pending_keys(), 0);
    EXPECT_EQ(event_queue.length, 0);
}

// Inside a burst (the program following a scroll bar from inside the
// toolkit's callback) a waiting bif 442 delivers only repaints and scroll
// events; anything else stays queued for later.
TEST_F(EventsTest, InsideABurstOnlyRepaintsAndScrollsAreDelivered) {
    // Run twice, since the result depends on what is at the head of the queue: first with a key in
    // front of the scroll event, then with the scroll event alone.
    for (bool key_first : {true, false}) {
        auto o = window_options({{1, [key_first] {
            if (key_first) {
                xp_event k;
                k.y = 'k';
                event_queue_append(win0(), 0, ev_keypress, 0, -1, k);
            }
            xp_event ev;
            ev.kind = xp_e_vscroll;
            ev.win = win0();
            ev.scroll_part = xp_sc_thumb_track;
            ev.thumb = 33;
            // Dragging the thumb runs the program on from inside this call, so the bif 442 with a
            // wait of 5 is executed within the burst.
            window_event(0, ev);
        }}});
        auto r = run_program(main_program("num w, a1, b1, a2, b2, a3, b3\nstr t1, t2, t3",
                                          "bif 442(-1, t1, w, a1, b1)\n"
                                          "bif 500(1)\n"
                                          "bif 442(5, t1, w, a1, b1)\n"
                                          "bif 442(0, t2, w, a2, b2)\n"
                                          "bif 442(0, t3, w, a3, b3)"),
                             o);
        ASSERT_EQ(r.end_text(), "program_exit(0)") << key_first;
        if (key_first) {
            // The waiting call does not reach past the key to the scroll event behind it. The
            // later calls then deliver both in the order they were queued.
            EXPECT_EQ(r.str("t1"), "") << "the key stays queued";
            EXPECT_EQ(r.str("t2"), "KEYPRESS");
            EXPECT_EQ(r.str("t3"), "VSCROLL");
            EXPECT_EQ(r.num("a3"), 33);
        } else {
            // Here the waiting call itself delivers the event, unlike an ordinary wait, which
            // returns empty and leaves delivery to the next call. The -2 stands for the window's
            // vertical scroll bar.
            EXPECT_EQ(r.str("t1"), "VSCROLL");
            EXPECT_EQ(r.num("a1"), 33);
            EXPECT_EQ(r.num("b1"), -2);
            EXPECT_EQ(r.str("t2"), "");
        }
        window_cleanup();
    }
}

}  // namespace
