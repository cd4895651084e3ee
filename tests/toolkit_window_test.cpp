// Windows through the toolkit layer: creation and its events, input
// injected where Qt's events enter, merged update events, destruction from
// inside a window's own callback, timers, the caret, scroll bars, quit
// messages and requests, and screenshots. Judged by the events a callback
// receives and the pixels read back.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "startup_support.h"
#include "window/toolkit/xp.h"
#include "window/toolkit/xp_wait.h"

using namespace startup_test;

namespace {

// A call of record adds one entry here and one to datas, so events[i] and datas[i] belong to the
// same call only while both lists are filled and emptied together. Several tests clear events
// alone or push a marker into it. A test that reads datas by index must start from a new window or
// from clear_events.
std::vector<xp_event> events;
std::vector<int32_t> datas;
// What the callback does besides recording.
std::function<void(const xp_event&)> on_event;

// The event is stored before the hook runs, so it stays on record even when the hook throws, and
// whatever the hook pushes lands behind it. The hook gets the parameter ev, not the stored copy:
// growing the list from inside the hook cannot leave its reference dangling.
long record(int32_t data, const xp_event& ev) {
    events.push_back(ev);
    datas.push_back(data);
    if (on_event) on_event(ev);
    return 0;
}

// Comparing the whole list of kinds catches extra and missing events as well as a wrong order.
std::vector<int> kinds() {
    std::vector<int> k;
    for (auto& e : events) k.push_back(e.kind);
    return k;
}

// The hook stays in place; only the records go.
void clear_events() {
    events.clear();
    datas.clear();
}

// Pumps until `done` holds or a second has passed.
template <class F>
bool pump_until(F done) {
    // The condition is tested before each wait, so one that already holds pumps nothing. A test
    // that must also rule out late events has to pump again afterwards. The test after the loop
    // counts what the 200th wait brought.
    for (int i = 0; i < 200 && !done(); ++i) xp_wait_events(5);
    return done();
}

// Owns one toolkit window for the length of a test. The create and size events arrive while the
// constructor is still running, so the lists and the hook are reset before the window is made. A
// test therefore sets on_event after constructing, and a second window made this way forgets the
// events of the first.
struct window {
    xp_id id;
    explicit window(xp_win_desc d = desc()) {
        events.clear();
        datas.clear();
        on_event = nullptr;
        id = xp_win_create_def(d);
    }
    // Lets the events of creation (the first update) pass, then forgets them.
    void settle() {
        xp_pump_events();
        clear_events();
    }
    // The hook goes first because destruction sends an event through record, and a test's hook may
    // refer to locals declared after the window, which are already gone here. The id may have been
    // destroyed by the test itself; destroying it again does nothing.
    ~window() {
        on_event = nullptr;
        xp_vobj_destroy(id);
        xp_pump_events();
    }
    // The outer size is 240 - 40 = 200 by 230 - 80 = 150, which the expected client rectangles
    // below rely on. The data value 7 comes back with each callback and tells this window from a
    // child made with 8.
    static xp_win_desc desc() {
        xp_win_desc d;
        d.rect = {40, 80, 240, 230};
        d.title = "test";
        d.callback = record;
        d.data = 7;
        return d;
    }
};

TEST(ToolkitWindow, CreationGivesCreateThenSizeAndTheHeadlessScreen) {
    EXPECT_EQ(xp_get_attr(xp_attr_screen_width), 1024);
    EXPECT_EQ(xp_get_attr(xp_attr_screen_height), 768);
    window w;
    ASSERT_NE(w.id, xp_no_id);
    // At least two, not exactly two: the checks below fix only the first two events. The assertion
    // also guards the indexing.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0].kind, xp_e_create);
    EXPECT_EQ(events[1].kind, xp_e_size);
    EXPECT_EQ(events[0].win, w.id);
    EXPECT_EQ(datas[0], 7);
    EXPECT_EQ(xp_vobj_get_data(w.id), 7);
    // Offscreen windows have no frame: client = outer rectangle's size.
    EXPECT_EQ(xp_get_attr(xp_attr_frame_width), 0);
    EXPECT_EQ(xp_vobj_get_outer_rect(w.id), (xp_rect{40, 80, 240, 230}));
    EXPECT_EQ(xp_vobj_get_client_rect(w.id), (xp_rect{0, 0, 200, 150}));
    EXPECT_EQ(events[1].width, 200);
    EXPECT_EQ(events[1].height, 150);
    EXPECT_FALSE(xp_vobj_is_visible(w.id)) << "created hidden";
    EXPECT_EQ(xp_vobj_get_title(w.id), "test");
    xp_vobj_set_title(w.id, "caf\xE9");
    EXPECT_EQ(xp_vobj_get_title(w.id), "caf\xE9");
    // A new window is white.
    xp_color c = 0;
    // Right and bottom are exclusive, so (199, 149) is the last pixel of a 200 by 150 client area.
    ASSERT_TRUE(xp_dwin_get_pixel(w.id, 199, 149, c));
    EXPECT_EQ(c, 0xFFFFFFu);

    // Showing asks for an update of the whole client area.
    events.clear();
    xp_vobj_set_visible(w.id, true);
    EXPECT_TRUE(xp_vobj_is_visible(w.id));
    ASSERT_TRUE(pump_until([] { return !events.empty(); }));
    bool update = false;
    // Showing may bring other events too, so the update is searched for instead of expected at a
    // fixed index.
    for (auto& e : events)
        if (e.kind == xp_e_update) {
            update = true;
            EXPECT_EQ(e.rect, (xp_rect{0, 0, 200, 150}));
        }
    EXPECT_TRUE(update);

    // Refusals.
    xp_win_desc bad = window::desc();
    // Each refusal starts from a fresh description, so just one thing is wrong with it and a
    // refusal can have no other cause.
    bad.callback = nullptr;
    EXPECT_EQ(xp_win_create_def(bad), xp_no_id);
    bad = window::desc();
    bad.kind = 5;
    EXPECT_EQ(xp_win_create_def(bad), xp_no_id);
    bad = window::desc();
    bad.kind = xp_wk_plain;
    EXPECT_EQ(xp_win_create_def(bad), xp_no_id) << "a window inside nothing";
}

TEST(ToolkitWindow, KeysArriveAsCharacterEvents) {
    window w;
    w.settle();
    // Each code must come back unchanged in the event's y. Two places are fixed by the checks
    // below: the first entry has to be a key without shift, and the last a control letter, here 26
    // for Ctrl+Z.
    const int keys[] = {'a', 'Z', '5', ' ', 13, 8, 9, 27, 0xE9, xp_key_up, xp_key_down, xp_key_left,
                        xp_key_right, xp_key_page_up, xp_key_page_down, xp_key_home, xp_key_end,
                        xp_key_insert, xp_key_delete, xp_key_f2, xp_key_f2 + 7, xp_key_f11, xp_key_f12, 1, 26};
    for (int k : keys) xp_test_key(w.id, k);
    // One key more than the table holds, with shift down; it accounts for the + 1 in the counts
    // below.
    xp_test_key(w.id, 'q', true, false);
    EXPECT_TRUE(events.empty()) << "input arrives with the pump";
    ASSERT_TRUE(pump_until([&] { return events.size() >= std::size(keys) + 1; }));
    ASSERT_EQ(events.size(), std::size(keys) + 1);
    for (size_t i = 0; i < std::size(keys); ++i) {
        EXPECT_EQ(events[i].kind, xp_e_char);
        EXPECT_EQ(events[i].y, keys[i]) << i;
    }
    EXPECT_TRUE(events[std::size(keys) - 1].control) << "a control letter";
    EXPECT_TRUE(events.back().shift);
    EXPECT_FALSE(events[0].shift);
}

TEST(ToolkitWindow, MouseMenuControlCloseAndResize) {
    window w;
    w.settle();
    xp_test_mouse(w.id, xp_e_mouse_down, 10, 20, 0, true);
    xp_test_mouse(w.id, xp_e_mouse_move, 11, 21);
    xp_test_mouse(w.id, xp_e_mouse_up, 12, 22, 0);
    xp_test_mouse(w.id, xp_e_mouse_dbl, 13, 23, 1);
    xp_test_menu(w.id, 10001, false, true);
    xp_test_control(w.id, 42, 3);
    xp_test_close(w.id);
    // Seven inputs of five sorts were injected, and they must come out in the order they went in,
    // across mouse, menu, control and close alike.
    ASSERT_TRUE(pump_until([] { return events.size() >= 7; }));
    ASSERT_EQ(kinds(), (std::vector<int>{xp_e_mouse_down, xp_e_mouse_move, xp_e_mouse_up, xp_e_mouse_dbl,
                                         xp_e_command, xp_e_control, xp_e_close}));
    EXPECT_EQ(events[0].x, 10);
    EXPECT_EQ(events[0].y, 20);
    EXPECT_TRUE(events[0].shift);
    EXPECT_EQ(events[0].button, 0);
    EXPECT_EQ(events[1].x, 11);
    EXPECT_EQ(events[2].y, 22);
    EXPECT_EQ(events[3].button, 1);
    EXPECT_EQ(events[4].y, 10001);
    EXPECT_TRUE(events[4].control);
    EXPECT_EQ(events[5].y, 42);
    EXPECT_EQ(events[5].control_action, 3);
    EXPECT_TRUE(xp_win_valid(w.id)) << "closing is the callback's decision";

    // A resize: the size event, the new client size, an update of it all;
    // the pixels drawn before stay.
    xp_dwin_set_pixel(w.id, 5, 5, 0x112233);
    events.clear();
    xp_test_resize(w.id, 300, 100);
    // The update is the last of the events looked at here, so waiting for it guarantees that the
    // size event, expected at index 0, is there as well.
    ASSERT_TRUE(pump_until([] {
        for (auto& e : events)
            if (e.kind == xp_e_update) return true;
        return false;
    }));
    ASSERT_EQ(events[0].kind, xp_e_size);
    EXPECT_EQ(events[0].width, 300);
    EXPECT_EQ(events[0].height, 100);
    EXPECT_EQ(xp_vobj_get_client_rect(w.id), (xp_rect{0, 0, 300, 100}));
    xp_color c = 0;
    ASSERT_TRUE(xp_dwin_get_pixel(w.id, 5, 5, c));
    EXPECT_EQ(c, 0x112233u);
    // Column 299 did not exist at the old width of 200: what a resize adds is white. Row 120, read
    // next, was inside the old height of 150 and is beyond the new 100.
    ASSERT_TRUE(xp_dwin_get_pixel(w.id, 299, 99, c));
    EXPECT_EQ(c, 0xFFFFFFu);
    EXPECT_FALSE(xp_dwin_get_pixel(w.id, 5, 120, c)) << "outside the client area now";
}

// New surfaces (a window's, a pixmap's) are filled only when something
// first reads or draws them, and a clear of the whole surface before that
// only changes their colour: every way in sees the pixels as if filled.
TEST(ToolkitWindow, SurfacesFilledOnFirstUseReadAsTheirColour) {
    auto pixel = [](xp_id dw, int x, int y) {
        xp_color c = 0xDEAD;
        EXPECT_TRUE(xp_dwin_get_pixel(dw, x, y, c)) << x << "," << y;
        return c;
    };
    {
        // Cleared whole, then grown: the old part keeps the colour, the
        // new part is white.
        window w;
        w.settle();
        ASSERT_TRUE(xp_test_blank(w.id));
        xp_dwin_clear(w.id, 0xFF0000);
        EXPECT_TRUE(xp_test_blank(w.id));
        xp_test_resize(w.id, 300, 200);
        ASSERT_TRUE(pump_until([&] { return xp_vobj_get_client_rect(w.id).right == 300; }));
        EXPECT_EQ(pixel(w.id, 0, 0), 0xFF0000u);
        EXPECT_EQ(pixel(w.id, 199, 149), 0xFF0000u);
        EXPECT_EQ(pixel(w.id, 200, 10), 0xFFFFFFu);
        EXPECT_EQ(pixel(w.id, 299, 199), 0xFFFFFFu);
    }
    {
        // A clear of a part is drawing: the rest stays white.
        window w;
        w.settle();
        const xp_rect part{10, 10, 20, 20};
        xp_dwin_set_clip(w.id, &part);
        xp_dwin_clear(w.id, 0x0000FF);
        xp_dwin_set_clip(w.id, nullptr);
        EXPECT_EQ(pixel(w.id, 10, 10), 0x0000FFu);
        EXPECT_EQ(pixel(w.id, 9, 9), 0xFFFFFFu);
        EXPECT_EQ(pixel(w.id, 20, 20), 0xFFFFFFu);
    }
    {
        // A window that takes over from a pixmap cleared but never filled
        // gets the pixmap's colour; the bits read back are the same.
        window w;
        w.settle();
        xp_id p = xp_pmap_create(100, 100);
        ASSERT_NE(p, xp_no_id);
        EXPECT_EQ(pixel(p, 99, 99), 0xFFFFFFu);
        xp_id q = xp_pmap_create(100, 100);
        xp_dwin_clear(q, 0x00FF00);
        ASSERT_TRUE(xp_test_blank(w.id));
        xp_win_take_over(w.id, q, {0, 0, 50, 50});
        // A window operation takes over what it still has to before the
        // pixels are read.
        EXPECT_EQ(xp_vobj_get_client_rect(w.id), (xp_rect{0, 0, 200, 150}));
        EXPECT_EQ(pixel(w.id, 49, 49), 0x00FF00u);
        EXPECT_EQ(pixel(w.id, 50, 50), 0xFFFFFFu);
        xp_dwin_clear(q, 0x123456);   // after the take-over: the window keeps its copy
        EXPECT_EQ(pixel(w.id, 0, 0), 0x00FF00u);
        const std::vector<uint8_t> bits = xp_dwin_read_bits(q, {0, 0, 1, 1});
        ASSERT_GE(bits.size(), 3u);
        EXPECT_EQ((std::vector<uint8_t>(bits.begin(), bits.begin() + 3)), (std::vector<uint8_t>{0x56, 0x34, 0x12}));
        // A blank pixmap copied over all of a blank window (a refresh
        // before anything was drawn) leaves it blank in the pixmap's
        // colour; over a part of it, the pixels are copied.
        {
            window v;
            v.settle();
            xp_id r = xp_pmap_create(300, 300);
            xp_dwin_clear(r, 0x336699);
            xp_dwin_draw_pmap(v.id, r, {0, 0, 200, 150}, {0, 0, 200, 150}, 3);
            EXPECT_TRUE(xp_test_blank(v.id));
            EXPECT_TRUE(xp_test_blank(r));
            EXPECT_EQ(pixel(v.id, 199, 149), 0x336699u);
            xp_dwin_clear(v.id, 0xFFFFFF);
            EXPECT_FALSE(xp_test_blank(v.id)) << "read: filled";
            xp_dwin_draw_pmap(v.id, r, {10, 10, 20, 20}, {0, 0, 10, 10}, 3);
            EXPECT_EQ(pixel(v.id, 10, 10), 0x336699u);
            EXPECT_EQ(pixel(v.id, 9, 9), 0xFFFFFFu);
            xp_pmap_destroy(r);
        }
        // Drawing into a blank pixmap leaves the rest its colour.
        xp_dwin_set_pixel(q, 7, 7, 0x000000);
        EXPECT_EQ(pixel(q, 7, 7), 0x000000u);
        EXPECT_EQ(pixel(q, 8, 7), 0x123456u);
        xp_pmap_destroy(p);
        xp_pmap_destroy(q);
    }
}

TEST(ToolkitWindow, UpdateRequestsAreMergedAndClipTheCallback) {
    window w;
    w.settle();
    xp_rect clip_seen;
    // The clip is read inside the callback because it is narrowed only for the length of the
    // update. The clear names no rectangle, so the clip alone decides which pixels turn green.
    on_event = [&](const xp_event& ev) {
        if (ev.kind == xp_e_update) {
            clip_seen = xp_dwin_get_clip(ev.win);
            xp_dwin_clear(ev.win, 0x00FF00);  // only the update's part
        }
    };
    // The merged area is the one rectangle around both: left min(10, 30) = 10, top min(10, 5) = 5,
    // right max(20, 40) = 40, bottom max(20, 15) = 20. It covers pixels nobody asked for, such as
    // (10, 5), which lies in neither a nor b and is still painted below.
    const xp_rect a{10, 10, 20, 20}, b{30, 5, 40, 15};
    xp_dwin_invalidate_rect(w.id, &a);
    xp_dwin_invalidate_rect(w.id, &b);
    xp_dwin_invalidate_rect(w.id, &a);
    pump_until([] { return !events.empty(); });
    // The wait above ends at the first event. This pump would bring out a second update if the
    // three requests had not been merged.
    xp_pump_events();
    ASSERT_EQ(kinds(), std::vector<int>{xp_e_update});
    EXPECT_EQ(events[0].rect, (xp_rect{10, 5, 40, 20}));
    EXPECT_EQ(clip_seen, events[0].rect);
    EXPECT_EQ(xp_dwin_get_clip(w.id), (xp_rect{0, 0, 200, 150})) << "the clip is restored";
    xp_color c = 0;
    xp_dwin_get_pixel(w.id, 10, 5, c);
    EXPECT_EQ(c, 0x00FF00u);
    xp_dwin_get_pixel(w.id, 9, 5, c);
    EXPECT_EQ(c, 0xFFFFFFu);
}

TEST(ToolkitWindow, ScrollRectMovesPixelsAndInvalidatesTheUncoveredStrip) {
    window w;
    w.settle();
    // Row y gets the colour 0x010000 * (y + 1), so a colour tells which row it came from: 0x040000
    // is row 3, 0x0A0000 is row 9. After a move up by 3, row 6 must show row 9.
    for (int y = 0; y < 10; ++y) xp_dwin_set_pixel(w.id, 3, y, 0x010000 * (y + 1));
    events.clear();
    xp_dwin_scroll_rect(w.id, {0, 0, 10, 10}, 0, -3);
    xp_color c = 0;
    xp_dwin_get_pixel(w.id, 3, 0, c);
    EXPECT_EQ(c, 0x040000u) << "row 3 moved up to row 0";
    xp_dwin_get_pixel(w.id, 3, 6, c);
    EXPECT_EQ(c, 0x0A0000u);
    pump_until([] { return !events.empty(); });
    ASSERT_EQ(kinds(), std::vector<int>{xp_e_update});
    // Rows 7 to 9 have no source inside the block, as 10 - 3 = 7, so only that strip needs drawing
    // again.
    EXPECT_EQ(events[0].rect, (xp_rect{0, 7, 10, 10}));
    // On a pixmap nothing is invalidated; pixels outside r stay.
    xp_id p = xp_pmap_create(4, 4);
    xp_dwin_set_pixel(p, 0, 3, 0x0000AA);
    xp_dwin_set_pixel(p, 3, 0, 0x0000BB);
    // The block is 3 wide, so column 3 lies just outside it. The pixel at (0, 3) moves up to (0,
    // 0), while the one at (3, 0) must stay.
    xp_dwin_scroll_rect(p, {0, 0, 3, 4}, 0, -3);
    xp_dwin_get_pixel(p, 0, 0, c);
    EXPECT_EQ(c, 0x0000AAu);
    xp_dwin_get_pixel(p, 3, 0, c);
    EXPECT_EQ(c, 0x0000BBu);
    xp_pmap_destroy(p);
}

TEST(ToolkitWindow, DestroyedInsideItsOwnCallbackAfterItReturns) {
    window w;
    w.settle();
    const xp_id id = w.id;
    bool valid_inside = false;
    on_event = [&](const xp_event& ev) {
        if (ev.kind == xp_e_char) {
            // Called from the window's own callback, the destroy is put off until the callback
            // returns. The id stays valid for the rest of the hook, and the destroy event comes
            // after everything the hook records.
            xp_vobj_destroy(ev.win);
            valid_inside = xp_win_valid(ev.win);
            xp_dwin_set_pixel(ev.win, 1, 1, 0);  // still safe to use
            // A default event has the kind xp_e_create, which is why that kind stands between the
            // character and the destroy event in the list expected below.
            events.push_back(xp_event{});        // marks "after the destroy call"
        }
    };
    events.clear();
    xp_test_key(id, 'x');
    // Both keys are queued before either is delivered, so the second comes due when the window is
    // already gone.
    xp_test_key(id, 'y');
    pump_until([&] { return !xp_win_valid(id); });
    xp_pump_events();
    EXPECT_TRUE(valid_inside);
    EXPECT_FALSE(xp_win_valid(id));
    // char, the marker, then the destroy event; the second key finds no window.
    ASSERT_EQ(kinds(), (std::vector<int>{xp_e_char, xp_e_create, xp_e_destroy}));
    // Freed ids are recognised, not followed.
    xp_color c;
    // On a freed id, reads give false, an empty rectangle or zero, creating a timer gives
    // xp_no_id, and the other calls do nothing.
    EXPECT_FALSE(xp_dwin_get_pixel(id, 0, 0, c));
    EXPECT_EQ(xp_vobj_get_client_rect(id), xp_rect{});
    EXPECT_EQ(xp_vobj_get_data(id), 0);
    xp_vobj_destroy(id);
    xp_test_key(id, 'z');
    xp_vobj_set_visible(id, true);
    EXPECT_EQ(xp_timer_create(id, 1), xp_no_id);
}

TEST(ToolkitWindow, ExceptionsFromCallbacksReachThePumpNotQt) {
    window w;
    on_event = [](const xp_event& ev) {
        if (ev.kind == xp_e_char) throw std::runtime_error("from the callback");
    };
    xp_test_key(w.id, 'a');
    // The condition never holds, so only the exception can end the wait before its second is over.
    EXPECT_THROW(pump_until([] { return false; }), std::runtime_error);
    on_event = nullptr;
    // The exception is handed over once: this pump would throw again, and fail the test, if it
    // were still kept.
    xp_pump_events();
}

TEST(ToolkitWindow, ChildWindowsGoWithTheirParent) {
    window parent;
    xp_win_desc d = window::desc();
    d.kind = xp_wk_plain;
    d.parent = parent.id;
    d.rect = {10, 10, 60, 40};
    d.data = 8;
    const xp_id child = xp_win_create_def(d);
    ASSERT_NE(child, xp_no_id);
    // The rectangle comes back as given, without the parent's own position of 40, 80 added.
    EXPECT_EQ(xp_vobj_get_outer_rect(child), (xp_rect{10, 10, 60, 40}));
    EXPECT_EQ(xp_vobj_get_client_rect(child), (xp_rect{0, 0, 50, 30}));
    // Both lists must be emptied here, since datas is read by index below and would otherwise
    // still start with the creation entries.
    clear_events();
    xp_vobj_destroy(parent.id);
    // Outside a callback the destruction is immediate: both destroy events are there without a
    // pump.
    EXPECT_FALSE(xp_win_valid(child));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, xp_e_destroy);
    EXPECT_EQ(datas[0], 8) << "the child first";
    EXPECT_EQ(datas[1], 7);
}

