// The drawing bifs through B-code programs with the default window: pixels
// are read back from the window and its backing pixmap while the program
// runs (bif 500(1) takes a picture of the top left 64 x 64 pixels).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "window/draw.h"
#include "window/window.h"
#include "window_support.h"

namespace {

// Pictures are side x side pixels, so a coordinate passed to shot::at must lie in 0..63.
constexpr int side = 64;

// One picture of both drawables, stored row by row. at() reads the pixmap copy, where (35, 35) is
// element 35 * 64 + 35 = 2275; the window copy is there to be compared with it as a whole.
struct shot {
    std::vector<xp_color> window, pixmap;
    xp_color at(int x, int y) const { return pixmap[size_t(y) * side + size_t(x)]; }
};
// Grows by one for each bif 500(1) and is emptied by run_draw before a run, so the pictures remain
// readable after the window itself has been cleaned up.
std::vector<shot> shots;

// Has to be called while the program runs, because run_draw cleans the window up before it returns
// to the test.
void take_shot() {
    const window_record& w = windows.win[0];
    shots.push_back({xp_test_pixels(w.tk_window, {0, 0, side, side}), xp_test_pixels(w.pixmap, {0, 0, side, side})});
}

// Sets the draw mode (the Object interface's job) on both drawables.
void set_mode(int mode) {
    window_record& w = windows.win[0];
    for (xp_id d : {w.tk_window, w.pixmap}) {
        // The tools are read, changed in one field and written back, so the pen, brush and other
        // settings made by the program survive the change of mode.
        xp_ctools t = xp_dwin_get_draw_ctools(d);
        t.mode = mode;
        xp_dwin_set_draw_ctools(d, t);
    }
    // The window record keeps its own copy of the mode, which must agree with the two drawables.
    w.draw_mode = mode;
}

// Wraps the body in a protected section. An error in the body jumps to the handler, where bif 38
// stores its number in code; without an error the handler is skipped and code stays 0. Both paths
// end the program with 0, so a test has to look at code to notice a failure.
std::string program(const std::string& decls, const std::string& body) {
    return "entry main\nroutine main\n  prologue unit\n    num code\n" + decls +
           "\n  endprologue\n  line 10\n  protect\n  line 20\n" + body +
           "\n  jmp done\n  handler\n  line 30\n  bif 38(code)\n  endhandler\n"
           "done:\n  line 40\n  end 0\n";
}

// Callback numbers 1 and 10 to 17 are taken here, for the picture and for draw modes 0 to 7, and
// replace entries of the same number in extra. Tests use other numbers, such as 2 and 3, for their
// own callbacks. Values to be checked must be captured during the run, as the window is cleaned up
// before the result is returned.
run_result run_draw(const std::string& decls, const std::string& body,
                    std::map<int, std::function<void()>> extra = {}) {
    shots.clear();
    extra[1] = take_shot;
    for (int m = 0; m < 8; m++) extra[10 + m] = [m] { set_mode(m); };
    run_result r = run_program(program(decls, body), window_options(extra));
    window_cleanup();
    return r;
}

struct DrawTest : ::testing::Test {};

// Black pixels of the picture, as (x, y) pairs.
std::vector<std::pair<int, int>> black(const shot& s) {
    // Pairs come out by rows, then by x within a row, and an expected list must follow the same
    // order.
    std::vector<std::pair<int, int>> out;
    for (int y = 0; y < side; y++)
        for (int x = 0; x < side; x++)
            if (s.at(x, y) == 0) out.push_back({x, y});
    return out;
}

TEST_F(DrawTest, LinesIncludeTheirEndPoint) {
    struct line_case {
        const char* call;
        std::vector<std::pair<int, int>> on, off;
    };
    // The on points must be black and the off points white. The off points sit just beyond an end,
    // so a line drawn one pixel too long is caught. The first case has equal ends and must still
    // give one pixel.
    const line_case cases[] = {
        {"bif 50(5, 5, 5, 5, 0)", {{5, 5}}, {{6, 5}, {4, 5}, {5, 6}}},
        {"bif 50(10, 3, 0, 3, 0)", {{0, 3}, {5, 3}, {10, 3}}, {{11, 3}}},
        {"bif 50(3, 0, 3, 9, 0)", {{3, 0}, {3, 9}}, {{3, 10}}},
        // Slope -0.5: extended in x only; 0.5: in x and y.
        {"bif 50(0, 10, 4, 8, 0)", {{0, 10}, {4, 8}}, {{5, 8}, {5, 7}}},
        {"bif 50(0, 0, 4, 2, 0)", {{0, 0}, {4, 2}}, {{5, 3}, {5, 2}}},
        // Steep: extended in y.
        {"bif 50(1, 1, 2, 9, 0)", {{1, 1}, {2, 9}}, {{2, 10}}},
    };
    for (const auto& c : cases) {
        // A separate run for each case gives it an unpainted window, so black pixels of an earlier
        // line cannot satisfy it.
        auto r = run_draw("", std::string(c.call) + "\n bif 500(1)");
        ASSERT_EQ(r.num("code"), 0) << c.call;
        ASSERT_EQ(shots.size(), 1u);
        for (auto [x, y] : c.on) EXPECT_EQ(shots[0].at(x, y), 0u) << c.call << " at " << x << "," << y;
        for (auto [x, y] : c.off) EXPECT_EQ(shots[0].at(x, y), 0xFFFFFFu) << c.call << " at " << x << "," << y;
        EXPECT_EQ(shots[0].window, shots[0].pixmap) << "the window and its pixmap alike";
    }
    // The horizontal line covers exactly x 0..10.
    auto r = run_draw("", "bif 50(10, 3, 0, 3, 0)\n bif 500(1)");
    // From x 10 back to x 0 with both ends included makes 10 - 0 + 1 = 11 pixels.
    EXPECT_EQ(black(shots[0]).size(), 11u);
}

// Filled rectangles and BOX SHOW draw once, on the pixmap, and the window
// takes the result over before its pixels are next used: interleaved with
// drawing that goes to both, with draw modes that read the pixels already
// there (XOR twice restores), with the clip, and with a flood fill whose
// window copy comes from the pixmap, window and pixmap stay the same pixels
// after every step.
TEST_F(DrawTest, DrawingDoneOnceLeavesTheWindowAndItsPixmapAlike) {
    const char* steps[] = {
        "bif 51(2, 2, 40, 30, 12)",
        "bif 119(4, 20, 0, \"text over it\")",
        "bif 500(12)\n bif 51(10, 10, 50, 50, 9)",  // XOR
        "bif 51(10, 10, 50, 50, 9)\n bif 500(10)",  // XOR again: as before
        "bif 58(0, 0, 15, 15, pic)\n bif 59(30, 60, 0, 0, 63, 63, pic, 6)",
        "bif 50(0, 0, 63, 63, 0)\n bif 59(30, 60, 0, 0, 63, 63, pic, 6)",  // XOR back over the line
        "bif 443(20, 40, 20, 40)\n bif 51(0, 0, 63, 63, 1)\n bif 443(0, 63, 0, 63)",
        "bif 53(1, 1, 0, 0, 63, 63, 14)\n bif 51(5, 5, 8, 8, 4)",
        "bif 57(0, 0, 30, 20, 0, 0, 63, 63, 0)\n bif 59(-10, 70, 0, 0, 63, 63, pic, 3)",
    };
    std::string body;
    for (const char* st : steps) body += std::string(st) + "\n bif 500(1)\n";
    auto r = run_draw("str pic", body);
    ASSERT_EQ(r.num("code"), 0);
    ASSERT_EQ(shots.size(), std::size(steps));
    for (size_t i = 0; i < shots.size(); i++) EXPECT_EQ(shots[i].window, shots[i].pixmap) << "after step " << i;
    EXPECT_EQ(shots[3].pixmap, shots[1].pixmap) << "XOR twice restores";
    // The clipped fill changed the inside of the clip only.
    EXPECT_EQ(shots[6].at(20, 20), shots[6].at(40, 40));
    EXPECT_NE(shots[6].at(20, 20), shots[5].at(20, 20));
    for (auto [x, y] : {std::pair{19, 19}, {41, 41}, {10, 30}, {45, 45}})
        EXPECT_EQ(shots[6].at(x, y), shots[5].at(x, y)) << x << "," << y;
}

TEST_F(DrawTest, FarCoordinatesGiveTheClippedResult) {
    // The spans here, such as 2147483647 - (-2147483647) = 4294967294, do not fit in 32 bits, so a
    // plain int32_t width would overflow. The flood fill starts far outside its rectangle and must
    // leave the picture alone.
    auto r = run_draw("", R"(
        bif 50(-2147483647, 7, 2147483647, 7, 0)
        bif 51(-2147483647, 2147483647, 2147483647, 2147483647, 0)
        bif 51(40, 40, 30, 30, 12)
        bif 57(-2147483647, -2147483647, 2147483647, 2147483647, 0, 0, 63, 63, 0)
        bif 53(-2147483647, 5, 0, 0, 63, 63, 12)
        bif 500(1)
)");
    ASSERT_EQ(r.num("code"), 0);
    for (int x = 0; x < side; x++) EXPECT_EQ(shots[0].at(x, 7), 0u) << x;
    EXPECT_EQ(shots[0].at(35, 35), 0xFF0000u) << "corners given in any order";
    EXPECT_EQ(shots[0].at(5, 5), 0xFFFFFFu) << "nothing filled from a point outside";
}

TEST_F(DrawTest, EachDrawModeCombinesPenAndPixel) {
    // Row m: destination colour 12 (255, 0, 0) painted in copy mode, then a
    // line in colour 20 = (0x35, 0xCA, 0x5F) in mode m.
    std::string body = "bif 49(1, 20, r, g, b)\n";
    for (int m = 0; m < 8; m++) {
        // bif 500(10) returns to mode 0, copy, before the base rectangle is painted; otherwise the
        // mode of the previous row would alter the base. The line covers x 0..4 of a base covering
        // 0..9, which leaves x 7 as an untouched sample.
        body += "bif 500(10)\n bif 51(0, " + std::to_string(m) + ", 9, " + std::to_string(m) + ", 12)\n";
        body += "bif 52(1, 20)\n bif 500(" + std::to_string(10 + m) + ")\n bif 50(0, " + std::to_string(m) +
                ", 4, " + std::to_string(m) + ", 0)\n";
    }
    body += "bif 500(1)";
    // The three components are stored ahead of the body because its first call mixes colour 20
    // from them.
    auto r = run_draw("num r, g, b", "mov 0x35, r\n mov 0xCA, g\n mov 0x5F, b\n" + body);
    ASSERT_EQ(r.num("code"), 0) << r.err;
    ASSERT_EQ(shots.size(), 1u);
    for (int m = 0; m < 8; m++) {
        // The expected pixel comes from the mode's raster operation, with the line's colour as
        // source and the red base as destination.
        EXPECT_EQ(shots[0].at(2, m), xp_rop(xp_mode_rop(m), 0x35CA5F, 0xFF0000)) << "mode " << m;
        EXPECT_EQ(shots[0].at(7, m), 0xFF0000u) << "past the line, mode " << m;
    }
}

TEST_F(DrawTest, FilledRectanglesIncludeBothCorners) {
    auto r = run_draw("num r, g, b", R"(
        bif 51(2, 2, 5, 4, 0)
        bif 49(1, 30, r, g, b)
        bif 52(1, 30)
        bif 51(10, 10, 12, 12, -99)
        bif 500(1)
)");
    ASSERT_EQ(r.num("code"), 0);
    const shot& s = shots[0];
    for (int y = 2; y <= 4; y++)
        for (int x = 2; x <= 5; x++) EXPECT_EQ(s.at(x, y), 0u);
    // These two points lie one pixel to the right of and one below the rectangle's far corner, (5,
    // 4).
    EXPECT_EQ(s.at(6, 2), 0xFFFFFFu);
    EXPECT_EQ(s.at(2, 5), 0xFFFFFFu);
    EXPECT_EQ(s.at(11, 11), 0u) << "-99: the brush colour, colour 30 mixed to black";
}

TEST_F(DrawTest, AWholeWindowFillLeavesAHiddenDefaultWindowHidden) {
    // The hook installed below is a lambda without captures, so what it records has to live in
    // static storage. The value is reset for each run of the test because a static keeps its old
    // one.
    static int forgotten = -1;
    bool visible = true;
    forgotten = -1;
    // The hook goes in first, through bif 500(3), so that it is in place when the fill covers the
    // whole window.
    auto r = run_draw("", "bif 500(3)\n bif 51(-5, -5, 5000, 5000, 12)\n bif 500(2)\n bif 500(1)",
                      {{2, [&] { visible = xp_vobj_is_visible(win0()); }},
                       {3, [] { window_hook.graphics_not_shown = [](int32_t w) { forgotten = w; }; }}});
    ASSERT_EQ(r.num("code"), 0);
    window_hook.graphics_not_shown = nullptr;  // the hooks outlive a run
    EXPECT_EQ(forgotten, 0) << "the window's graphic objects are marked not shown";
    EXPECT_FALSE(visible);
    EXPECT_EQ(shots[0].at(0, 0), 0xFF0000u);
    // Set to the opposite of the expected answer, so the check fails if the callback does not run.
    visible = false;
    r = run_draw("", "bif 51(1, 1, 3, 3, 12)\n bif 500(2)", {{2, [&] { visible = xp_vobj_is_visible(win0()); }}});
    EXPECT_TRUE(visible) << "a smaller rectangle shows the window on first use";
}

TEST_F(DrawTest, ColourMixesAndThePaletteType) {
    auto r = run_draw("num r, g, b, r2, g2, b2, r3, g3, b3, r4, g4, b4, t, f, m, r5, g5, b5", R"(
        bif 49(-2, -3, r, g, b)
        bif 49(-1, 9, r2, g2, b2)
        bif 40(3)
        bif 49(-1, 0, r3, g3, b3)
        bif 40(1)
        bif 49(-1, 254, r4, g4, b4)
        bif 49(-1, 0, r5, g5, b5)
        bif 41(t, f)
        bif 426(m)
)");
    // Entry 254 is read after type 3 has been replaced by type 1, so r4 shows what type 3 left
    // there. Entry 0 is 255 under type 3 and 0 again under type 1, which shows that the low
    // entries were reset.
    ASSERT_EQ(r.num("code"), 0);
    EXPECT_EQ(r.num("r"), 170);
    EXPECT_EQ(r.num("g"), 0);
    EXPECT_EQ(r.num("b"), 0);
    EXPECT_EQ(r.num("r2"), 0);
    EXPECT_EQ(r.num("b2"), 255);
    EXPECT_EQ(r.num("r3"), 255) << "type 3 entry 0 is white";
    EXPECT_EQ(r.num("r4"), 0) << "type 1 after 3 leaves entries above 15 as 3 left them";
    EXPECT_EQ(r.num("r5"), 0) << "type 1 brings back the standard colours";
    EXPECT_EQ(r.num("t"), 1);
    EXPECT_EQ(r.num("f"), 1);
    EXPECT_EQ(r.num("m"), 255);
}

TEST_F(DrawTest, MixingTheBackgroundColourRecoloursLaterClearsOnly) {
    // Colour 40 is the background and is also used for a rectangle before it is mixed again. The
    // mix 10, 20, 30 is 0x0A141E and must reach the window record, while the rectangle keeps the
    // black it was painted with.
    uint32_t back = 0;
    auto r = run_draw("num r, g, b", R"(
        bif 52(0, 40)
        bif 51(0, 0, 3, 3, 40)
        mov 10, r
        mov 20, g
        mov 30, b
        bif 49(1, 40, r, g, b)
        bif 500(2)
        bif 500(1)
)", {{2, [&] { back = windows.win[0].back_rgb; }}});
    ASSERT_EQ(r.num("code"), 0);
    EXPECT_EQ(back, 0x0A141Eu);
    EXPECT_EQ(shots[0].at(1, 1), 0u) << "pixels already drawn keep their colour";
}

TEST_F(DrawTest, FloodFillInsideABoxAndItsClip) {
    // Four lines close a box from (10, 10) to (30, 30), and the first fill has to stop at them.
    // The second starts in the open area outside, where its rectangle 35..45 is the limit.
    auto r = run_draw("", R"(
        bif 50(10, 10, 30, 10, 0)
        bif 50(30, 10, 30, 30, 0)
        bif 50(30, 30, 10, 30, 0)
        bif 50(10, 30, 10, 10, 0)
        bif 53(20, 20, 0, 0, 63, 63, 12)
        bif 53(40, 40, 35, 35, 45, 45, 9)
        bif 500(1)
)");
    ASSERT_EQ(r.num("code"), 0);
    const shot& s = shots[0];
    EXPECT_EQ(s.at(20, 20), 0xFF0000u);
    EXPECT_EQ(s.at(11, 11), 0xFF0000u);
    EXPECT_EQ(s.at(10, 20), 0u) << "the border stays";
    EXPECT_EQ(s.at(5, 5), 0xFFFFFFu) << "outside the box";
    EXPECT_EQ(s.at(40, 40), 0x0000FFu);
    EXPECT_EQ(s.at(45, 45), 0x0000FFu) << "the fill's rectangle includes its corners";
    EXPECT_EQ(s.at(46, 46), 0xFFFFFFu);
    EXPECT_EQ(s.window, s.pixmap) << "the window shows the fill at once";
}

TEST_F(DrawTest, EllipsesAndTheirErrors) {
    // Both x values are 5, so the ellipse has no width; the error number arrives through the
    // program's handler.
    auto r = run_draw("", "bif 57(5, 5, 5, 20, 0, 0, 63, 63, 0)");
    EXPECT_EQ(r.num("code"), -11271);
    // The corners are given in reverse order, (40, 40) to (0, 0), and drawing is limited to x
    // 0..19. The left end, halfway down at y 20, stays visible, while x 20 and beyond must remain
    // white.
    r = run_draw("", R"(
        bif 52(1, 0)
        bif 57(40, 40, 0, 0, 0, 0, 19, 63, 0)
        bif 500(1)
)");
    ASSERT_EQ(r.num("code"), 0);
    const shot& s = shots[0];
    EXPECT_EQ(s.at(0, 20), 0u) << "the left end of the ellipse";
    for (int y = 0; y < side; y++)
        for (int x = 20; x < side; x++) ASSERT_EQ(s.at(x, y), 0xFFFFFFu) << "clipped away " << x << "," << y;
}

TEST_F(DrawTest, TheClipRectangleAndReadingPixels) {
    // bif 443 takes both x limits first and then both y limits, so 10, 20, 12, 22 is the area from
    // (10, 12) to (20, 22). The clip is widened before the third reading; (5, 5) is then readable
    // and still white, since the fill was clipped there.
    auto r = run_draw("num n, r, g, b, n2, r2, g2, b2, n3, r3, g3, b3", R"(
        bif 443(10, 20, 12, 22)
        bif 51(0, 0, 63, 63, 12)
        bif 479(0, 15, 15, n, r, g, b)
        bif 479(0, 5, 5, n2, r2, g2, b2)
        bif 443(0, 63, 0, 63)
        bif 479(1, 5, 5, n3, r3, g3, b3)
        bif 500(1)
)");
    ASSERT_EQ(r.num("code"), 0);
    const shot& s = shots[0];
    EXPECT_EQ(s.at(10, 12), 0xFF0000u);
    EXPECT_EQ(s.at(20, 22), 0xFF0000u) << "both corners of the clip are inside";
    EXPECT_EQ(s.at(21, 22), 0xFFFFFFu);
    EXPECT_EQ(s.at(9, 12), 0xFFFFFFu);
    EXPECT_EQ(r.num("n"), 12);
    EXPECT_EQ(r.num("r"), 255);
    EXPECT_EQ(r.num("g"), 0);
    EXPECT_EQ(r.num("r2"), -1) << "outside the clip";
    EXPECT_EQ(r.num("g2"), -1);
    EXPECT_EQ(r.num("b2"), -1);
    EXPECT_EQ(r.num("r3"), 255);
    EXPECT_EQ(r.num("n3"), 0) << "mode 1 leaves the colour number alone";
}

TEST_F(DrawTest, PointsPolylinesAndPolygons) {
    // nelem1 makes t stand for an element, so each mov stores into the array: 3, 4, 7, 8 and an
    // unpaired 50.
    auto r = run_draw("numarr a(1 to 5)\n reserve t", R"(
        nelem1 a, 1, t
        mov 3, t
        nelem1 a, 2, t
        mov 4, t
        nelem1 a, 3, t
        mov 7, t
        nelem1 a, 4, t
        mov 8, t
        nelem1 a, 5, t
        mov 50, t
        bif 446(0, a)
        bif 446(9, a)
        bif 500(1)
        bif 446(1, a)
        bif 500(1)
)");
    ASSERT_EQ(r.num("code"), 0);
    ASSERT_EQ(shots.size(), 2u);
    // The picture follows both the mode 0 and the mode 9 call, so it also shows that mode 9 draws
    // nothing.
    EXPECT_EQ(black(shots[0]), (std::vector<std::pair<int, int>>{{3, 4}, {7, 8}}))
        << "mode 0: each point, the odd element left out";
    EXPECT_EQ(shots[1].at(5, 6), 0u) << "a polyline from (3, 4) to (7, 8)";
}

}  // namespace
