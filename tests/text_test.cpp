// Text cells, the caret, plotted text, GET MOUSE, key waits and the input
// time-out, run as B-code programs in-process with the default window;
// pixels are read back from it through the toolkit's test interface while
// the program runs (step 1 below takes the picture); keys and mouse
// actions enter through the toolkit's injection path (steps 2 to 9).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "harness.h"
#include "window/toolkit/xp.h"
#include "window/window.h"
#include "window_support.h"

namespace {

// A main program running `body` in a protected block; the handler records
// the error code in `code`.
std::string protected_program(const std::string& decls, const std::string& body) {
    return "entry main\nroutine main\n  prologue unit\n    num code\n" + decls +
           "\n  endprologue\n  line 10\n  protect\n  line 20\n" + body +
           "\n  jmp done\n  handler\n  line 30\n  bif 38(code)\n  endhandler\n"
           "done:\n  line 40\n  end 0\n";
}

struct picture {
    xp_rect client;
    std::vector<xp_color> window, pixmap;
    font_record font;
    bool caret = false;
    xp_rect caret_rect;
    int32_t show_state = 0;
    bool visible = false;
    xp_color at(int x, int y) const {
        if (x < 0 || y < 0 || x >= client.right || y >= client.bottom) return 0xFFFFFFFF;
        return window[size_t(y) * size_t(client.right) + size_t(x)];
    }
    // Pixels that are not the background (white) inside r.
    int ink(const xp_rect& r) const {
        int n = 0;
        for (int y = r.top; y < r.bottom; y++)
            for (int x = r.left; x < r.right; x++)
                if (at(x, y) != 0xFFFFFF && at(x, y) != 0xFFFFFFFF) n++;
        return n;
    }
    // The smallest rectangle holding every non-white pixel.
    xp_rect ink_box() const {
        xp_rect b{client.right, client.bottom, 0, 0};
        for (int y = 0; y < client.bottom; y++)
            for (int x = 0; x < client.right; x++)
                if (at(x, y) != 0xFFFFFF) {
                    b.left = std::min(b.left, x);
                    b.top = std::min(b.top, y);
                    b.right = std::max(b.right, x + 1);
                    b.bottom = std::max(b.bottom, y + 1);
                }
        return b;
    }
};
std::vector<picture> pictures;

// A picture of the default window and its pixmap.
void take_picture() {
    const window_record& w = windows.win[0];
    picture p;
    p.client = xp_vobj_get_client_rect(w.tk_window);
    p.window = xp_test_pixels(w.tk_window, p.client);
    p.pixmap = xp_test_pixels(w.pixmap, p.client);
    p.font = w.font;
    p.caret = xp_test_caret(w.tk_window, p.caret_rect);
    p.show_state = w.show_state;
    p.visible = xp_vobj_is_visible(w.tk_window);
    pictures.push_back(p);
}

// Steps of bif 500(k): 1 a picture; 2..5 keys; 6..9 mouse presses (6)
// and releases (7).
run_result run_text(const std::string& decls, const std::string& body) {
    pictures.clear();
    auto key = [](int k) { return [k] { xp_test_key(win0(), k); }; };
    auto mouse = [](int kind, int x, int y) { return [=] { xp_test_mouse(win0(), kind, x, y); }; };
    run_options o = window_options({{1, take_picture},
                                    {2, key(65)},
                                    {3, key(301)},
                                    {4, key(66)},
                                    {5, key(67)},
                                    {6, mouse(xp_e_mouse_down, 30, 40)},
                                    {7, mouse(xp_e_mouse_up, 31, 41)},
                                    {8, mouse(xp_e_mouse_down, 50, 60)},
                                    {9, mouse(xp_e_mouse_up, 50, 60)}});
    run_result r = run_program(protected_program(decls, body), o);
    window_cleanup();
    return r;
}

TEST(TextCells, ACellWriteFillsItsBoxAndDrawsFromTheFontMetrics) {
    // "WWW" from row 2, column 3, then a blank over its middle W: its box
    // is filled with the background again.
    auto r = run_text("", R"(
        bif 43(2, 3, "WWW")
        bif 500(1)
        bif 44(2, 4, " ")
        bif 500(1)
)");
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.err;
    ASSERT_EQ(pictures.size(), 2u);
    const font_record& f = pictures[0].font;
    const int W = f.char_width, H = f.line_height;
    ASSERT_GT(W, 0);
    EXPECT_EQ(H, f.leading + f.ascent + f.descent);
    auto cell = [&](int row, int col) { return xp_rect{(col - 1) * W, (row - 1) * H, col * W, row * H}; };
    const picture& a = pictures[0];
    const picture& b = pictures[1];
    EXPECT_EQ(a.ink(xp_rect{2 * W, H, 5 * W, 2 * H}), a.ink(a.client)) << "all ink inside the three cells";
    for (int c = 3; c <= 5; c++) EXPECT_GT(a.ink(cell(2, c)), 0) << c;
    EXPECT_EQ(b.ink(cell(2, 4)), 0);
    EXPECT_EQ(b.ink(cell(2, 3)), a.ink(cell(2, 3)));
    EXPECT_EQ(b.ink(cell(2, 5)), a.ink(cell(2, 5)));
    EXPECT_EQ(a.window, a.pixmap) << "window and backing pixmap alike";
    EXPECT_EQ(b.window, b.pixmap);
}

TEST(TextCells, WritingShowsTheDefaultWindowClearingAndScrollingDoNot) {
    auto r = run_text("num z", R"(
        bif 500(1)
        bif 45(1, 1, 5, 5)
        bif 46(1, 1, 5, 5, 1)
        bif 47(2, 2)
        bif 500(1)
        bif 43(1, 1, "x")
        bif 500(1)
)");
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.err;
    ASSERT_EQ(pictures.size(), 3u);
    EXPECT_EQ(pictures[0].show_state, show_hidden);
    EXPECT_FALSE(pictures[1].visible);
    EXPECT_EQ(pictures[1].show_state, show_hidden);
    EXPECT_TRUE(pictures[2].visible);
    EXPECT_EQ(pictures[2].show_state, show_shown);
    for (const char* first : {"bif 119(10, 10, 0, \"x\")", "bif 118(z, z, z, z, z)", "bif 500(2)\n bif 120(0, z)"}) {
        r = run_text("num z", std::string(first) + "\n bif 500(1)");
        ASSERT_EQ(r.end_text(), "program_exit(0)") << first << r.err;
        ASSERT_EQ(pictures.size(), 1u);
        EXPECT_TRUE(pictures[0].visible) << first;
    }
}

TEST(TextCells, ClearFillsItsRectangleAndScrollMovesItUp) {
    auto r = run_text("", R"(
        bif 43(3, 1, "WWWW")
        bif 45(3, 2, 3, 3)
        bif 500(1)
        bif 43(2, 1, "Wg")
        bif 500(1)
        bif 46(1, 1, 3, 5, 1)
        bif 500(1)
)");
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.err;
    ASSERT_EQ(pictures.size(), 3u);
    const font_record& f = pictures[0].font;
    const int W = f.char_width, H = f.line_height, A = f.ascent, D = f.descent, L = f.leading;
    // Bif 45: left (c1 - 1) W, top r1 H - A - L, right c2 W, bottom r2 H + D.
    const xp_rect cleared{W, 3 * H - A - L, 3 * W, 3 * H + D};
    const picture& p = pictures[0];
    EXPECT_EQ(p.ink(cleared), 0);
    EXPECT_GT(p.ink(xp_rect{0, 2 * H, W, 3 * H}), 0);
    EXPECT_GT(p.ink(xp_rect{3 * W, 2 * H, 4 * W, 3 * H}), 0);
    // Bif 46 moves the same rectangle (rows 1..3, columns 1..5) up by H:
    // what lay at y + H inside it now lies at y.
    const picture& before = pictures[1];
    const picture& after = pictures[2];
    const int top = H - A - L, bottom = 3 * H + D;
    for (int y = top; y + H < bottom; y++)
        for (int x = 0; x < 5 * W; x++)
            ASSERT_EQ(after.at(x, y), before.at(x, y + H)) << x << "," << y;
    // Outside the block nothing moved; the uncovered strip kept its pixels
    // in the pixmap, and the window shows the pixmap.
    for (int y = 0; y < 3 * H + D + 2; y++)
        for (int x = 5 * W; x < 5 * W + 4; x++) ASSERT_EQ(after.at(x, y), before.at(x, y));
    EXPECT_EQ(after.window, after.pixmap);
}

TEST(TextCells, RowsAndColumnsOutsideTheWindowAndAMegabyteOfText) {
    auto r = run_text("str big", R"(
        bif 43(0, 0, "W")
        bif 43(-5, -100, "W")
        bif 43(100000, 3, "W")
        bif 43(2147483647, -2147483647, "W")
        bif 45(-2147483647, -2147483647, 2147483647, 2147483647)
        bif 46(-2147483647, -2147483647, 2147483647, 2147483647, 2147483647)
        bif 119(-2147483647, 2147483647, 5, "W")
        smov "W", big
        bif 500(1)
dbl:    cat big, big, big
        bif 10(big, code)
        gt code, 1000000
        bclr dbl
        bif 43(1, 1, big)
        bif 500(1)
)");
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.err;
    ASSERT_EQ(pictures.size(), 2u);
    EXPECT_EQ(pictures[0].ink(pictures[0].client), 0) << "the clear at the end wiped everything";
    const picture& p = pictures[1];
    EXPECT_GT(p.ink(xp_rect{0, 0, p.client.right, p.font.line_height}), p.client.right);
}

TEST(TextCaret, PlacedInItsCellAndRemoved) {
    auto r = run_text("", R"(
        bif 47(3, 4)
        bif 500(1)
        bif 48(1)
        bif 500(1)
        bif 47(5, 2)
        bif 500(1)
        bif 48(0)
        bif 500(1)
)");
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.err;
    ASSERT_EQ(pictures.size(), 4u);
    // The caret's placing measured the font (nothing did before it).
    ASSERT_TRUE(pictures[1].font.measured);
    const int W = pictures[1].font.char_width, H = pictures[1].font.line_height;
    EXPECT_FALSE(pictures[0].caret);
    ASSERT_TRUE(pictures[1].caret);
    EXPECT_EQ(pictures[1].caret_rect.left, 3 * W);
    EXPECT_EQ(pictures[1].caret_rect.top, 2 * H);
    EXPECT_EQ(pictures[1].caret_rect.height(), H);
    EXPECT_GT(pictures[1].caret_rect.width(), 0);
    ASSERT_TRUE(pictures[2].caret);
    EXPECT_EQ(pictures[2].caret_rect.left, W);
    EXPECT_EQ(pictures[2].caret_rect.top, 4 * H);
    EXPECT_FALSE(pictures[3].caret);
    EXPECT_EQ(pictures[1].window, pictures[0].window) << "never drawn into the pixels";
}

TEST(TextPlot, Justifications) {
    // Each justification against justification 0 (left at x, text bottom
    // at y): w the text's width, H the line height, D the descent.
    auto r = run_text("", R"(
        bif 119(300, 200, 0, "WWWW")
        bif 500(1)
        bif 45(1, 1, 100, 200)
        bif 119(300, 200, 1, "WWWW")
        bif 500(1)
        bif 45(1, 1, 100, 200)
        bif 119(300, 200, 9, "WWWW")
        bif 500(1)
        bif 45(1, 1, 100, 200)
        bif 119(300, 200, 6, "WWWW")
        bif 500(1)
        bif 45(1, 1, 100, 200)
        bif 119(300, 200, 3, "WWWW")
        bif 500(1)
        bif 45(1, 1, 100, 200)
        bif 119(300, 200, 12, "WWWW")
        bif 500(1)
)");
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.err;
    ASSERT_EQ(pictures.size(), 6u);
    const font_record& f = pictures[0].font;
    const int w = 4 * f.char_width, H = f.line_height, D = f.descent, A = f.ascent;
    const xp_rect b0 = pictures[0].ink_box();
    ASSERT_FALSE(b0.empty());
    struct {
        int picture, dx, dy;
        const char* what;
    } cases[] = {
        {1, -w / 2, 0, "1: centred on x, bottom at y"},
        {2, -w / 2, H / 2, "9: centred, baseline at y + H / 2 - D"},
        {3, -w, D, "6: right end at x, baseline at y"},
        {4, -(3 * w) / 2, 0, "3: one and a half widths left of x"},
        {5, 0, A + D, "12: top at y"},
    };
    for (const auto& c : cases) {
        xp_rect b = pictures[size_t(c.picture)].ink_box();
        EXPECT_EQ(b.left - b0.left, c.dx) << c.what;
        EXPECT_EQ(b.top - b0.top, c.dy) << c.what;
        EXPECT_EQ(b.width(), b0.width()) << c.what;
    }
}

TEST(TextKeys, KeysAreTakenOldestFirstAndCountedByBif121) {
    auto r = run_text("num k1, k2, w0, w1, w2", R"(
        bif 121(0, w0)
        bif 500(2)
        bif 500(3)
        bif 120(0, k1)
        bif 121(0, w1)
        bif 120(0, k2)
        bif 121(0, w2)
)");
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.err;
    EXPECT_EQ(r.num("w0"), 0);
    EXPECT_EQ(r.num("k1"), 65);
    EXPECT_EQ(r.num("w1"), 1);
    EXPECT_EQ(r.num("k2"), 301);
    EXPECT_EQ(r.num("w2"), 0);
}

TEST(TextKeys, InputTimeoutRaises8401OnlyWhenNoKeyWaits) {
    // The time-out fires (0 s: at the next pump) while a key is waiting:
    // the wait takes the key; the next wait finds none and raises.
    auto r = run_text("num k1, k2", R"(
        mov -1, k2
        bif 500(4)
        bif 335(0)
        bif 248(0.05)
        bif 120(0, k1)
        bif 120(0, k2)
)");
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.err;
    EXPECT_EQ(r.num("k1"), 66);
    EXPECT_EQ(r.num("k2"), -1);
    EXPECT_EQ(r.num("code"), 8401);

    // Cancelled, the time-out never raises: a key typed later ends the wait.
    r = run_text("num k", R"(
        bif 335(0)
        bif 336()
        bif 248(0.05)
        bif 500(5)
        bif 120(0, k)
)");
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.err;
    EXPECT_EQ(r.num("k"), 67);
    EXPECT_EQ(r.num("code"), 0);

    r = run_text("", "bif 335(-1)");
    EXPECT_EQ(r.num("code"), 8402);
}

TEST(TextPause, WaitsForItsTimerOnTheCurrentWindow) {
    // PAUSE 0.2: a timer of 200 ms on the default window; keys typed
    // meanwhile are queued, not lost.
    auto start = std::chrono::steady_clock::now();
    auto r = run_text("num k", R"(
        bif 500(2)
        bif 248(0.2)
        bif 121(0, k)
)");
    auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.err;
    EXPECT_GE(waited, std::chrono::milliseconds(200));
    EXPECT_LT(waited, std::chrono::seconds(5));
    EXPECT_EQ(r.num("k"), 1);
    EXPECT_EQ(windows.timers.pause, -1);
}

TEST(TextMouse, GetMouseReportsEachPressAndReleaseOnce) {
    auto r = run_text("num z, x1, y1, s1, s2, x3, y3, s3, s4, s5", R"(
        bif 500(6)
        bif 500(7)
        bif 118(z, z, x1, y1, s1)
        bif 118(z, z, x1, y1, s2)
        bif 500(8)
        bif 118(z, z, x3, y3, s3)
        bif 118(z, z, x3, y3, s4)
        bif 500(9)
        bif 118(z, z, x3, y3, s5)
)");
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.err;
    EXPECT_EQ(r.num("s1"), 3) << "pressed and released between calls: the release";
    EXPECT_EQ(r.num("x1"), 31);
    EXPECT_EQ(r.num("y1"), 41);
    EXPECT_EQ(r.num("s2"), 0);
    EXPECT_EQ(r.num("s3"), 2);
    EXPECT_EQ(r.num("x3"), 50);
    EXPECT_EQ(r.num("y3"), 60);
    EXPECT_EQ(r.num("s4"), 1);
    EXPECT_EQ(r.num("s5"), 3);
}

}  // namespace