TEST(ToolkitWindow, TimersFireOnceAndStopWhenDestroyed) {
    window w;
    w.settle();
    // The longer timer is made first, so the order of arrival below shows the order of expiry and
    // not that of creation.
    const xp_id t1 = xp_timer_create(w.id, 20);
    const xp_id t2 = xp_timer_create(w.id, 10);
    const xp_id t3 = xp_timer_create(w.id, 30);
    ASSERT_NE(t1, xp_no_id);
    EXPECT_NE(t1, t2);
    xp_timer_destroy(t3);
    ASSERT_TRUE(pump_until([] { return events.size() >= 2; }));
    // These waits give a timer that repeated, or the destroyed t3, time to show up as a third
    // event.
    for (int i = 0; i < 10; ++i) xp_wait_events(10);
    ASSERT_EQ(kinds(), (std::vector<int>{xp_e_timer, xp_e_timer}));
    EXPECT_EQ(events[0].y, t2) << "the shorter first";
    EXPECT_EQ(events[1].y, t1);
    xp_timer_destroy(t1);  // fired: nothing to stop
    // Destroying the window stops its timers.
    xp_timer_create(w.id, 5);
    xp_vobj_destroy(w.id);
    // Cleared after the destroy, whose own event has already been recorded by then; only a timer
    // event could follow.
    events.clear();
    for (int i = 0; i < 5; ++i) xp_wait_events(5);
    EXPECT_TRUE(events.empty());
}

