// Graphic objects through the Object interface: their attributes and the
// errors of each type, the exact pixels each type draws in a shown
// window, the redraw from the window's redraw list after an expose, ERASE,
// moves and FREE leaving the program's own drawing alone, and clicks on an
// object reaching the program as the window's mouse events.
#include <gtest/gtest.h>

#include <fstream>

#include "objects_support.h"
#include "startup_support.h"

using namespace obj_tests;

namespace {

struct GraphicsTest : ::testing::Test {
    void TearDown() override { window_cleanup(); }
};

xp_id tk1() { return windows.win[1].tk_window; }

constexpr uint32_t white = 0xFFFFFF, black = 0x000000, red = 0xFF0000, blue = 0x0000FF, green = 0x00FF00;

// The colour of one pixel of window 1 as the screen shows it.
uint32_t px(int x, int y) { return xp_test_pixels(tk1(), {x, y, x + 1, y + 1}).at(0) & 0xFFFFFF; }

// Window 1, shown and visible, white.
obj_prog window_program() {
    obj_prog p;
    p.decls += "num ew, a, b, x, y\n str t\n";
    p.call(0, "w", {"visible", "rectangle"}, {}, {1, 1, 100, 400, 340, 100});
    p.call(4, "w", {}, {}, {});
    return p;
}

// Each attribute set on an object of one graphic type and read back, or
// the error it raises.
TEST_F(GraphicsTest, AttributesByType) {
    struct row {
        int type;
        std::vector<std::string> attrs;
        std::vector<std::string> set_s;
        std::vector<double> set_n;
        int code;
        std::vector<std::string> get_s;
        std::vector<double> get_n;
        std::vector<std::string> get_attrs = {};   // empty: the same as SET's
    };
    const row rows[] = {
        {2, {"width", "pen color", "pen style", "pen pattern"}, {}, {3, 12, 1, 9}, 0, {}, {3, 12, 1, 9}},
        {2, {"brush color", "brush pattern", "background color", "drawmode"}, {}, {9, 8, 4, 2}, 0, {}, {9, 8, 4, 2}},
        {2, {"pen pattern"}, {}, {3}, -11266, {}, {}},
        {2, {"brush pattern"}, {}, {0}, -11265, {}, {}},
        {2, {"graphic type"}, {}, {10}, -11258, {}, {}},
        {2, {"start x"}, {}, {5}, -11223, {}, {}},
        {2, {"visible"}, {}, {1}, -11223, {}, {}},
        {3, {"start x", "start y", "stop x", "stop y"}, {}, {1, 2, 3, 4}, 0, {}, {1, 2, 3, 4}},
        {4, {"start x", "stop y"}, {}, {-5, 7}, 0, {}, {-5, 7}},
        {5, {"start arrow", "end arrow"}, {}, {5, 0}, 0, {}, {1, 0}},
        {6, {"oval width", "oval height"}, {}, {12, 8}, 0, {}, {12, 8}},
        {6, {"start arrow"}, {}, {1}, -11223, {}, {}},
        // The rectangle starts at -1, -1, 0, 0 and takes in every point.
        {8, {"points"}, {}, {2, 10, 20, 30, 5}, 0, {}, {2, 10, 20, 30, 5, -1, 30, 20, -1}, {"points", "rectangle"}},
        {7, {"points"}, {}, {0}, 0, {}, {0}},
        {7, {"points"}, {}, {3, 1, 2, 3, 4}, -11273, {}, {}},
        {7, {"points"}, {}, {1, 70000, -70000}, 0, {}, {1, 32767, -32768}},   // 16-bit points
        {0, {"image width"}, {}, {}, -11223, {}, {}},
        {9, {"image width"}, {}, {4}, -11223, {}, {}},
        {9, {"filetype", "force palette"}, {"JPEG"}, {1}, 0, {"JPEG"}, {1, 0, 0},
         {"filetype", "force palette", "image width", "image height"}},
        {9, {"filename"}, {"/no/such/picture.bmp"}, {}, 9003, {}, {}},
        {9, {"image"}, {"not a picture"}, {}, 7104, {}, {}},
        {1, {"rectangle"}, {}, {10, 10, 5, 20}, 0, {}, {10, 10, 5, 20}},   // a vertical line keeps its ends
        {2, {"rectangle"}, {}, {10, 10, 5, 20}, -11271, {}, {}},
        {2, {"rectangle"}, {}, {30, 10, 5, 20}, 0, {}, {10, 30, 20, 5}},   // put in order
        {2, {"type", "name"}, {"box"}, {2}, 0, {"box"}, {0}},               // the kind stays
        {2, {"filetype"}, {"MS BMP"}, {}, -11223, {}, {}},                 // set on any type, read on images
    };
    for (const auto& c : rows) {
        obj_prog p;
        p.call(0, "o", {"graphic type"}, {}, {0, double(c.type)});
        p.call(2, "o", c.attrs, c.set_s, c.set_n);
        std::string g = p.call(3, "o", c.get_attrs.empty() ? c.attrs : c.get_attrs, {}, {});
        auto r = p.run();
        std::string what = std::to_string(c.type) + " " + c.attrs[0];
        ASSERT_EQ(r.end_text(), "program_exit(0)") << what << r.asm_errors << r.fatal_text;
        EXPECT_EQ(r.num("code"), c.code) << what;
        if (c.code != 0) continue;
        if (!c.get_s.empty()) EXPECT_EQ(strs(r, g), c.get_s) << what;
        EXPECT_EQ(nums(r, g), c.get_n) << what;
    }
}

TEST_F(GraphicsTest, NewObjectDefaults) {
    obj_prog p;
    p.call(0, "o", {}, {}, {0});
    std::string g = p.call(3, "o",
                           {"type", "graphic type", "width", "pen color", "pen style", "pen pattern", "brush color",
                            "brush pattern", "background color", "drawmode", "visible", "sensitive", "rectangle"},
                           {}, {});
    auto r = p.run();
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
    EXPECT_EQ(r.num("code"), 0);
    EXPECT_EQ(nums(r, g), (std::vector<double>{0, -1, 1, -1, 0, 2, -2, 2, -2, 0, 0, 1, 0, 0, 0, 0}));
}

// The pixels of each type, read back from the window after SHOW. Right
// and bottom of an object's rectangle are outside it, and a line leaves
// its end point out, as the window's own drawing does.
TEST_F(GraphicsTest, EachTypeDrawsItsPixels) {
    obj_prog p = window_program();
    // left, right, bottom, top
    p.call(0, "o", {"graphic type", "rectangle", "pen color", "brush color"}, {}, {0, 2, 10, 40, 30, 10, 12, 9});
    p.call(4, "o", {}, {}, {});
    p.call(0, "o", {"graphic type", "rectangle", "pen color"}, {}, {0, 1, 50, 70, 10, 10, 12});
    p.call(4, "o", {}, {}, {});
    p.call(0, "o", {"graphic type", "rectangle", "brush color", "pen pattern"}, {}, {0, 0, 100, 140, 50, 10, 10, 1});
    p.call(4, "o", {}, {}, {});
    p.call(0, "o", {"graphic type", "points", "brush color", "pen color"}, {},
           {0, 7, 3, 10, 60, 50, 60, 10, 100, 10, 12});
    p.call(4, "o", {}, {}, {});
    p.call(0, "o", {"graphic type", "rectangle", "brush color", "pen pattern", "start x", "start y", "stop x", "stop y"},
           {}, {0, 4, 100, 140, 100, 60, 12, 1, 140, 80, 120, 60});   // from three o'clock to twelve
    p.call(4, "o", {}, {}, {});
    p.call(0, "o", {"graphic type", "rectangle", "start arrow", "end arrow", "pen color"}, {},
           {0, 5, 160, 200, 30, 30, 0, 1, 12});
    p.call(4, "o", {}, {}, {});
    p.call(0, "o", {"graphic type", "rectangle", "brush color", "oval width", "oval height"}, {},
           {0, 6, 160, 200, 100, 60, 9, 20, 20});
    p.call(4, "o", {}, {}, {});
    p.call(0, "o", {"rectangle"}, {}, {0, 220, 260, 40, 10});   // no type: nothing
    p.call(4, "o", {}, {}, {});
    p.raw("bif 500(1)");
    static std::map<std::string, uint32_t> seen;
    seen.clear();
    auto r = p.run({{1, [] {
        ASSERT_GT(tk1(), 0);
        seen = {
            {"rect corner", px(10, 10)}, {"rect inside", px(20, 20)}, {"rect last", px(39, 29)},
            {"rect past", px(40, 30)}, {"line start", px(50, 10)}, {"line last", px(69, 10)},
            {"line end", px(70, 10)}, {"oval middle", px(120, 30)}, {"oval corner", px(101, 11)},
            {"polygon inside", px(30, 70)}, {"polygon outside", px(45, 95)},
            {"pie upper right", px(130, 70)}, {"pie lower left", px(110, 90)},
            {"arrow shaft", px(170, 30)}, {"arrow head side", px(195, 28)}, {"no head at start", px(161, 28)},
            {"round inside", px(180, 80)}, {"round corner", px(161, 61)}, {"round edge", px(180, 60)},
            {"untyped", px(240, 25)},
        };
    }}});
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
    EXPECT_EQ(r.num("code"), 0);
    const std::map<std::string, uint32_t> want = {
        {"rect corner", red}, {"rect inside", blue}, {"rect last", red}, {"rect past", white},
        {"line start", red}, {"line last", red}, {"line end", white}, {"oval middle", green},
        {"oval corner", white}, {"polygon inside", green}, {"polygon outside", white},
        {"pie upper right", red}, {"pie lower left", white},
        {"arrow shaft", red}, {"arrow head side", red}, {"no head at start", white},
        {"round inside", blue}, {"round corner", white}, {"round edge", black},
        {"untyped", white},
    };
    for (const auto& [k, v] : want) EXPECT_EQ(seen[k], v) << k;
}

// The window's own drawing lives in its backing pixmap; objects lie over
// it. An expose brings back both; ERASE and a move leave the drawing and
// take the object away; FREE does the same and empties its redraw entry.
TEST_F(GraphicsTest, ExposeEraseMoveAndFree) {
    obj_prog p = window_program();
    p.raw("bif 51(0, 0, 19, 19, 10)");   // green square, the program's own drawing
    p.call(0, "o", {"graphic type", "rectangle", "pen color", "brush color"}, {}, {0, 2, 10, 30, 30, 10, 12, 12});
    p.call(4, "o", {}, {}, {});
    p.raw("bif 500(1)");                 // lose the screen, expose
    p.call(5, "o", {}, {}, {});
    p.raw("bif 500(2)");
    p.call(4, "o", {}, {}, {});
    p.call(2, "o", {"rectangle"}, {}, {50, 70, 30, 10});
    p.raw("bif 500(3)");
    p.call(6, "o", {}, {}, {});
    p.raw("bif 500(4)");
    p.call(0, "o2", {}, {}, {0});        // 101 again
    // A polyline given new points leaves nothing where it was.
    p.call(0, "o3", {"graphic type", "points", "pen color", "width"}, {}, {0, 8, 2, 100, 25, 140, 25, 12, 3});
    p.call(4, "o3", {}, {}, {});
    p.raw("bif 500(5)");
    p.call(2, "o3", {"points"}, {}, {2, 100, 15, 140, 15});
    p.raw("bif 500(6)");
    static std::vector<std::vector<uint32_t>> seen;
    static uint32_t length;
    static int32_t kind;
    seen.clear();
    auto look = [] {
        pump_until([] { return false; }, 10);
        seen.push_back({px(5, 5), px(15, 15), px(25, 25), px(60, 20)});
    };
    auto r = p.run({{1, [look] {
                         look();
                         // Something covered the window: its surface is gone.
                         xp_dwin_clear(tk1(), 0x123456);
                         xp_dwin_invalidate_rect(tk1(), nullptr);
                         look();
                     }},
                    {2, look}, {3, look}, {4, [look] {
                         look();
                         window_record& w = windows.win[1];
                         length = w.redraw_length;
                         kind = vm_rds32(w.redraw_list + 4);
                     }},
                    {5, [] { pump_until([] { return false; }, 10); seen.push_back({px(120, 15), px(120, 25)}); }},
                    {6, [] { pump_until([] { return false; }, 10); seen.push_back({px(120, 15), px(120, 25)}); }}});
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
    EXPECT_EQ(r.num("code"), 0);
    EXPECT_EQ(r.num("o2"), 101);
    const std::vector<std::vector<uint32_t>> want = {
        {green, red, red, white},     // shown over the drawing
        {green, red, red, white},     // after the expose
        {green, green, white, white}, // erased: the drawing under it is back
        {green, green, white, red},   // moved
        {green, green, white, white}, // freed
        {white, red},                 // the polyline
        {red, white},                 // and moved by its points
    };
    EXPECT_EQ(seen, want);
    EXPECT_EQ(length, 16u);
    EXPECT_EQ(kind, 0);   // the freed object's entry is empty
}

// A window without a backing pixmap has nothing to copy back: ERASE clears
// the object's area to the background and draws the others again; a SET
// on a shown object draws it anew.
TEST_F(GraphicsTest, WithoutAPixmapEraseClearsAndSetRedraws) {
    obj_prog p;
    p.call(0, "w", {"visible", "immune", "rectangle", "background color"}, {}, {1, 1, 0, 100, 400, 340, 100, 11});
    p.call(4, "w", {}, {}, {});
    p.call(0, "o", {"graphic type", "rectangle", "pen color", "brush color"}, {}, {0, 2, 10, 40, 40, 10, 12, 12});
    p.call(4, "o", {}, {}, {});
    p.call(0, "o2", {"graphic type", "rectangle", "pen color", "brush color"}, {}, {0, 2, 30, 60, 40, 10, 9, 9});
    p.call(4, "o2", {}, {}, {});
    p.call(2, "o2", {"brush color", "pen color"}, {}, {10, 10});
    p.raw("bif 500(1)");
    p.call(5, "o2", {}, {}, {});
    p.raw("bif 500(2)");
    static std::vector<uint32_t> seen;
    static int32_t pixmap;
    seen.clear();
    auto look = [] {
        pump_until([] { return false; }, 10);
        for (int x : {20, 35, 50}) seen.push_back(px(x, 20));
        pixmap = windows.win[1].pixmap;
    };
    auto r = p.run({{1, look}, {2, look}});
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
    EXPECT_EQ(r.num("code"), 0);
    const uint32_t cyan = 0x00FFFF;   // colour 11
    EXPECT_EQ(pixmap, -1);
    EXPECT_EQ(seen, (std::vector<uint32_t>{red, green, green, red, red, cyan}));
}

// Values at the ends of the 32-bit range on a shown object: the drawing
// and the repaints saturate (no wrap), and GET gives back what was set.
TEST_F(GraphicsTest, FarAwayValuesOnAShownObject) {
    obj_prog p = window_program();
    p.call(0, "o", {"graphic type", "rectangle", "brush color", "pen color"}, {}, {0, 2, 10, 30, 30, 10, 12, 12});
    p.call(4, "o", {}, {}, {});
    p.call(2, "o", {"width", "rectangle"}, {}, {5000, -2147483648.0, 2147483647.0, 2147483647.0, -2147483648.0});
    p.call(2, "o", {"right relative", "bottom relative"}, {}, {1, 1});
    std::string g = p.call(3, "o", {"width", "rectangle"}, {}, {});
    p.call(0, "o2", {"graphic type", "points"}, {}, {0, 7, 2, -2147483648.0, 0, 2147483647.0, 5});
    p.call(4, "o2", {}, {}, {});
    p.raw("bif 500(1)");
    static uint32_t middle;
    auto r = p.run({{1, [] { pump_until([] { return false; }, 5); middle = px(150, 100); }}});
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
    EXPECT_EQ(r.num("code"), 0);
    EXPECT_EQ(nums(r, g), (std::vector<double>{5000, -2147483648.0, 2147483647.0, 2147483647.0, -2147483648.0}));
    EXPECT_EQ(middle, white);   // the relative edges put right and bottom far to the left and top
}

// Drawing with the bifs after an object is shown keeps the object on top
// (each drawing replays the list); a fill over the whole client area
// forgets that the window's objects are shown.
TEST_F(GraphicsTest, DrawingKeepsObjectsOnTopUntilAWholeFill) {
    obj_prog p = window_program();
    p.call(0, "o", {"graphic type", "rectangle", "brush color", "pen color"}, {}, {0, 2, 10, 30, 30, 10, 12, 12});
    p.call(4, "o", {}, {}, {});
    p.raw("bif 51(0, 0, 50, 50, 10)\n bif 500(1)");
    std::string g1 = p.call(3, "o", {"visible"}, {}, {});
    p.raw("bif 51(0, 0, 2000, 2000, 9)\n bif 500(2)");
    std::string g2 = p.call(3, "o", {"visible"}, {}, {});
    static std::vector<uint32_t> seen;
    seen.clear();
    auto r = p.run({{1, [] { seen.push_back(px(20, 20)); seen.push_back(px(40, 40)); }},
                    {2, [] { pump_until([] { return false; }, 5); seen.push_back(px(20, 20)); }}});
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
    EXPECT_EQ(r.num("code"), 0);
    EXPECT_EQ(seen, (std::vector<uint32_t>{red, green, blue}));
    EXPECT_EQ(nums(r, g1), std::vector<double>{1});
    EXPECT_EQ(nums(r, g2), std::vector<double>{0});
}

// "right relative" and "bottom relative" count from the client area's
// right and bottom edges; user units convert through the user rectangle.
TEST_F(GraphicsTest, RelativeEdgesAndUserUnits) {
    obj_prog p = window_program();
    p.call(0, "o", {"graphic type", "rectangle", "right relative", "bottom relative", "brush color", "pen color"}, {},
           {0, 2, 10, 20, 20, 5, 1, 1, 12, 12});   // right and bottom 20 pixels in from the edges
    p.call(4, "o", {}, {}, {});
    p.call(2, "w", {"user rectangle"}, {}, {0, 10, 0, 10});
    p.call(0, "o2", {"units", "graphic type", "rectangle", "brush color", "pen color"}, {},
           {0, 1, 2, 0, 1, 0, 1, 9, 9});   // the bottom left tenth of the client area
    p.call(4, "o2", {}, {}, {});
    std::string g = p.call(3, "o2", {"rectangle"}, {}, {});
    p.raw("bif 500(1)");
    static std::vector<uint32_t> seen;
    static int cw, ch;
    seen.clear();
    auto r = p.run({{1, [] {
        cw = windows.win[1].client_width;
        ch = windows.win[1].client_height;
        seen = {px(cw - 21, ch - 21), px(cw - 20, ch - 20), px(2, ch - 2), px(cw / 10 + 2, ch - 5)};
    }}});
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
    EXPECT_EQ(r.num("code"), 0);
    EXPECT_EQ(seen, (std::vector<uint32_t>{red, white, blue, white}));
    EXPECT_EQ(nums(r, g), (std::vector<double>{0, double(cw / 10), double(ch), double(int32_t(9.0 * ch / 10))}));
}

// A picture from a file, stretched into the rectangle pixel for pixel; its
// size, type and name read back; GET "image" gives a string another image
// object takes; COPY owns its points.
TEST_F(GraphicsTest, ImagesStretchedAndCopies) {
    startup_test::temp_dir dir;
    std::string bmp = dir / "two.bmp";
    {
        // 2 x 2, 24 bits, bottom-up: bottom row red, blue; top row green, white.
        const uint8_t file[] = {
            'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,
            40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0, 16, 0, 0, 0,
            0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
            0, 0, 255, 255, 0, 0, 0, 0,          // red, blue, padding
            0, 255, 0, 255, 255, 255, 0, 0,      // green, white, padding
        };
        std::ofstream(bmp, std::ios::binary).write(reinterpret_cast<const char*>(file), sizeof file);
    }
    obj_prog p = window_program();
    p.call(0, "o", {"graphic type", "rectangle", "filename"}, {bmp}, {0, 9, 10, 30, 30, 10});
    p.call(4, "o", {}, {}, {});
    std::string g = p.call(3, "o", {"image width", "image height", "filetype", "filename"}, {}, {});
    std::string im = p.call(3, "o", {"image"}, {}, {});
    // The string GET gave is the values$ of the next CREATE.
    std::string k = p.arrays({"graphic type", "rectangle", "image"}, {}, {0, 9, 50, 54, 14, 10});
    p.raw("bif 508(0, o2, a" + k + ", s" + im + ", v" + k + ")");
    p.call(4, "o2", {}, {}, {});
    std::string g2 = p.call(3, "o2", {"image width", "filename"}, {}, {});
    p.call(0, "o3", {"graphic type", "points"}, {}, {0, 8, 1, 5, 5});
    std::string c = p.call(1, "o3", {}, {}, {});
    p.raw("nelem1 v" + c + ", 1, e\n mov e, y");
    p.call(2, "y", {"points"}, {}, {2, 1, 1, 2, 2});
    std::string g3 = p.call(3, "o3", {"points"}, {}, {});
    p.raw("bif 500(1)");
    static std::vector<uint32_t> seen;
    seen.clear();
    auto r = p.run({{1, [] { seen = {px(10, 10), px(29, 10), px(10, 29), px(29, 29), px(19, 19), px(20, 20),
                                     px(30, 30), px(50, 10), px(53, 13)}; }}});
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
    EXPECT_EQ(r.num("code"), 0);
    EXPECT_EQ(nums(r, g), (std::vector<double>{2, 2}));
    EXPECT_EQ(strs(r, g), (std::vector<std::string>{"MS BMP", bmp}));
    EXPECT_EQ(seen, (std::vector<uint32_t>{green, white, red, blue, green, blue, white, green, blue}));
    EXPECT_EQ(nums(r, g2), (std::vector<double>{2}));
    EXPECT_EQ(strs(r, g2), (std::vector<std::string>{""}));   // a picture from a string has no file
    EXPECT_EQ(nums(r, g3), (std::vector<double>{1, 5, 5}));   // the copy's points are its own
}

// Graphic objects take no clicks of their own: a click on one reaches the
// program as the window's "SINGLE" at that position, and SELECT does
// nothing; text-edit methods raise -11229.
TEST_F(GraphicsTest, ClicksOnAnObjectAreTheWindows) {
    obj_prog p = window_program();
    p.call(0, "o", {"graphic type", "rectangle"}, {}, {0, 2, 10, 60, 60, 10});
    p.call(4, "o", {}, {}, {});
    p.call(7, "o", {}, {}, {});
    p.raw("bif 442(-1, t, ew, a, b)\n bif 500(1)\n bif 442(0, t, ew, a, b)");
    p.call(20, "o", {}, {}, {});
    auto r = p.run({{1, [] {
        xp_test_mouse(tk1(), xp_e_mouse_down, 30, 40);
        pump_until([] { return event_queue.length >= 1; });
    }}});
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
    EXPECT_EQ(r.num("code"), -11229);
    EXPECT_EQ(r.str("t"), "SINGLE");
    EXPECT_EQ(r.num("ew"), 1);
    EXPECT_EQ(r.num("a"), 30);
    EXPECT_EQ(r.num("b"), 40);
}

}  // namespace
