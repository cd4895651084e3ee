// Drawing through the toolkit layer, judged by the exact pixels read back:
// the draw modes, lines without their last point, rectangles without their
// right and bottom edges, shapes combined once per pixel, text from the
// Liberation fonts without antialiasing, clipping, copying and the raster
// services.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "startup_support.h"
#include "window/toolkit/xp.h"

namespace {

constexpr xp_color white = 0xFFFFFF, black = 0x000000, red = 0xFF0000, blue = 0x0000FF;

// A pixmap with tools set for a test; freed at the end.
struct pixmap {
    xp_id id;
    pixmap(int w, int h) : id(xp_pmap_create(w, h)) {}
    ~pixmap() { xp_pmap_destroy(id); }
    xp_color at(int x, int y) const {
        xp_color c = 0xDEAD;
        EXPECT_TRUE(xp_dwin_get_pixel(id, x, y, c)) << x << "," << y;
        return c;
    }
    void tools(const xp_ctools& t) { xp_dwin_set_draw_ctools(id, t); }
    // The pixels of one row as a string: '.' white, '#' anything else.
    std::string row(int y, int x0, int x1) const {
        std::string s;
        for (int x = x0; x < x1; ++x) s += at(x, y) == white ? '.' : '#';
        return s;
    }
};

xp_ctools pen(xp_color c, int mode = xp_mode_copy, int width = 1) {
    xp_ctools t;
    t.pen_color = c;
    t.pen_width = width;
    t.brush_pat = xp_pat_hollow;
    t.mode = mode;
    return t;
}

TEST(ToolkitDraw, RasterCombinationsAreTruthTables) {
    const xp_color s = 0xF0F0F0 ^ 0x0F0000, d = 0xCCCCCC ^ 0x003300;
    struct row {
        int rop;
        xp_color want;
    };
    const row rows[] = {
        {0, 0x000000},          {15, 0xFFFFFF},          {3, s},
        {5, d},                 {6, s ^ d},              {7, s | d},
        {1, s & d},             {12, ~s & 0xFFFFFF},     {10, ~d & 0xFFFFFF},
        {9, ~(s ^ d) & 0xFFFFFF}, {4, ~s & d & 0xFFFFFF}, {14, ~(s & d) & 0xFFFFFF},
    };
    for (const row& r : rows) EXPECT_EQ(xp_rop(r.rop, s, d), r.want) << "rop " << r.rop;
    // The draw modes are eight of them.
    const int modes[8] = {3, 1, 6, 15, 12, 4, 9, 0};
    for (int m = 0; m < 8; ++m) EXPECT_EQ(xp_mode_rop(m), modes[m]) << "mode " << m;
}

// Each draw mode on known source and destination pixels, drawn as a line
// so that the pen path takes the mode.
TEST(ToolkitDraw, EightDrawModesAreExactOnPixels) {
    const xp_color srcs[] = {0x123456, 0xFF00FF, 0x000000, 0xFFFFFF};
    const xp_color dsts[] = {0xABCDEF, 0x0F0F0F, 0xFFFFFF, 0x000000};
    for (int mode = 0; mode < 8; ++mode) {
        for (xp_color s : srcs) {
            for (xp_color d : dsts) {
                pixmap p(4, 1);
                xp_dwin_clear(p.id, d);
                p.tools(pen(s, mode));
                xp_dwin_draw_set_pos(p.id, 0, 0);
                xp_dwin_draw_line(p.id, 3, 0);
                xp_color want = 0;
                switch (mode) {
                case 0: want = s; break;
                case 1: want = s & d; break;
                case 2: want = s ^ d; break;
                case 3: want = 0xFFFFFF; break;
                case 4: want = ~s; break;
                case 5: want = ~s & d; break;
                case 6: want = ~(s ^ d); break;
                case 7: want = 0; break;
                }
                want &= 0xFFFFFF;
                SCOPED_TRACE(testing::Message() << "mode " << mode << " s " << std::hex << s << " d " << d);
                EXPECT_EQ(p.at(0, 0), want);
                EXPECT_EQ(p.at(2, 0), want);
                EXPECT_EQ(p.at(3, 0), d) << "the last point is left out";
            }
        }
    }
}

// Rows of a bitmap are written several pixels a step where the processor
// allows it: every width (the step's multiples and the pixels left over),
// both row orders, a clip that cuts into the rows, copy and XOR, each pixel
// the bytes say; the bytes are exactly the rows' (a read past them is the
// sanitizer build's to see).
TEST(ToolkitDraw, BitmapRowsOfEveryWidthArriveExactly) {
    for (int w = 1; w <= 21; ++w) {
        const int h = 3;
        const size_t stride = xp_bits_stride(w);
        std::vector<uint8_t> bytes(stride * h);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 37 + w);
        auto want = [&](int x, int y, bool top_down) {
            const uint8_t* q = bytes.data() + size_t(top_down ? y : h - 1 - y) * stride + size_t(x) * 3;
            return xp_color(q[2]) << 16 | xp_color(q[1]) << 8 | q[0];
        };
        for (bool top_down : {false, true}) {
            for (int rop : {3, 6}) {
                pixmap p(32, 8);
                xp_rect clip{0, 0, 32, 8};
                if (w > 6) clip = {3, 0, 2 + w, 8};  // cuts a column off each side
                xp_dwin_set_clip(p.id, &clip);
                const xp_bits b{w, h, top_down, bytes.data(), bytes.size()};
                ASSERT_TRUE(xp_dwin_write_bits(p.id, 1, 2, b, rop));
                xp_dwin_set_clip(p.id, nullptr);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        const bool in = 1 + x >= clip.left && 1 + x < clip.right;
                        const xp_color c = want(x, y, top_down);
                        const xp_color expect = !in ? white : rop == 3 ? c : (c ^ white);
                        ASSERT_EQ(p.at(1 + x, 2 + y), expect)
                            << "width " << w << " x " << x << " y " << y << " rop " << rop << " top-down " << top_down;
                    }
                EXPECT_EQ(p.at(1 + w, 2), white) << "width " << w;
            }
        }
    }
}