TEST(ToolkitWindow, CaretIsDrawnOverTheWindowNeverIntoItsPixels) {
    window w;
    xp_vobj_set_visible(w.id, true);
    xp_pump_events();
    const auto before = xp_test_pixels(w.id, {0, 0, 200, 150});
    // A width of 0 asks for the width in xp_attr_caret_width, as the rectangle expected below
    // shows; the height of 15 gives the bottom edge 20 + 15 = 35.
    xp_caret_show(w.id, 10, 20, 0, 15);
    xp_rect r;
    ASSERT_TRUE(xp_test_caret(w.id, r));
    EXPECT_EQ(r, (xp_rect{10, 20, 10 + int(xp_get_attr(xp_attr_caret_width)), 35}));
    EXPECT_GE(xp_get_attr(xp_attr_caret_width), 1);
    for (int i = 0; i < 20; ++i) xp_wait_events(5);
    EXPECT_EQ(xp_test_pixels(w.id, {0, 0, 200, 150}), before);
    // Showing the caret again without hiding it moves it. Now the width is given: 30 + 2 = 32 and
    // 40 + 10 = 50.
    xp_caret_show(w.id, 30, 40, 2, 10);
    ASSERT_TRUE(xp_test_caret(w.id, r));
    EXPECT_EQ(r, (xp_rect{30, 40, 32, 50}));
    xp_caret_hide(w.id);
    EXPECT_FALSE(xp_test_caret(w.id, r));
}

