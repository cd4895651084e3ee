// Native controls through the toolkit layer alone: what the widgets draw
// and how they move when the user acts on them, read back as pixels and
// positions.
#include <gtest/gtest.h>

#include <algorithm>

#include "window/toolkit/xp.h"
#include "window/toolkit/xp_controls.h"
#include "window/toolkit/xp_wait.h"

namespace {

long ignore(int32_t, const xp_event&) { return 0; }

struct shown_window {
    xp_id id;
    shown_window() {
        xp_win_desc d;
        d.rect = {40, 80, 440, 330};
        d.title = "controls";
        d.callback = ignore;
        d.hidden = false;
        id = xp_win_create_def(d);
        xp_pump_events();
    }
    ~shown_window() {
        xp_vobj_destroy(id);
        xp_pump_events();
    }
};

bool dark(xp_color c) { return (c & 0xFF) < 110 && ((c >> 8) & 0xFF) < 110 && ((c >> 16) & 0xFF) < 110; }

// The columns, inside r (its edges left out), where the widgets painted
// over the window show dark pixels in the middle rows: the text's extent.
std::pair<int, int> dark_columns(xp_id win, const xp_rect& r) {
    const xp_rect client = xp_vobj_get_client_rect(win);
    const xp_id shot = xp_pmap_create(client.width(), client.height());
    xp_ctl_paint_over(win, shot);
    int lo = r.right, hi = r.left - 1;
    const int mid = (r.top + r.bottom) / 2;
    for (int y = mid - 4; y <= mid + 4; y++)
        for (int x = r.left + 4; x < r.right - 4; x++) {
            xp_color c = 0;
            if (xp_dwin_get_pixel(shot, x, y, c) && dark(c)) {
                lo = std::min(lo, x);
                hi = std::max(hi, x);
            }
        }
    xp_vobj_destroy(shot);
    return {lo, hi};
}

TEST(ToolkitControls, PushButtonTextSitsWhereItsJustificationPutsIt) {
    shown_window w;
    ASSERT_NE(w.id, xp_no_id);
    struct row { int justify; const char* where; };
    for (row c : {row{xp_just_left, "left"}, row{xp_just_centre, "centre"}, row{xp_just_right, "right"}}) {
        xp_ctl_desc d;
        d.type = xp_ctl_push_button;
        d.rect = {20, 20, 260, 50};
        d.title = "OK";
        d.justify = c.justify;
        const xp_id b = xp_ctl_create(w.id, d);
        ASSERT_NE(b, xp_no_id);
        xp_pump_events();
        auto [lo, hi] = dark_columns(w.id, d.rect);
        ASSERT_LE(lo, hi) << c.where << ": no text drawn";
        const int left_gap = lo - d.rect.left, right_gap = d.rect.right - 1 - hi;
        if (c.justify == xp_just_left) {
            EXPECT_LT(left_gap, 24) << c.where;
            EXPECT_GT(right_gap, 150) << c.where;
        } else if (c.justify == xp_just_right) {
            EXPECT_LT(right_gap, 24) << c.where;
            EXPECT_GT(left_gap, 150) << c.where;
        } else {
            EXPECT_NEAR(left_gap, right_gap, 4) << c.where;
        }
        xp_ctl_destroy(b);
        xp_pump_events();
    }
}

// Window bars and scroll-bar controls alike: a page moves the thumb by the
// page increment, never by the thumb's size, and a line by the single
// increment; both stop at the ends of the range (end - thumb for the far end).
TEST(ToolkitControls, ScrollBarsPageByThePageIncrement) {
    xp_win_desc wd;
    wd.rect = {40, 80, 440, 330};
    wd.callback = ignore;
    wd.vscroll = true;
    wd.hidden = false;
    const xp_id win = xp_win_create_def(wd);
    ASSERT_NE(win, xp_no_id);
    xp_ctl_desc cd;
    cd.type = xp_ctl_hscroll;
    cd.rect = {10, 10, 210, 26};
    const xp_id bar = xp_ctl_create(win, cd);
    ASSERT_NE(bar, xp_no_id);
    xp_pump_events();

    struct row { int32_t single, page, from; int part; int32_t to; };
    const row rows[] = {
        {1, 7, 40, xp_sc_page_down, 47},
        {1, 7, 40, xp_sc_page_up, 33},
        {1, 7, 68, xp_sc_page_down, 70},   // the thumb (30) ends at the range's end
        {1, 7, 3, xp_sc_page_up, 0},
        {1, 0, 40, xp_sc_page_down, 40},   // no page increment: a page does not move
        {1, 45, 10, xp_sc_page_down, 55},  // wider than the thumb
        {3, 7, 40, xp_sc_line_down, 43},
        {3, 7, 1, xp_sc_line_up, 0},
    };
    for (const row& c : rows) {
        xp_win_set_scroll_range(win, 0, 0, 100);
        xp_win_set_scroll_proportion(win, 0, 30);
        xp_win_set_scroll_steps(win, 0, c.single, c.page);
        xp_win_set_scroll_pos(win, 0, c.from);
        xp_ctl_set_scroll(bar, 0, 100, 30, c.single, c.page);
        xp_ctl_set_scroll_pos(bar, c.from);
        xp_test_scroll(win, 0, c.part);
        xp_test_ctl_scroll(bar, c.part);
        for (int i = 0; i < 3; i++) xp_pump_events();
        EXPECT_EQ(xp_win_get_scroll_pos(win, 0), c.to) << "window bar from " << c.from << " part " << c.part;
        EXPECT_EQ(xp_ctl_get_scroll_pos(bar), c.to) << "control from " << c.from << " part " << c.part;
    }
    xp_ctl_destroy(bar);
    xp_vobj_destroy(win);
    xp_pump_events();
}

}  // namespace