TEST(ToolkitDraw, LinesLeaveOutTheirLastPoint) {
    pixmap p(16, 8);
    p.tools(pen(black));
    xp_dwin_draw_set_pos(p.id, 0, 1);
    xp_dwin_draw_line(p.id, 10, 1);
    EXPECT_EQ(p.row(1, 0, 12), "##########..");
    // Backwards: from 10 to 0 covers 10 down to 1.
    xp_dwin_draw_set_pos(p.id, 10, 3);
    xp_dwin_draw_line(p.id, 0, 3);
    EXPECT_EQ(p.row(3, 0, 12), ".##########.");
    // The pen position moves to the end: a second segment continues there.
    xp_dwin_draw_line(p.id, 0, 6);
    EXPECT_EQ(p.at(0, 3), black);
    EXPECT_EQ(p.at(0, 5), black);
    EXPECT_EQ(p.at(0, 6), white);
    // A line from a point to itself draws nothing.
    xp_dwin_draw_set_pos(p.id, 14, 7);
    xp_dwin_draw_line(p.id, 14, 7);
    EXPECT_EQ(p.at(14, 7), white);
    // A diagonal: one pixel per step.
    pixmap q(5, 5);
    q.tools(pen(black));
    xp_dwin_draw_set_pos(q.id, 0, 0);
    xp_dwin_draw_line(q.id, 4, 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(q.at(i, i), black) << i;
    EXPECT_EQ(q.at(4, 4), white);
    EXPECT_EQ(q.at(1, 0), white);
}

// A line crossing the clip has, inside it, the pixels of the same line
// drawn whole (the clipped walk and the fast one agree).
TEST(ToolkitDraw, ClippedLinesKeepTheirPixels) {
    const int ends[][4] = {{0, 0, 37, 23}, {36, 2, 1, 29}, {5, 30, 31, 1}, {2, 3, 39, 4}, {20, 0, 21, 31}};
    const xp_rect c{7, 5, 30, 26};
    for (auto& e : ends) {
        pixmap whole(40, 32), part(40, 32);
        whole.tools(pen(black));
        part.tools(pen(black));
        xp_dwin_set_clip(part.id, &c);
        for (xp_id id : {whole.id, part.id}) {
            xp_dwin_draw_set_pos(id, e[0], e[1]);
            xp_dwin_draw_line(id, e[2], e[3]);
        }
        xp_dwin_set_clip(part.id, nullptr);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 40; ++x) {
                const bool in = x >= c.left && x < c.right && y >= c.top && y < c.bottom;
                EXPECT_EQ(part.at(x, y), in ? whole.at(x, y) : white) << x << "," << y;
            }
    }
}