TEST(ToolkitWindow, ScrollBarsReportPartsAndPositions) {
    xp_win_desc d = window::desc();
    d.vscroll = true;
    window w(d);
    EXPECT_EQ(xp_vobj_get_client_rect(w.id).right, 200 - xp_get_attr(xp_attr_scroll_width));
    xp_win_set_scroll_range(w.id, 0, 0, 100);
    xp_win_set_scroll_proportion(w.id, 0, 10);
    // The last position allowed is 100 - 10 = 90, so 95 is cut to 90. The bar is then set to 40,
    // the position the scroll events below start from.
    xp_win_set_scroll_pos(w.id, 0, 95);
    EXPECT_EQ(xp_win_get_scroll_pos(w.id, 0), 90) << "clamped to end - proportion";
    xp_win_set_scroll_pos(w.id, 0, 40);
    EXPECT_EQ(xp_win_get_scroll_pos(w.id, 0), 40);
    EXPECT_EQ(xp_win_get_scroll_pos(w.id, 1), 0) << "no horizontal bar";
    w.settle();
    xp_test_scroll(w.id, 0, xp_sc_line_down);
    xp_test_scroll(w.id, 0, xp_sc_page_up);
    xp_test_scroll(w.id, 0, xp_sc_thumb_track, 70);
    xp_test_scroll(w.id, 0, xp_sc_thumb, 72);
    ASSERT_TRUE(pump_until([] { return events.size() >= 4; }));
    ASSERT_GE(events.size(), 4u);
    for (auto& e : events) EXPECT_EQ(e.kind, xp_e_vscroll);
    EXPECT_EQ(events[0].scroll_part, xp_sc_line_down);
    // A line down from 40 reports 41. The thumb parts report the position they were given instead.
    EXPECT_EQ(events[0].thumb, 41);
    EXPECT_EQ(events[1].scroll_part, xp_sc_page_up);
    EXPECT_EQ(events[2].scroll_part, xp_sc_thumb_track);
    EXPECT_EQ(events[2].thumb, 70);
    EXPECT_EQ(events.back().scroll_part, xp_sc_thumb);
    EXPECT_EQ(events.back().thumb, 72);
}

