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

}  // namespace