TEST(ToolkitDraw, PolylineAndStyledAndHollowPens) {
    pixmap p(12, 6);
    p.tools(pen(black));
    const int32_t pts[] = {1, 1, 5, 1, 5, 4};
    xp_dwin_draw_polyline(p.id, pts, 3);
    EXPECT_EQ(p.row(1, 0, 7), ".#####.");
    EXPECT_EQ(p.at(5, 3), black);
    EXPECT_EQ(p.at(5, 4), white) << "the polyline's last point is left out";
    // Fewer than two points draw nothing.
    xp_dwin_draw_polyline(p.id, pts + 4, 1);
    // Dotted: three on, three off.
    xp_ctools t = pen(black);
    t.pen_style = xp_style_dot;
    p.tools(t);
    xp_dwin_draw_set_pos(p.id, 0, 5);
    xp_dwin_draw_line(p.id, 12, 5);
    EXPECT_EQ(p.row(5, 0, 12), "###...###...");
    // A hollow pen draws no line.
    t = pen(black);
    t.pen_pat = xp_pat_hollow;
    p.tools(t);
    xp_dwin_draw_set_pos(p.id, 0, 0);
    xp_dwin_draw_line(p.id, 12, 0);
    EXPECT_EQ(p.row(0, 0, 12), "............");
}

TEST(ToolkitDraw, RectanglesExcludeRightAndBottom) {
    pixmap p(10, 8);
    xp_ctools t = pen(black);
    t.brush_pat = xp_pat_solid;
    t.brush_color = red;
    p.tools(t);
    xp_dwin_draw_rect(p.id, {2, 1, 7, 6});
    EXPECT_EQ(p.at(2, 1), black);
    EXPECT_EQ(p.at(6, 5), black);
    EXPECT_EQ(p.at(3, 2), red);
    EXPECT_EQ(p.at(5, 4), red);
    EXPECT_EQ(p.at(7, 3), white);
    EXPECT_EQ(p.at(4, 6), white);
    EXPECT_EQ(p.at(1, 1), white);
    // Hollow pen: the brush fills the whole rectangle, edges excluded.
    pixmap q(6, 6);
    t.pen_pat = xp_pat_hollow;
    q.tools(t);
    xp_dwin_draw_rect(q.id, {1, 1, 4, 3});
    EXPECT_EQ(q.row(1, 0, 6), ".###..");
    EXPECT_EQ(q.row(2, 0, 6), ".###..");
    EXPECT_EQ(q.row(3, 0, 6), "......");
    // Corners given the other way round draw the same rectangle.
    pixmap r(6, 6);
    r.tools(t);
    xp_dwin_draw_rect(r.id, {4, 3, 1, 1});
    EXPECT_EQ(r.row(1, 0, 6), ".###..");
    EXPECT_EQ(r.row(3, 0, 6), "......");
}