std::vector<int> quit_codes;
void on_quit(int code) { quit_codes.push_back(code); }

TEST(ToolkitWindow, QuitMessageReachesTheHandlerFromThePump) {
    quit_codes.clear();
    int code = 0;
    // With no handler set, the message waits until it is taken, and taking it removes it: the
    // second take finds nothing.
    xp_post_quit(3);
    EXPECT_TRUE(xp_take_quit(code));
    EXPECT_EQ(code, 3);
    EXPECT_FALSE(xp_take_quit(code));
    xp_set_quit_handler(on_quit);
    xp_post_quit(5);
    // With a handler set, this pump passes the code on and uses the message up, so nothing is left
    // to take afterwards.
    xp_pump_events_at_yield();
    xp_set_quit_handler(nullptr);
    EXPECT_EQ(quit_codes, std::vector<int>{5});
    EXPECT_FALSE(xp_take_quit(code));
}

std::vector<xp_event> app_events;
bool refuse = false;
long app_cb(const xp_event& ev) {
    app_events.push_back(ev);
    // The application refuses from inside its callback, while the request is being handled;
    // returning 0 alone lets the quit go ahead.
    if (ev.kind == xp_e_quit && refuse) xp_app_allow_quit(false);
    return 0;
}

TEST(ToolkitWindow, QuitRequestAsksTheApplication) {
    xp_app_desc d;
    d.task_title = "task";
    xp_app_create(1, nullptr, 0, app_cb, d);
    app_events.clear();
    refuse = true;
    xp_test_quit_request(true);
    pump_until([] { return !app_events.empty(); });
    ASSERT_EQ(app_events.size(), 1u);
    EXPECT_EQ(app_events[0].kind, xp_e_quit);
    EXPECT_TRUE(app_events[0].query);
    EXPECT_FALSE(xp_test_quit_allowed());
    refuse = false;
    xp_test_quit_request(false);
    pump_until([] { return app_events.size() > 1; });
    ASSERT_EQ(app_events.size(), 2u);
    EXPECT_FALSE(app_events[1].query);
    EXPECT_TRUE(xp_test_quit_allowed());
    xp_task_set_title("other");
    EXPECT_EQ(xp_task_get_title(), "other");

    // The reset between runs drops the callback: a later run's request
    // never reaches this one (which would refuse it now).
    refuse = true;
    xp_reset();
    xp_test_quit_request(true);
    for (int i = 0; i < 3; ++i) xp_pump_events();
    EXPECT_EQ(app_events.size(), 2u);
    EXPECT_TRUE(xp_test_quit_allowed());
    refuse = false;
}

