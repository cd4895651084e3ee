// Scrolling a block of a drawable, judged against a plain model of the
// pixels: a run of upward scrolls of one block puts off moving most of its
// rows, and whatever reads, draws or scrolls afterwards must see exactly
// the pixels the moves made at once would have left.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "startup_support.h"
#include "window/toolkit/xp.h"

namespace {

// The pixels as the scrolls and writes leave them, done at once.
struct model {
    int w, h;
    std::vector<xp_color> px;
    model(int w_, int h_) : w(w_), h(h_), px(size_t(w_) * size_t(h_), 0xFFFFFF) {}
    xp_color& at(int x, int y) { return px[size_t(y) * size_t(w) + size_t(x)]; }
    void fill(const xp_rect& r, xp_color c) {
        for (int y = std::max(r.top, 0); y < std::min(r.bottom, h); ++y)
            for (int x = std::max(r.left, 0); x < std::min(r.right, w); ++x) at(x, y) = c;
    }
    void scroll(xp_rect r, int dx, int dy) {
        r = {std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, w), std::min(r.bottom, h)};
        if (r.left >= r.right || r.top >= r.bottom) return;
        if (std::abs(dx) >= r.width() || std::abs(dy) >= r.height()) return;
        const std::vector<xp_color> old = px;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) {
                const int sx = x - dx, sy = y - dy;
                if (sx >= r.left && sx < r.right && sy >= r.top && sy < r.bottom)
                    at(x, y) = old[size_t(sy) * size_t(w) + size_t(sx)];
            }
    }
};

// A small deterministic generator, so a failure repeats.
struct lcg {
    uint32_t s;
    uint32_t next(uint32_t n) {
        s = s * 1664525u + 1013904223u;
        return (s >> 8) % n;
    }
};

void fill(xp_id p, const xp_rect& r, xp_color c) {
    xp_ctools t;
    t.pen_color = t.brush_color = c;
    t.pen_pat = t.brush_pat = xp_pat_solid;
    t.pen_width = 1;
    t.mode = xp_mode_copy;
    xp_dwin_set_draw_ctools(p, t);
    xp_dwin_draw_rect(p, r);
}

void expect_same(xp_id p, model& m, const char* when, int step) {
    const std::vector<xp_color> got = xp_test_pixels(p, {0, 0, m.w, m.h});
    ASSERT_EQ(got.size(), m.px.size());
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i], m.px[i]) << when << " at step " << step << ", pixel (" << i % size_t(m.w)
                                   << ", " << i / size_t(m.w) << ")";
}

struct scroll_case {
    const char* name;
    xp_rect block;
    int lines;          // each scroll moves the block up this many pixels
    int scrolls;        // in the run
    int others;         // 1 in `others` steps does something else than the text pattern
};

// Text output's pattern (scroll, fill the bottom line, a few glyph pixels)
// mixed with reads, writes anywhere, other scrolls and copies from the
// pixmap, on blocks that span the width or not, run past the edges, and
// scroll further than their height in all.
TEST(ToolkitScroll, PutOffScrollsLeaveThePixelsOfImmediateOnes) {
    const scroll_case cases[] = {
        {"full width", {0, 2, 40, 50}, 4, 60, 0},
        {"part of the width", {5, 3, 31, 47}, 5, 40, 0},
        {"past the edges", {-3, -2, 60, 70}, 3, 80, 0},
        {"just three lines high", {2, 10, 30, 19}, 3, 30, 0},
        {"too low to put off", {2, 10, 30, 17}, 3, 20, 0},
        {"with other work", {0, 4, 40, 48}, 4, 200, 3},
        {"with other work, narrow", {7, 0, 20, 50}, 2, 200, 2},
    };
    for (const scroll_case& c : cases) {
        SCOPED_TRACE(c.name);
        const int W = 40, H = 50;
        xp_id p = xp_pmap_create(W, H), q = xp_pmap_create(W, H);
        ASSERT_NE(p, xp_no_id);
        model m(W, H);
        lcg g{uint32_t(c.lines * 977 + c.scrolls)};
        // A picture with a different colour in every pixel.
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const xp_color col = 0x010000u * uint32_t(y) + 0x000100u * uint32_t(x) + 7;
                xp_dwin_set_pixel(p, x, y, col);
                m.at(x, y) = col;
            }
        const int bottom = std::min(c.block.bottom, H);
        for (int step = 0; step < c.scrolls; ++step) {
            xp_dwin_scroll_rect(p, c.block, 0, -c.lines);
            m.scroll(c.block, 0, -c.lines);
            // The new bottom line, as a text row: its box, then some ink.
            const xp_color back = 0x100000u + uint32_t(step), ink = 0x200000u + uint32_t(step);
            const xp_rect line{1, bottom - c.lines - 1, 1 + int(g.next(30)), bottom};
            fill(p, line, back);
            m.fill(line, back);
            for (int i = 0; i < 5; ++i) {
                const int x = int(g.next(W)), y = bottom - 1 - int(g.next(uint32_t(c.lines + 1)));
                if (y < 0) continue;
                xp_dwin_set_pixel(p, x, y, ink);
                m.at(x, y) = ink;
            }
            if (c.others == 0 || g.next(uint32_t(c.others)) != 0) continue;
            switch (g.next(6)) {
            case 0: {  // a pixel read anywhere
                const int x = int(g.next(W)), y = int(g.next(H));
                xp_color got = 0;
                ASSERT_TRUE(xp_dwin_get_pixel(p, x, y, got));
                ASSERT_EQ(got, m.at(x, y)) << "read at step " << step << " (" << x << ", " << y << ")";
                break;
            }
            case 1: {  // a write anywhere
                const int x = int(g.next(W)), y = int(g.next(H));
                xp_dwin_set_pixel(p, x, y, 0xABCDEF);
                m.at(x, y) = 0xABCDEF;
                break;
            }
            case 2: {  // a block written anywhere
                const int x = int(g.next(W)), y = int(g.next(H));
                const xp_rect r{x, y, x + 1 + int(g.next(10)), y + 1 + int(g.next(10))};
                fill(p, r, 0x0F0F0F);
                m.fill(r, 0x0F0F0F);
                break;
            }
            case 3:  // a scroll down, of a block of its own
                xp_dwin_scroll_rect(p, {3, 1, 30, 45}, 0, 2);
                m.scroll({3, 1, 30, 45}, 0, 2);
                break;
            case 4:  // a scroll sideways of the same block
                xp_dwin_scroll_rect(p, c.block, 1, -c.lines);
                m.scroll(c.block, 1, -c.lines);
                break;
            default: {  // a copy of all of it elsewhere
                const xp_rect all{0, 0, W, H};
                xp_dwin_draw_pmap(q, p, all, all, 3);
                expect_same(q, m, "the copy", step);
                break;
            }
            }
        }
        expect_same(p, m, "the end", c.scrolls);
        xp_pmap_destroy(q);
        xp_pmap_destroy(p);
    }
}

}  // namespace