TEST(ToolkitDraw, HatchBrushesLeaveTheirGapsAlone) {
    pixmap p(16, 16);
    xp_dwin_clear(p.id, blue);
    xp_ctools t = pen(black);
    t.pen_pat = xp_pat_hollow;
    t.brush_pat = xp_pat_horz;
    t.brush_color = red;
    p.tools(t);
    xp_dwin_draw_rect(p.id, {0, 0, 16, 16});
    for (int y = 0; y < 16; ++y) EXPECT_EQ(p.at(3, y), y % 8 == 0 ? red : blue) << y;
    // With opaque text the gaps take the back colour.
    t.opaque_text = true;
    t.back_color = white;
    t.brush_pat = xp_pat_vert;
    p.tools(t);
    xp_dwin_draw_rect(p.id, {0, 0, 16, 16});
    for (int x = 0; x < 16; ++x) EXPECT_EQ(p.at(x, 5), x % 8 == 0 ? red : white) << x;
}

// In XOR mode every pixel of a shape is combined once, so drawing it twice
// gives back what was there.
TEST(ToolkitDraw, XorTwiceRestoresEveryShape) {
    pixmap p(40, 40);
    xp_ctools t = pen(0x00FF00);
    xp_dwin_clear(p.id, 0x808080);
    xp_dwin_set_pixel(p.id, 20, 20, 0x123456);
    const auto before = xp_test_pixels(p.id, {0, 0, 40, 40});
    t.mode = xp_mode_xor;
    t.brush_pat = xp_pat_solid;
    t.brush_color = 0x0000FF;
    const int32_t tri[] = {2, 2, 30, 5, 10, 35};
    for (int width : {1, 3}) {
        t.pen_width = width;
        p.tools(t);
        for (int pass = 0; pass < 2; ++pass) {
            xp_dwin_draw_rect(p.id, {3, 4, 25, 30});
            xp_dwin_draw_oval(p.id, {5, 5, 36, 28});
            xp_dwin_draw_polygon(p.id, tri, 3);
            xp_dwin_draw_polyline(p.id, tri, 3);
            xp_dwin_draw_set_pos(p.id, 0, 39);
            xp_dwin_draw_line(p.id, 39, 0);
            xp_dwin_set_pixel(p.id, 20, 20, 0xFFFFFF);
            if (pass == 0) {
                EXPECT_NE(xp_test_pixels(p.id, {0, 0, 40, 40}), before);
            }
        }
        EXPECT_EQ(xp_test_pixels(p.id, {0, 0, 40, 40}), before) << "pen width " << width;
    }
}

TEST(ToolkitDraw, OvalStaysInsideItsBox) {
    pixmap p(20, 12);
    xp_ctools t = pen(black);
    t.brush_pat = xp_pat_solid;
    t.brush_color = red;
    p.tools(t);
    xp_dwin_draw_oval(p.id, {2, 2, 18, 10});
    EXPECT_EQ(p.at(10, 6), red);
    EXPECT_EQ(p.at(2, 2), white);
    EXPECT_EQ(p.at(17, 9), white);
    std::set<xp_color> seen;
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 20; ++x) {
            xp_color c = p.at(x, y);
            seen.insert(c);
            if (x < 2 || x >= 18 || y < 2 || y >= 10) {
                EXPECT_EQ(c, white) << x << "," << y;
            }
        }
    EXPECT_EQ(seen, (std::set<xp_color>{white, black, red})) << "no antialiasing";
    EXPECT_EQ(p.at(2, 6), black);
    EXPECT_EQ(p.at(17, 6), black);
}

TEST(ToolkitDraw, ClipLimitsDrawingAndReading) {
    pixmap p(10, 10);
    const xp_rect c{2, 2, 5, 5};
    xp_dwin_set_clip(p.id, &c);
    EXPECT_EQ(xp_dwin_get_clip(p.id), c);
    xp_dwin_clear(p.id, black);
    xp_color v;
    EXPECT_FALSE(xp_dwin_get_pixel(p.id, 1, 1, v)) << "outside the clip";
    EXPECT_FALSE(xp_dwin_get_pixel(p.id, 5, 5, v));
    xp_dwin_set_clip(p.id, nullptr);
    EXPECT_EQ(xp_dwin_get_clip(p.id), (xp_rect{0, 0, 10, 10}));
    EXPECT_EQ(p.row(1, 0, 10), "..........");
    EXPECT_EQ(p.row(2, 0, 10), "..###.....");
    EXPECT_EQ(p.row(4, 0, 10), "..###.....");
    EXPECT_EQ(p.row(5, 0, 10), "..........");
    // Coordinates far outside are clipped, not walked.
    p.tools(pen(red));
    xp_dwin_draw_set_pos(p.id, -2000000000, 7);
    xp_dwin_draw_line(p.id, 2000000000, 7);
    EXPECT_EQ(p.at(0, 7), red);
    EXPECT_EQ(p.at(9, 7), red);
    xp_dwin_draw_rect(p.id, {-2000000000, -2000000000, 2000000000, 1});
    EXPECT_EQ(p.at(5, 0), red);
    EXPECT_FALSE(xp_dwin_get_pixel(p.id, -1, 0, v));
    EXPECT_FALSE(xp_dwin_get_pixel(p.id, 10, 0, v));
}