int post_dispatch_calls = 0;
void count_dispatch() { ++post_dispatch_calls; }

TEST(ToolkitWindow, PostDispatchHookRunsAfterPumps) {
    post_dispatch_calls = 0;
    xp_set_post_dispatch_hook(count_dispatch);
    xp_pump_events();
    // A wait of no length counts as a pump too. The hook runs once for each of the two calls, even
    // if no event was delivered.
    xp_wait_events(0);
    xp_set_post_dispatch_hook(nullptr);
    EXPECT_EQ(post_dispatch_calls, 2);
}

TEST(ToolkitWindow, ScreenshotIsAPngOfTheClientArea) {
    window w;
    xp_dwin_clear(w.id, 0x336699);
    temp_dir dir;
    ASSERT_TRUE(xp_save_png(w.id, dir / "shot.png"));
    auto b = read_bytes(dir / "shot.png");
    // A PNG starts with 8 signature bytes, of which bytes 1 to 3 spell PNG. The length and type of
    // the first chunk take 8 more, so the width stands at 16 and the height at 20, and reading
    // both takes 24 bytes.
    ASSERT_GT(b.size(), 24u);
    EXPECT_EQ(std::string(b.begin() + 1, b.begin() + 4), "PNG");
    // PNG numbers have their highest byte first: 0, 0, 0, 200 is 200. Each byte is widened before
    // the shift so that a high one cannot run into the sign bit of an int.
    auto be32 = [&](size_t at) { return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3]; };
    EXPECT_EQ(be32(16), 200u);
    EXPECT_EQ(be32(20), 150u);
    EXPECT_FALSE(xp_save_png(xp_no_id, dir / "none.png"));
}