TEST(ToolkitDraw, FloodFillTakesTheConnectedAreaOfOneColour) {
    pixmap p(12, 12);
    p.tools(pen(black));
    xp_dwin_draw_rect(p.id, {2, 2, 9, 9});   // outline only (hollow brush)
    EXPECT_TRUE(xp_dwin_flood_fill(p.id, 5, 5, red));
    EXPECT_EQ(p.at(3, 3), red);
    EXPECT_EQ(p.at(7, 7), red);
    EXPECT_EQ(p.at(2, 2), black);
    EXPECT_EQ(p.at(0, 0), white);
    EXPECT_EQ(p.at(10, 10), white);
    // The clip bounds it.
    const xp_rect c{0, 0, 6, 12};
    xp_dwin_set_clip(p.id, &c);
    EXPECT_TRUE(xp_dwin_flood_fill(p.id, 0, 0, blue));
    xp_dwin_set_clip(p.id, nullptr);
    EXPECT_EQ(p.at(5, 0), blue);
    EXPECT_EQ(p.at(6, 0), white);
    EXPECT_EQ(p.at(3, 3), red);
    EXPECT_FALSE(xp_dwin_flood_fill(p.id, 20, 20, blue)) << "a start outside the drawable";
}

TEST(ToolkitDraw, TextMetricsAndExactGlyphPixels) {
    xp_id f = xp_font_create();
    xp_font_set_family(f, "Courier New");
    xp_font_set_size(f, 10);
    EXPECT_EQ(xp_font_get_family(f), "Courier New");
    pixmap p(200, 40);
    xp_dwin_set_font(p.id, f);
    xp_font_map(f, p.id);
    const xp_font_metrics m = xp_dwin_get_font_metrics(p.id);
    EXPECT_GT(m.ascent, 8);
    EXPECT_GT(m.descent, 1);
    EXPECT_GE(m.leading, 0);
    EXPECT_LE(m.ascent + m.descent, 20) << "size 10 is 13 pixels";
    // A monospaced face: five W are five times one.
    const int w = xp_dwin_get_text_width(p.id, "W");
    EXPECT_GT(w, 4);
    EXPECT_EQ(xp_dwin_get_text_width(p.id, "WWWWW"), 5 * w);
    EXPECT_EQ(xp_dwin_get_text_width(p.id, "iiiii"), 5 * w);
    // A proportional face differs.
    xp_id g = xp_font_create();
    xp_font_set_family(g, "Arial");
    xp_dwin_set_font(p.id, g);
    EXPECT_LT(xp_dwin_get_text_width(p.id, "iiiii"), xp_dwin_get_text_width(p.id, "WWWWW"));
    xp_dwin_set_font(p.id, f);

    // Opaque text: the box from x to x + width, ascent above and descent
    // below the baseline, only in the text and back colours.
    xp_ctools t;
    t.fore_color = red;
    t.back_color = blue;
    t.opaque_text = true;
    p.tools(t);
    const int x = 10, base = 20;
    xp_dwin_draw_text(p.id, x, base, "Hag");
    const int tw = xp_dwin_get_text_width(p.id, "Hag");
    int reds = 0;
    for (int y = 0; y < 40; ++y)
        for (int xx = 0; xx < 200; ++xx) {
            const xp_color c = p.at(xx, y);
            const bool in_box = xx >= x && xx < x + tw && y >= base - m.ascent && y < base + m.descent;
            if (!in_box) {
                EXPECT_EQ(c, white) << xx << "," << y;
            } else {
                EXPECT_TRUE(c == red || c == blue) << std::hex << c;
                reds += c == red;
            }
        }
    EXPECT_GT(reds, 10);
    // The baseline: "H" stands on it, "g" goes below it.
    bool below = false, on = false;
    for (int xx = x; xx < x + tw; ++xx) {
        on |= p.at(xx, base - 1) == red;
        below |= p.at(xx, base + 1) == red;
    }
    EXPECT_TRUE(on);
    EXPECT_TRUE(below);
    xp_dwin_set_font(p.id, xp_no_id);
    xp_font_destroy(f);
    xp_font_destroy(g);
    // A freed font reads as nothing, and a drawable falls back to the default.
    EXPECT_EQ(xp_font_get_size(f), 0);
}

// A font's advances are looked up per character when first needed: the
// order in which texts meet a font changes neither widths nor pixels.
TEST(ToolkitDraw, AdvancesLookedUpOnFirstUseAgreeWhateverTheOrder) {
    std::string all;
    for (int c = 1; c < 256; ++c) all += char(c);
    for (const char* family : {"Arial", "Courier New", "Times New Roman"}) {
        // Two fonts alike: one meets the text first in drawing, the other
        // has measured all 255 characters one by one before.
        xp_id fresh = xp_font_create(), measured = xp_font_create();
        for (xp_id f : {fresh, measured}) {
            xp_font_set_family(f, family);
            xp_font_set_size(f, 12);
        }
        pixmap a(300, 30), b(300, 30);
        xp_dwin_set_font(a.id, fresh);
        xp_dwin_set_font(b.id, measured);
        xp_ctools t;   // opaque: the text's box is its measured width
        t.fore_color = black;
        t.back_color = blue;
        t.opaque_text = true;
        a.tools(t);
        b.tools(t);
        long long sum = 0;
        for (int c = 1; c < 256; ++c) sum += xp_dwin_get_text_width(b.id, std::string(1, char(c)));
        EXPECT_EQ(xp_dwin_get_text_width(b.id, all), sum) << family;
        const std::string text = "Wavy jigs, Qt \xE9t\xE9 AV";
        xp_dwin_draw_text(a.id, 3, 20, text);
        xp_dwin_draw_text(b.id, 3, 20, text);
        EXPECT_EQ(xp_test_pixels(a.id, {0, 0, 300, 30}), xp_test_pixels(b.id, {0, 0, 300, 30})) << family;
        EXPECT_EQ(xp_dwin_get_text_width(a.id, all), sum) << family << ": after drawing";
        xp_dwin_set_font(a.id, xp_no_id);
        xp_dwin_set_font(b.id, xp_no_id);
        xp_font_destroy(fresh);
        xp_font_destroy(measured);
    }
}

TEST(ToolkitDraw, TransparentTextLeavesTheBackgroundAndLongTextIsCut) {
    pixmap p(50, 20);
    xp_dwin_clear(p.id, blue);
    xp_ctools t;
    t.fore_color = black;
    p.tools(t);
    xp_dwin_draw_text(p.id, 2, 14, "Ab");
    int blacks = 0, blues = 0;
    for (xp_color c : xp_test_pixels(p.id, {0, 0, 50, 20})) {
        blacks += c == black;
        blues += c == blue;
    }
    EXPECT_GT(blacks, 5);
    EXPECT_EQ(blacks + blues, 50 * 20);
    // A megabyte in one call: the part that could show is drawn.
    std::string big(1 << 20, 'x');
    xp_dwin_draw_text(p.id, 0, 14, big);
    EXPECT_EQ(xp_dwin_get_text_width(p.id, std::string(10, 'x')), 10 * xp_dwin_get_text_width(p.id, "x"));
}