TEST(ToolkitWindow, FocusVisibilityAndIconic) {
    window a;
    xp_vobj_set_visible(a.id, true);
    xp_scr_set_focus_vobj(a.id);
    pump_until([&] { return xp_scr_get_focus_vobj() == a.id; });
    EXPECT_EQ(xp_scr_get_focus_vobj(), a.id);
    xp_vobj_raise(a.id);
    xp_win_set_cursor(a.id, 1);
    // With the close box off, a close request must not reach the callback at all; with it on, it
    // arrives as xp_e_close.
    xp_win_set_close_box(a.id, false);
    events.clear();
    xp_test_close(a.id);
    for (int i = 0; i < 5; ++i) xp_wait_events(2);
    for (auto& e : events) EXPECT_NE(e.kind, xp_e_close) << "the close box is off";
    xp_win_set_close_box(a.id, true);
    xp_vobj_move(a.id, {50, 60, 150, 160});
    EXPECT_EQ(xp_vobj_get_outer_rect(a.id), (xp_rect{50, 60, 150, 160}));
    EXPECT_EQ(xp_vobj_get_client_rect(a.id), (xp_rect{0, 0, 100, 100}));
    // A shown window resized as a user would: its size event and new size.
    clear_events();
    xp_test_resize(a.id, 120, 70);
    ASSERT_TRUE(pump_until([] {
        for (auto& e : events)
            if (e.kind == xp_e_size) return true;
        return false;
    }));
    EXPECT_EQ(xp_vobj_get_client_rect(a.id), (xp_rect{0, 0, 120, 70}));
    xp_id pal = xp_palet_create(xp_pal_16);
    xp_vobj_set_palet(a.id, pal);
    EXPECT_EQ(xp_vobj_get_palet(a.id), pal);
    xp_palet_destroy(pal);
    xp_vobj_set_visible(a.id, false);
    EXPECT_FALSE(xp_vobj_is_visible(a.id));
}

}  // namespace