TEST(ToolkitDraw, BitmapsReadWriteAndStretch) {
    pixmap p(3, 2);
    xp_dwin_set_pixel(p.id, 0, 0, 0x010203);
    xp_dwin_set_pixel(p.id, 2, 1, 0xA0B0C0);
    const auto bits = xp_dwin_read_bits(p.id, {0, 0, 3, 2});
    ASSERT_EQ(bits.size(), 2 * xp_bits_stride(3));
    EXPECT_EQ(xp_bits_stride(3), 12u);
    // Bottom-up, blue-green-red: the top row is the second.
    EXPECT_EQ(bits[12 + 0], 0x03);
    EXPECT_EQ(bits[12 + 1], 0x02);
    EXPECT_EQ(bits[12 + 2], 0x01);
    EXPECT_EQ(bits[6], 0xC0);
    EXPECT_EQ(bits[8], 0xA0);
    EXPECT_EQ(bits[9], 0) << "row padding";

    pixmap q(8, 8);
    xp_bits b{3, 2, false, bits.data(), bits.size()};
    ASSERT_TRUE(xp_dwin_write_bits(q.id, 4, 5, b, 3));
    EXPECT_EQ(q.at(4, 5), 0x010203u);
    EXPECT_EQ(q.at(6, 6), 0xA0B0C0u);
    EXPECT_EQ(q.at(5, 5), white);
    // XOR twice gives back the pixels.
    ASSERT_TRUE(xp_dwin_write_bits(q.id, 4, 5, b, 6));
    EXPECT_EQ(q.at(4, 5), 0u);
    ASSERT_TRUE(xp_dwin_write_bits(q.id, 4, 5, b, 6));
    EXPECT_EQ(q.at(4, 5), 0x010203u);
    // Top-down rows.
    xp_bits td = b;
    td.top_down = true;
    ASSERT_TRUE(xp_dwin_write_bits(q.id, 0, 0, td, 3));
    EXPECT_EQ(q.at(2, 0), 0xA0B0C0u);
    // Sizes that the bytes do not cover draw nothing.
    xp_bits bad = b;
    bad.size = bits.size() - 1;
    EXPECT_FALSE(xp_dwin_write_bits(q.id, 0, 0, bad, 3));
    bad = b;
    bad.height = 1 << 20;
    EXPECT_FALSE(xp_dwin_write_bits(q.id, 0, 0, bad, 3));
    bad = b;
    bad.width = -3;
    EXPECT_FALSE(xp_dwin_write_bits(q.id, 0, 0, bad, 3));

    // Stretched twice as large: each pixel becomes a 2 x 2 block.
    pixmap s(6, 4);
    ASSERT_TRUE(xp_dwin_stretch_bits(s.id, {0, 0, 6, 4}, b, {0, 0, 3, 2}, 3));
    EXPECT_EQ(s.at(0, 0), 0x010203u);
    EXPECT_EQ(s.at(1, 1), 0x010203u);
    EXPECT_EQ(s.at(2, 0), white);
    EXPECT_EQ(s.at(4, 2), 0xA0B0C0u);
    EXPECT_EQ(s.at(5, 3), 0xA0B0C0u);
}