namespace {

TEST(ToolkitWindow, ResetReleasesEverythingWithoutEvents) {
    // The ids are kept bare here because xp_reset, not a destructor, is to release them. The lines
    // below therefore clear the lists and the hook by hand.
    xp_win_desc d = window::desc();
    clear_events();
    on_event = nullptr;
    const xp_id w = xp_win_create_def(d);
    d.kind = xp_wk_plain;
    d.parent = w;
    const xp_id child = xp_win_create_def(d);
    const xp_id p = xp_pmap_create(3, 3);
    const xp_id f = xp_font_create();
    xp_timer_create(w, 1);
    xp_caret_show(w, 0, 0, 1, 5);
    xp_post_quit(4);
    // Forgets the creation events, so that anything recorded later can only come from the reset or
    // from something that survived it.
    clear_events();
    xp_reset();
    EXPECT_FALSE(xp_win_valid(w));
    EXPECT_FALSE(xp_win_valid(child));
    EXPECT_FALSE(xp_pmap_valid(p));
    EXPECT_EQ(xp_font_get_size(f), 0);
    int code;
    EXPECT_FALSE(xp_take_quit(code));
    // Time for the 1 ms timer to fire, had it outlived the reset.
    for (int i = 0; i < 5; ++i) xp_wait_events(2);
    EXPECT_TRUE(events.empty());
    // Ids are not given out again.
    const xp_id q = xp_pmap_create(1, 1);
    EXPECT_NE(q, p);
    EXPECT_GT(q, p);
    xp_pmap_destroy(q);
}

}  // namespace

namespace {

// A window that traps the pointer while the button is held gets the last
// mouse move again every 200 ms (a control being dragged keeps going).
TEST(ToolkitWindow, TrappedPointerRepeatsTheLastMove) {
    window w;
    w.settle();
    xp_win_trap_pointer(w.id);
    // No move is injected: the place of the button press counts as the last position, and the
    // repeats must report 30, 40.
    xp_test_mouse(w.id, xp_e_mouse_down, 30, 40);
    auto count_moves = [] {
        int n = 0;
        for (auto& e : events) n += e.kind == xp_e_mouse_move;
        return n;
    };
    // The limit is 250 waits of 20 ms, five seconds, though two repeats need only about 400 ms; a
    // loaded machine gets room, and the loop ends as soon as both are there.
    for (int i = 0; i < 250 && count_moves() < 2; ++i) xp_wait_events(20);
    int moves = 0;
    for (auto& e : events)
        if (e.kind == xp_e_mouse_move) {
            ++moves;
            EXPECT_EQ(e.x, 30);
            EXPECT_EQ(e.y, 40);
        }
    EXPECT_GE(moves, 2);
    // Released: no more repeats.
    xp_test_mouse(w.id, xp_e_mouse_up, 30, 40);
    xp_win_trap_pointer(xp_no_id);
    xp_pump_events();
    clear_events();
    // Up to 25 * 20 = 500 ms, long enough for two repeats at 200 ms if the trap were still on.
    for (int i = 0; i < 25; ++i) xp_wait_events(20);
    EXPECT_TRUE(events.empty());
}

}  // namespace