TEST(ToolkitDraw, PixmapCopiesAndFreedIds) {
    pixmap a(4, 4), b(8, 8);
    xp_dwin_clear(a.id, red);
    xp_dwin_set_pixel(a.id, 0, 0, blue);
    xp_dwin_draw_pmap(b.id, a.id, {2, 2, 6, 6}, {0, 0, 4, 4});
    EXPECT_EQ(b.at(2, 2), blue);
    EXPECT_EQ(b.at(5, 5), red);
    EXPECT_EQ(b.at(6, 6), white);
    // Scaled to half: every other pixel.
    xp_dwin_draw_pmap(b.id, a.id, {0, 6, 2, 8}, {0, 0, 4, 4});
    EXPECT_EQ(b.at(0, 6), blue);
    EXPECT_EQ(b.at(1, 7), red);
    // Onto itself, overlapping: the source is read before it is written.
    pixmap c(4, 1);
    for (int x = 0; x < 4; ++x) xp_dwin_set_pixel(c.id, x, 0, xp_color(x + 1));
    xp_dwin_draw_pmap(c.id, c.id, {1, 0, 4, 1}, {0, 0, 3, 1});
    EXPECT_EQ(xp_test_pixels(c.id, {0, 0, 4, 1}), (std::vector<xp_color>{1, 1, 2, 3}));

    xp_id gone = xp_pmap_create(2, 2);
    EXPECT_TRUE(xp_pmap_valid(gone));
    xp_pmap_destroy(gone);
    EXPECT_FALSE(xp_pmap_valid(gone));
    xp_color v;
    EXPECT_FALSE(xp_dwin_get_pixel(gone, 0, 0, v));
    xp_dwin_draw_rect(gone, {0, 0, 2, 2});
    xp_dwin_draw_pmap(b.id, gone, {0, 0, 2, 2}, {0, 0, 2, 2});
    EXPECT_TRUE(xp_dwin_read_bits(gone, {0, 0, 1, 1}).empty());
    EXPECT_EQ(xp_pmap_create(0, 5), xp_no_id);
    EXPECT_EQ(xp_pmap_create(5, 1 << 20), xp_no_id);
}

TEST(ToolkitDraw, ToolsReadBackWholeAndClamped) {
    pixmap p(2, 2);
    xp_ctools t;
    t.pen_width = 3;
    t.pen_style = xp_style_dash;
    t.pen_color = 0xFF123456;
    t.brush_pat = xp_pat_cross;
    t.mode = 9;
    t.opaque_text = true;
    p.tools(t);
    xp_ctools r = xp_dwin_get_draw_ctools(p.id);
    EXPECT_EQ(r.pen_width, 3);
    EXPECT_EQ(r.pen_style, xp_style_dash);
    EXPECT_EQ(r.pen_color, 0x123456u);
    EXPECT_EQ(r.brush_pat, xp_pat_cross);
    EXPECT_EQ(r.mode, 7);
    EXPECT_TRUE(r.opaque_text);
    xp_dwin_set_back_color(p.id, 0x00ABCDEF);
    EXPECT_EQ(xp_dwin_get_draw_ctools(p.id).back_color, 0xABCDEFu);
}

TEST(ToolkitDraw, PalettesAndNearestColour) {
    xp_id pal = xp_palet_create(xp_pal_16);
    auto c = xp_palet_get_colors(pal);
    ASSERT_EQ(c.size(), 16u);
    EXPECT_EQ(c[0], 0xFFFFFFu);
    EXPECT_EQ(c[5], 0xFBF205u);
    const xp_color more[] = {0xFFFFFF, 0x010101, 0x010101, 0x020202};
    EXPECT_EQ(xp_palet_set_colors(pal, more, 4), 18) << "only the missing colours are added";
    EXPECT_EQ(xp_palet_get_colors(pal).back(), 0x020202u);
    xp_palet_destroy(pal);
    EXPECT_EQ(xp_palet_set_colors(pal, more, 4), -1);
    EXPECT_TRUE(xp_palet_get_colors(pal).empty());

    xp_id sys = xp_palet_create(xp_pal_default);
    c = xp_palet_get_colors(sys);
    ASSERT_EQ(c.size(), 256u);
    EXPECT_EQ(c[1], 0x800000u);
    EXPECT_EQ(c[19], 0xFFFFFFu);
    EXPECT_EQ(c[20], 0u);
    xp_palet_destroy(sys);
    xp_id a = xp_palet_create(xp_pal_256a);
    c = xp_palet_get_colors(a);
    ASSERT_EQ(c.size(), 256u);
    EXPECT_EQ(c[8], 0x000011u);
    xp_palet_destroy(a);
    EXPECT_EQ(xp_nearest_color(0xFF123456), 0x123456u);
    EXPECT_EQ(xp_get_attr(xp_attr_display_bits), 24);
}

}  // namespace
