// Controls through B-code programs: every control type's attributes, the
// native Qt controls made at the first SHOW and changed by SET afterwards,
// the control events (clicks, keys, scroll actions and list choices
// injected through the toolkit test interface), groups and radio button
// exclusivity, and the edge cases of the Object interface for controls.
#include <gtest/gtest.h>

#include <algorithm>

#include "objects/controls.h"
#include "objects_support.h"
#include "window/toolkit/xp_controls.h"

using namespace obj_tests;

namespace {

struct ControlsTest : ::testing::Test {
    void TearDown() override { window_cleanup(); }
};

// A shown window 1 (the current window afterwards): the controls created
// after it belong to it.
void open_window(obj_prog& p, double width = 640, double height = 420) {
    p.call(0, "w", {"visible", "rectangle"}, {}, {1, 1, 40, 40 + width, 60 + height, 60});
    p.call(4, "w", {}, {}, {});
}

// CREATE kind 2 of `type` at (l, t, r, b) with more attributes after the
// type and the rectangle; returns the call's arrays.
std::string control(obj_prog& p, const std::string& id, int type, std::vector<double> ltrb,
                    std::vector<std::string> attrs = {}, std::vector<std::string> s = {}, std::vector<double> n = {}) {
    std::vector<std::string> a = {"rectangle", "control type"};
    a.insert(a.end(), attrs.begin(), attrs.end());
    std::vector<double> v = {2, ltrb[0], ltrb[2], ltrb[3], ltrb[1], double(type)};
    v.insert(v.end(), n.begin(), n.end());
    return p.call(0, id, a, s, v);
}

control_record& rec_of(int32_t id) {
    object_entry* e = object_at(id);
    EXPECT_NE(e, nullptr) << id;
    return *control_of(*e);
}
xp_id native(int32_t id) { return rec_of(id).tk_control; }

// --- attributes --------------------------------------------------------------

// Each attribute of each type set and read back: once on a control never
// shown (the record only), once on a shown one (the native control).
TEST_F(ControlsTest, AttributesOfEveryTypeSetAndReadBack) {
    struct row {
        int type;
        std::vector<std::string> set;
        std::vector<std::string> set_s;
        std::vector<double> set_n;
        std::vector<std::string> get;
        std::vector<std::string> get_s;
        std::vector<double> get_n;
        std::vector<double> get_n_shown;   // when it differs once shown
    };
    const row rows[] = {
        {12, {"text"}, {"OK"}, {}, {"text"}, {"OK"}, {}, {}},
        {12, {"default"}, {}, {7}, {"default"}, {}, {1}, {}},
        {12, {"text justify"}, {}, {2}, {"text justify"}, {}, {2}, {}},
        {12, {"up icon", "down icon", "cid"}, {}, {}, {"up icon", "button group", "state"}, {}, {0, 0}, {}},
        {13, {"state"}, {}, {-3}, {"state"}, {}, {-1}, {}},
        {13, {"text", "default"}, {"Radio"}, {-2}, {"text", "default"}, {"Radio"}, {-1}, {}},
        {14, {"state"}, {}, {5}, {"state"}, {}, {1}, {}},
        {14, {"state", "state"}, {}, {1, 0}, {"state"}, {}, {0}, {}},
        {15, {"single increment", "page increment", "start range", "end range", "proportion", "textedit"},
         {}, {3, 7, 10, 50, 5, 9},
         {"single increment", "page increment", "start range", "end range", "proportion", "textedit"},
         {}, {3, 7, 10, 50, 5, 9}, {}},
        {15, {}, {}, {}, {"single increment", "page increment", "position", "start range", "end range", "proportion"},
         {}, {1, 10, 1, 0, 100, 1}, {}},
        // The position is clamped to the thumb's last place on the native bar.
        {16, {"position"}, {}, {200}, {"position"}, {}, {200}, {99}},
        {16, {"proportion", "position"}, {}, {20, 95}, {"position", "proportion"}, {}, {95, 20}, {80, 20}},
        {16, {"start range", "end range"}, {}, {-5, 30}, {"start range", "end range"}, {}, {0, 30}, {}},
        {17, {"text", "format", "exit char", "exit char"}, {"hello", "###"}, {27, 13},
         {"text", "format", "exit char"}, {"hello", "###"}, {27, 13}, {}},
        {17, {"selection"}, {}, {1, 3}, {"selection mode"}, {}, {}, {}},   // GET: -11223 below
        {18, {"text", "text justify"}, {"Label"}, {1}, {"text", "text justify"}, {"Label"}, {1}, {}},
        {19, {"selection mode"}, {}, {2}, {"selection mode"}, {}, {2}, {}},
        {19, {"selection mode", "selection mode"}, {}, {1, 5}, {"selection mode"}, {}, {1}, {}},
        {19, {"list"}, {"a", "", "c"}, {3}, {"list"}, {"a", "", "c"}, {}, {}},
        {19, {"list", "selection"}, {"a", "b", "c"}, {3, 1, 2}, {"selection"}, {}, {0}, {1, 2}},
        {20, {"list", "selection"}, {"x", "y", "z"}, {3, 1}, {"list", "selection"}, {"x", "y", "z"}, {0}, {1, 1}},
        {21, {"text", "format", "list"}, {"typed", "fmt", "p", "q"}, {2}, {"text", "format", "list"},
         {"typed", "fmt", "p", "q"}, {}, {}},
        {22, {"title"}, {"Options"}, {}, {"title"}, {"Options"}, {}, {}},
    };
    for (const row& c : rows) {
        for (bool shown : {false, true}) {
            obj_prog p;
            if (shown) open_window(p);
            control(p, "o", c.type, {10, 10, 110, 60});
            if (shown) p.call(4, "o", {}, {}, {});
            if (!c.set.empty()) p.call(2, "o", c.set, c.set_s, c.set_n);
            std::string g = p.call(3, "o", c.get, {}, {});
            auto r = p.run();
            std::string what = std::to_string(c.type) + " " + (c.get.empty() ? "" : c.get[0]) + (shown ? " shown" : "");
            ASSERT_EQ(r.end_text(), "program_exit(0)") << what << r.asm_errors << r.fatal_text;
            if (c.type == 17 && c.get[0] == "selection mode") {
                EXPECT_EQ(r.num("code"), err_obj_attr_not_used) << what;
                continue;
            }
            EXPECT_EQ(r.num("code"), 0) << what;
            EXPECT_EQ(strs(r, g), c.get_s) << what;
            const auto& want = shown && !c.get_n_shown.empty() ? c.get_n_shown : c.get_n;
            EXPECT_EQ(nums(r, g), want) << what;
            window_cleanup();
        }
    }
}

// What a type does not take, and values that are refused.
TEST_F(ControlsTest, RefusedAttributesAndValues) {
    struct row {
        const char* what;
        int type;          // -1: the type is never set
        int method;
        std::vector<std::string> attrs;
        std::vector<std::string> s;
        std::vector<double> n;
        int32_t code;
    };
    const row rows[] = {
        {"title of a push button", 12, 2, {"title"}, {"t"}, {}, err_obj_attr_not_used},
        {"state of a push button", 12, 2, {"state"}, {}, {1}, err_obj_attr_not_used},
        {"default of static text", 18, 2, {"default"}, {}, {1}, err_obj_attr_not_used},
        {"text of a list box", 19, 2, {"text"}, {"t"}, {}, err_obj_attr_not_used},
        {"text of a scroll bar (GET)", 15, 3, {"text"}, {}, {}, err_obj_attr_not_used},
        {"list of an edit field", 17, 2, {"list"}, {}, {0}, err_obj_attr_not_used},
        {"position of a check box", 14, 2, {"position"}, {}, {1}, err_obj_attr_not_used},
        {"selection of a list edit", 21, 2, {"selection"}, {}, {1}, err_obj_attr_not_used},
        {"text before the type", -1, 2, {"text"}, {"t"}, {}, err_obj_attr_not_used},
        {"visible", 12, 2, {"visible"}, {}, {1}, err_obj_attr_not_used},
        {"a text-edit attribute of a button", 12, 2, {"wrap"}, {}, {1}, err_obj_attr_not_used},
        {"control type 11", 12, 2, {"control type"}, {}, {11}, err_obj_control_type},
        {"control type 24", 12, 2, {"control type"}, {}, {24}, err_obj_control_type},
        {"an empty rectangle", 12, 2, {"rectangle"}, {}, {10, 10, 5, 20}, err_obj_rect_empty},
        {"a list one string short", 19, 2, {"list"}, {"a", "b"}, {3}, err_obj_not_enough_values},
        {"an edit selection of one number", 17, 2, {"selection"}, {}, {1}, err_obj_not_enough_values},
        {"a text-edit method on a button", 12, 20, {}, {}, {}, err_obj_not_textedit},
        {"SELECT before the type", -1, 7, {}, {}, {}, err_obj_control_type},
        {"a misspelt name", 12, 2, {"txet"}, {"t"}, {}, err_obj_bad_attribute},
    };
    for (const row& c : rows) {
        obj_prog p;
        if (c.type >= 0) control(p, "o", c.type, {10, 10, 110, 60});
        else p.call(0, "o", {}, {}, {2});
        p.call(c.method, "o", c.attrs, c.s, c.n);
        auto r = p.run();
        ASSERT_EQ(r.end_text(), "program_exit(0)") << c.what << r.asm_errors << r.fatal_text;
        EXPECT_EQ(r.num("code"), c.code) << c.what;
        window_cleanup();
    }
}

TEST_F(ControlsTest, ControlTypeAndCidSkipOneElement) {
    obj_prog p;
    control(p, "o", 12, {10, 20, 110, 60});
    std::string g = p.call(3, "o", {"control type", "rectangle", "cid", "state"}, {}, {});
    auto r = p.run();
    ASSERT_EQ(r.num("code"), 0);
    std::vector<double> v = nums(r, g);
    ASSERT_EQ(v.size(), 9u);
    EXPECT_EQ(v[0], 12);
    EXPECT_EQ((std::vector<double>{v[2], v[3], v[4], v[5]}), (std::vector<double>{10, 110, 60, 20}));
    EXPECT_EQ(v[6], 101);   // cid, then one element skipped
    EXPECT_EQ(v[8], 0);     // state
}

// Ten exit characters at most: freed slots are reused, and a full field
// refuses removals too.
TEST_F(ControlsTest, ExitCharactersReuseFreedSlots) {
    obj_prog p;
    control(p, "o", 17, {10, 10, 110, 40});
    p.call(2, "o", {"exit char", "exit char", "exit char", "exit char"}, {}, {9, 13, -9, 27});
    std::string g = p.call(3, "o", {"exit char"}, {}, {});
    p.call(2, "o", {"exit char", "exit char", "exit char", "exit char", "exit char", "exit char", "exit char",
                    "exit char"},
           {}, {1, 2, 3, 4, 5, 6, 7, 8});
    std::string full = p.call(3, "o", {"exit char"}, {}, {});
    p.call(2, "o", {"exit char"}, {}, {-1});   // raises: ten held
    auto r = p.run();
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
    EXPECT_EQ(nums(r, g), (std::vector<double>{27, 13}));
    EXPECT_EQ(nums(r, full).size(), 10u);
    EXPECT_EQ(r.num("code"), err_ctl_exit_chars);

    obj_prog q;
    control(q, "o", 17, {10, 10, 110, 40});
    for (int i = 0; i < 10; i++) q.call(2, "o", {"exit char"}, {}, {double(40 + i)});
    q.call(2, "o", {"exit char"}, {}, {40});   // already held: still refused, ten are held
    EXPECT_EQ(q.run().num("code"), err_ctl_exit_chars);
}

// The defaults that setting the type brings.
TEST_F(ControlsTest, TypeDefaults) {
    obj_prog p;
    open_window(p);
    control(p, "o", 16, {10, 10, 30, 210});
    std::string v = p.call(3, "o", {"page increment"}, {}, {});
    p.call(0, "o2", {"control type"}, {}, {2, 16});   // no rectangle: no height
    std::string v0 = p.call(3, "o2", {"page increment"}, {}, {});
    control(p, "o3", 18, {10, 10, 110, 30});
    std::string st = p.call(3, "o3", {"sensitive"}, {}, {});
    std::string pb = p.call(3, "o", {"type"}, {}, {});
    int32_t line = 0;
    p.raw("bif 500(1)");
    auto r = p.run({{1, [&] { line = windows.win[1].font.line_height; }}});
    ASSERT_EQ(r.num("code"), 0);
    ASSERT_GT(line, 0);
    EXPECT_EQ(nums(r, v), (std::vector<double>{double(200 / line)}));
    EXPECT_EQ(nums(r, v0), (std::vector<double>{10}));
    EXPECT_EQ(nums(r, st), (std::vector<double>{0}));
    EXPECT_EQ(nums(r, pb), (std::vector<double>{2}));
}

// COPY takes the type data but not the native control; FREE releases the
// id for reuse and later methods on it raise -11221.
TEST_F(ControlsTest, CopyAndFree) {
    obj_prog p;
    open_window(p);
    control(p, "o", 19, {10, 10, 110, 100}, {"list", "selection mode"}, {"a", "b"}, {2, 1});
    p.call(4, "o", {}, {}, {});
    std::string cp = p.call(1, "o", {}, {}, {});
    p.raw("nelem1 v" + cp + ", 1, e\n mov e, o2");
    std::string g = p.call(3, "o2", {"list", "selection mode", "visible", "control type"}, {}, {});
    p.raw("bif 500(1)");
    p.call(6, "o", {}, {}, {});
    size_t at = p.mark();
    p.call(0, "o3", {}, {}, {2});   // after the block: the freed id is handed out again
    p.move_after(at);
    p.call(3, "o", {"type"}, {}, {});   // raises: 101 is free
    xp_id copy_native = 0;
    auto r = p.run({{1, [&] { copy_native = rec_of(102).tk_control; }}});
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
    EXPECT_EQ(r.num("o2"), 102);
    EXPECT_EQ(strs(r, g), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(nums(r, g), (std::vector<double>{1, 0, 19}));
    EXPECT_EQ(copy_native, -1);          // the copy is not realised
    EXPECT_EQ(r.num("o3"), 101);
    EXPECT_EQ(r.num("code"), err_obj_freed);
}

// --- native controls ---------------------------------------------------------

// Every kind made natively at its first SHOW from the values SET gave
// before, placed at its rectangle; SET afterwards changes it at once.
TEST_F(ControlsTest, NativeControlsFollowTheRecord) {
    obj_prog p;
    p.decls += "num c1, c2, c3, c4, c5, c6, c7, c8, c9, c10, c11\n";
    open_window(p);
    control(p, "c1", 12, {10, 10, 100, 35}, {"text", "default"}, {"Push"}, {1});
    control(p, "c2", 13, {10, 40, 100, 60}, {"text", "state"}, {"Radio"}, {1});
    control(p, "c3", 14, {10, 65, 100, 85}, {"text", "sensitive"}, {"Check"}, {0});
    control(p, "c4", 15, {10, 90, 200, 106}, {"end range", "position"}, {}, {50, 20});
    control(p, "c5", 16, {210, 10, 226, 200}, {}, {}, {});
    control(p, "c6", 17, {240, 10, 400, 34}, {"text"}, {"field"}, {});
    control(p, "c7", 18, {240, 40, 400, 60}, {"text", "text justify"}, {"Static"}, {2});
    control(p, "c8", 19, {240, 70, 400, 170}, {"list", "selection"}, {"one", "two", "three"}, {3, 1, 1});
    control(p, "c9", 20, {410, 10, 560, 34}, {"list", "selection"}, {"red", "green"}, {2, 1});
    control(p, "c10", 21, {410, 40, 560, 64}, {"list", "text"}, {"p", "q", "typed"}, {2});
    control(p, "c11", 22, {5, 120, 205, 200}, {"title"}, {"Box"}, {});
    for (int i = 1; i <= 11; i++) p.call(4, "c" + std::to_string(i), {}, {}, {});
    p.raw("bif 500(1)");
    p.call(2, "c1", {"text", "rectangle"}, {"Moved"}, {20, 120, 45, 15});
    p.call(2, "c2", {"state"}, {}, {0});
    p.call(2, "c3", {"state", "sensitive"}, {}, {1, 1});
    p.call(2, "c4", {"position"}, {}, {30});
    p.call(2, "c6", {"text", "selection"}, {"changed"}, {1, 3});
    p.call(2, "c8", {"list"}, {"only", "two"}, {2});
    p.call(2, "c11", {"title"}, {"Other"}, {});
    p.call(5, "c7", {}, {}, {});
    p.raw("bif 500(2)");
    p.call(4, "c7", {}, {}, {});
    p.raw("bif 500(3)");
    auto r = p.run({
        {1, [] {
             xp_id b = native(101);
             ASSERT_TRUE(xp_ctl_valid(b));
             EXPECT_EQ(xp_ctl_get_title(b), "Push");
             EXPECT_EQ(xp_ctl_get_rect(b), (xp_rect{10, 10, 100, 35}));
             EXPECT_TRUE(xp_ctl_is_visible(b));
             EXPECT_TRUE(xp_ctl_is_checked(native(102)));
             EXPECT_FALSE(xp_ctl_is_enabled(native(103)));
             EXPECT_EQ(xp_ctl_get_scroll_pos(native(104)), 20);
             EXPECT_EQ(xp_ctl_get_title(native(106)), "field");
             EXPECT_EQ(xp_ctl_get_title(native(107)), "Static");
             EXPECT_TRUE(xp_ctl_is_enabled(native(107)));   // not sensitive, but not greyed
             EXPECT_EQ(xp_ctl_list_items(native(108)), (std::vector<std::string>{"one", "two", "three"}));
             EXPECT_EQ(xp_ctl_list_selected(native(108)), (std::vector<int>{1}));
             EXPECT_EQ(xp_ctl_list_selected(native(109)), (std::vector<int>{1}));
             EXPECT_EQ(xp_ctl_get_title(native(110)), "typed");
             EXPECT_EQ(xp_ctl_list_items(native(110)), (std::vector<std::string>{"p", "q"}));
             EXPECT_EQ(xp_ctl_get_title(native(111)), "Box");
         }},
        {2, [] {
             EXPECT_EQ(xp_ctl_get_title(native(101)), "Moved");
             EXPECT_EQ(xp_ctl_get_rect(native(101)), (xp_rect{20, 15, 120, 45}));
             EXPECT_FALSE(xp_ctl_is_checked(native(102)));
             EXPECT_TRUE(xp_ctl_is_checked(native(103)));
             EXPECT_TRUE(xp_ctl_is_enabled(native(103)));
             EXPECT_EQ(xp_ctl_get_scroll_pos(native(104)), 30);
             EXPECT_EQ(xp_ctl_get_title(native(106)), "changed");
             EXPECT_EQ(xp_ctl_list_items(native(108)), (std::vector<std::string>{"only", "two"}));
             EXPECT_EQ(xp_ctl_list_selected(native(108)), (std::vector<int>{1}));   // re-applied
             EXPECT_EQ(xp_ctl_get_title(native(111)), "Other");
             EXPECT_FALSE(xp_ctl_is_visible(native(107)));
         }},
        {3, [] { EXPECT_TRUE(xp_ctl_is_visible(native(107))); }},
    });
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
    EXPECT_EQ(r.num("code"), 0);
    EXPECT_EQ(r.num("c11"), 111);
}

// A right- and bottom-relative control is placed against the client
// area's size, and follows it when the window is resized.
TEST_F(ControlsTest, RelativePlacementFollowsTheWindow) {
    obj_prog p;
    p.call(0, "w", {"visible", "rectangle", "resize box"}, {}, {1, 1, 40, 440, 360, 60, 1});
    p.call(4, "w", {}, {}, {});
    control(p, "o", 12, {10, 20, 30, 40}, {"right relative", "bottom relative"}, {}, {1, 1});
    p.call(4, "o", {}, {}, {});
    p.raw("bif 500(1)");
    std::string g = p.call(3, "o", {"rectangle", "relative", "left relative"}, {}, {});
    xp_rect first, after;
    int cw = 0, ch = 0;
    auto r = p.run({
        {1, [&] {
             ASSERT_GE(native(101), 0);
             cw = windows.win[1].client_width;
             ch = windows.win[1].client_height;
             first = xp_ctl_get_rect(native(101));
             xp_test_resize(windows.win[1].tk_window, cw - 100, ch - 50);
             pump_until([&] { return xp_ctl_get_rect(native(101)) != first; });
             after = xp_ctl_get_rect(native(101));
         }},
    });
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
    EXPECT_EQ(r.num("code"), 0);
    EXPECT_EQ(first, (xp_rect{10, 20, cw - 30, ch - 40}));
    EXPECT_EQ(after, (xp_rect{10, 20, cw - 100 - 30, ch - 50 - 40}));
    EXPECT_EQ(nums(r, g), (std::vector<double>{10, 30, 40, 20, 1, 0}));   // as set
}

// The window's list of controls is its focus order: the controls in the
// order they were made natively, without the freed ones, reordered by the
// window's SET "focus order".
TEST_F(ControlsTest, WindowsFocusOrderListsItsControls) {
    obj_prog p;
    open_window(p);
    for (int i = 0; i < 3; i++) control(p, "o", 12, {10, 10 + 30.0 * i, 100, 30 + 30.0 * i});
    control(p, "o", 14, {200, 10, 300, 30});   // 104: never shown
    for (int id : {103, 101, 102}) p.raw("mov " + std::to_string(id) + ", o\n bif 508(4, o, a1, s1, v1)");
    std::string made = p.call(3, "w", {"focus order"}, {}, {});
    p.call(2, "w", {"focus order"}, {}, {102, 0});
    std::string moved = p.call(3, "w", {"focus order"}, {}, {});
    p.raw("mov 101, o");
    p.call(6, "o", {}, {}, {});
    std::string freed = p.call(3, "w", {"focus order"}, {}, {});
    auto r = p.run();
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
    EXPECT_EQ(r.num("code"), 0);
    EXPECT_EQ(nums(r, made), (std::vector<double>{3, 103, 101, 102}));
    EXPECT_EQ(nums(r, moved), (std::vector<double>{3, 102, 103, 101}));
    EXPECT_EQ(nums(r, freed), (std::vector<double>{2, 102, 103}));
}

// A control shown in the hidden default window brings the window up, as
// the first output there does.
TEST_F(ControlsTest, ShownInTheDefaultWindowShowsIt) {
    obj_prog p;
    control(p, "o", 12, {10, 10, 100, 40}, {"text"}, {"Go"}, {});
    p.raw("bif 500(1)");
    p.call(4, "o", {}, {}, {});
    p.raw("bif 500(2)");
    bool before = true, after = false, button = false;
    auto r = p.run({
        {1, [&] { before = xp_vobj_is_visible(win0()); }},
        {2, [&] {
             after = xp_vobj_is_visible(win0());
             button = xp_ctl_is_visible(native(101));
         }},
    });
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
    EXPECT_EQ(r.num("code"), 0);
    EXPECT_FALSE(before);
    EXPECT_TRUE(after);
    EXPECT_TRUE(button);
}

// Selection modes act on the native list: single keeps one item, multiple
// and extended keep several; "selection" with a first number 0 deselects.
TEST_F(ControlsTest, ListBoxSelectionModes) {
    struct row {
        int mode;
        std::vector<double> sets;   // pairs of "selection" values
        std::vector<double> got;
    };
    const row rows[] = {
        {0, {1, 0, 1, 2}, {1, 2}},
        {1, {1, 0, 1, 2}, {2, 0, 2}},
        {2, {1, 0, 1, 3, 1, 1}, {3, 0, 1, 3}},
        {1, {1, 0, 1, 2, 0, 0}, {1, 2}},
        {1, {1, 7, 0, 9}, {0}},   // items that are not there: nothing
    };
    for (const row& c : rows) {
        obj_prog p;
        open_window(p);
        control(p, "o", 19, {10, 10, 200, 120}, {"selection mode", "list"}, {"a", "b", "c", "d"}, {double(c.mode), 4});
        p.call(4, "o", {}, {}, {});
        std::vector<std::string> attrs(c.sets.size() / 2, "selection");
        p.call(2, "o", attrs, {}, c.sets);
        std::string g = p.call(3, "o", {"selection"}, {}, {});
        auto r = p.run();
        ASSERT_EQ(r.end_text(), "program_exit(0)") << c.mode << r.asm_errors << r.fatal_text;
        EXPECT_EQ(r.num("code"), 0) << c.mode;
        EXPECT_EQ(nums(r, g), c.got) << c.mode;
        window_cleanup();
    }
}

// --- events ------------------------------------------------------------------

// A program that turns event-handling mode on and then, for each step k,
// runs step k (bif 500) and takes every event that came, logging
// "NAME x1 x2;" for each. Burst-safe: a scroll burst started inside a step
// runs the same polling loop.
struct recorder {
    obj_prog p;
    int steps = 0;
    recorder() { p.decls += "num ew, a, b, i\n str t, log, s\n"; }
    void start() { p.raw("bif 442(-1, t, ew, a, b)"); }
    void step() {
        std::string k = std::to_string(++steps);
        p.raw("bif 500(" + k + ")\n mov 0, i\n"
              "p" + k + ": bif 442(0, t, ew, a, b)\n seq t, \"\"\n bset i" + k + "\n"
              " cat log, t, log\n bif 13(a, s)\n cat log, \" \", log\n cat log, s, log\n"
              " bif 13(b, s)\n cat log, \" \", log\n cat log, s, log\n cat log, \";\", log\n"
              "i" + k + ": add i, 1, i\n gt i, 20000\n bclr p" + k);
    }
};

// Pumps long enough for posted test input and what follows it to arrive.
void settle() { pump_until([] { return false; }, 20); }

TEST_F(ControlsTest, EventsOfEveryKind) {
    recorder rc;
    obj_prog& p = rc.p;
    open_window(p);
    control(p, "o", 12, {10, 10, 100, 35}, {"text"}, {"Push"}, {});
    control(p, "o", 14, {10, 40, 100, 60}, {"text"}, {"Check"}, {});
    control(p, "o", 13, {10, 65, 100, 85}, {"text"}, {"Radio"}, {});
    control(p, "o", 17, {120, 10, 300, 34}, {"exit char"}, {}, {42});
    control(p, "o", 19, {120, 40, 300, 140}, {"list"}, {"zero", "one", "two"}, {3});
    control(p, "o", 20, {320, 10, 460, 34}, {"list"}, {"red", "green"}, {2});
    control(p, "o", 21, {320, 40, 460, 64}, {"list"}, {"p", "q"}, {2});
    control(p, "o", 16, {480, 10, 496, 200}, {"end range", "page increment"}, {}, {100, 10});
    control(p, "o", 15, {10, 150, 100, 166}, {}, {}, {});
    control(p, "o", 18, {10, 180, 100, 200}, {"text"}, {"Static"}, {});
    for (int id = 101; id <= 110; id++) p.raw("mov " + std::to_string(id) + ", o\n bif 508(4, o, a1, s1, v1)");
    rc.start();
    // 1: clicks on the buttons and boxes; the static text gives nothing of its own.
    rc.step();
    // 2: the edit field selected by the program, typed into, left by Tab.
    p.call(7, "o2", {}, {}, {});
    rc.step();
    // 3: typed into again and left by its exit character.
    p.call(7, "o2", {}, {}, {});
    rc.step();
    std::string text = p.call(3, "o2", {"text"}, {}, {});
    // 4: lists.
    rc.step();
    std::string sel = p.call(3, "o3", {"selection"}, {}, {});
    std::string sel2 = p.call(3, "m", {"selection"}, {}, {});
    // 5: the list edit selected, typed into, left by Enter.
    p.call(7, "g", {}, {}, {});
    rc.step();
    std::string text2 = p.call(3, "g", {"text"}, {}, {});
    // 6: scroll bars.
    rc.step();
    std::string pos = p.call(3, "w2", {"position"}, {}, {});
    // The ids the calls above name, set before they run.
    p.body = "mov 104, o2\n mov 105, o3\n mov 106, m\n mov 107, g\n mov 108, w2\n" + p.body;
    auto r = p.run({
        {1, [] {
             for (int id : {101, 102, 103, 110}) xp_test_ctl_click(native(id));
             settle();
         }},
        {2, [] {
             settle();
             xp_test_ctl_type(native(104), "abc");
             xp_test_ctl_key(native(104), 9);
             settle();
         }},
        {3, [] {
             settle();
             xp_test_ctl_type(native(104), "d*");
             settle();
         }},
        {4, [] {
             xp_test_ctl_list(native(105), 2);
             settle();
             xp_test_ctl_list(native(105), 1, true);
             xp_test_ctl_list(native(106), 1);
             xp_test_ctl_list(native(107), 0);   // a list edit's list: nothing
             settle();
         }},
        {5, [] {
             settle();
             xp_test_ctl_type(native(107), "zz");
             xp_test_ctl_key(native(107), 13);
             settle();
         }},
        {6, [] {
             xp_id v = native(108), h = native(109);
             xp_test_ctl_scroll(v, xp_sc_line_down);
             xp_test_ctl_scroll(v, xp_sc_page_down);
             xp_test_ctl_scroll(v, xp_sc_thumb_track, 40);
             xp_test_ctl_scroll(v, xp_sc_thumb, 45);
             xp_test_ctl_scroll(h, xp_sc_line_up);
             xp_test_ctl_scroll(h, xp_sc_line_down);
             settle();
         }},
    });
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
    EXPECT_EQ(r.num("code"), 0);
    std::string got = r.str("log");
    auto has = [&](const std::string& s) { return got.find(s) != std::string::npos; };
    EXPECT_TRUE(has("CONTROL SELECT 0 101;CONTROL DESELECTED -1 101;CONTROL SELECT 0 102;CONTROL DESELECTED -1 102;"
                    "CONTROL SELECT 0 103;CONTROL DESELECTED -1 103;"))
        << got;
    EXPECT_FALSE(has(" 110;")) << got;
    EXPECT_TRUE(has("CONTROL SELECT 0 104;CONTROL DESELECTED 9 104;CONTROL SELECT 0 104;CONTROL DESELECTED 42 104;"))
        << got;
    EXPECT_EQ(strs(r, text), (std::vector<std::string>{"abcd"}));
    EXPECT_TRUE(has("CONTROL SINGLE 0 105;")) << got;
    EXPECT_TRUE(has("CONTROL DOUBLE 0 105;")) << got;
    EXPECT_TRUE(has("CONTROL SINGLE 0 106;")) << got;
    EXPECT_EQ(nums(r, sel), (std::vector<double>{1, 1}));
    EXPECT_EQ(nums(r, sel2), (std::vector<double>{1, 1}));
    EXPECT_TRUE(has("CONTROL SELECT 0 107;CONTROL DESELECTED 13 107;")) << got;
    EXPECT_FALSE(has("CONTROL SINGLE 0 107;")) << got;
    EXPECT_EQ(strs(r, text2), (std::vector<std::string>{"pzz"}));   // "p" chosen from the list, then typed on
    EXPECT_TRUE(has("DOWN 2 108;PAGEDOWN 12 108;VSCROLL 40 108;")) << got;   // a page is the page increment
    EXPECT_TRUE(has("END VSCROLL 45 108;")) << got;
    EXPECT_TRUE(has("LEFT 0 109;RIGHT 1 109;")) << got;
    EXPECT_EQ(nums(r, pos), (std::vector<double>{45}));
    EXPECT_FALSE(has("KEYPRESS")) << got;   // the keys that ended editing are the fields'
}

// A page moves a bar by its page increment, whatever its thumb's size:
// the window's own bars and a scroll-bar control alike.
TEST_F(ControlsTest, PagesMoveByThePageIncrement) {
    recorder rc;
    obj_prog& p = rc.p;
    p.call(0, "w",
           {"visible", "rectangle", "vscroll", "hscroll", "page vertical", "page horizontal", "position vertical",
            "proportion vertical"},
           {}, {1, 1, 40, 680, 480, 60, 1, 1, 5, 15, 20, 40});
    p.call(4, "w", {}, {}, {});
    control(p, "o", 16, {560, 10, 576, 200}, {"page increment", "position", "proportion"}, {}, {8, 30, 20});
    p.call(4, "o", {}, {}, {});
    rc.start();
    rc.step();
    auto r = p.run({{1, [] {
                         xp_id tk = windows.win[1].tk_window, bar = native(101);
                         xp_test_scroll(tk, 0, xp_sc_page_down);
                         xp_test_scroll(tk, 1, xp_sc_page_down);
                         xp_test_ctl_scroll(bar, xp_sc_page_down);
                         xp_test_ctl_scroll(bar, xp_sc_page_up);
                         xp_test_ctl_scroll(bar, xp_sc_page_up);
                         settle();
                     }}});
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
    EXPECT_EQ(r.num("code"), 0);
    EXPECT_EQ(r.str("log"), "PAGEDOWN 25 -2;PAGERIGHT 15 -1;PAGEDOWN 38 101;PAGEUP 30 101;PAGEUP 22 101;");
}

// SET "control type" on a control whose native one exists: a native
// control of the new type takes the old one's place, at the same
// rectangle, shown or hidden as before, with what the user left in the
// old one (a field's text, a list's choice), and its place in the focus
// order. Setting the type it already has keeps the native control.
TEST_F(ControlsTest, ANewControlTypeRemakesTheNativeControl) {
    static xp_id before[5];
    obj_prog p;
    open_window(p);
    control(p, "o", 12, {10, 10, 120, 35}, {"text"}, {"Push"}, {});
    control(p, "o", 17, {10, 40, 200, 64}, {"text"}, {"x"}, {});
    control(p, "o", 19, {10, 70, 200, 170}, {"list"}, {"a", "b", "c"}, {3});
    control(p, "o", 14, {10, 180, 120, 200}, {"text"}, {"Box"}, {});
    control(p, "o", 15, {220, 10, 420, 26}, {"position"}, {}, {40});
    for (int id = 101; id <= 105; id++) p.raw("mov " + std::to_string(id) + ", o\n bif 508(4, o, a1, s1, v1)");
    p.raw("mov 104, o\n bif 508(5, o, a1, s1, v1)");   // the box erased
    p.raw("bif 500(1)");
    p.raw("mov 101, o");
    p.call(2, "o", {"control type", "state"}, {}, {14, 1});
    p.raw("mov 102, o");
    p.call(2, "o", {"control type"}, {}, {18});
    p.raw("mov 103, o");
    p.call(2, "o", {"control type"}, {}, {20});
    p.raw("mov 104, o");
    p.call(2, "o", {"control type"}, {}, {12});
    p.raw("mov 105, o");
    p.call(2, "o", {"control type"}, {}, {15});   // the same type
    p.raw("mov 102, o");
    std::string text = p.call(3, "o", {"text"}, {}, {});
    std::string order = p.call(3, "w", {"focus order"}, {}, {});
    p.raw("bif 500(2)");
    auto r = p.run({
        {1, [] {
             for (int i = 0; i < 5; i++) before[i] = native(101 + i);
             xp_test_ctl_type(before[1], "yz");
             xp_test_ctl_list(before[2], 2);
             xp_test_ctl_focus_window(windows.win[1].tk_window);
             settle();
         }},
        {2, [] {
             for (int i = 0; i < 4; i++) {
                 EXPECT_FALSE(xp_ctl_valid(before[i])) << i;
                 EXPECT_TRUE(xp_ctl_valid(native(101 + i))) << i;
             }
             EXPECT_EQ(native(105), before[4]);
             xp_id box = native(101);
             EXPECT_TRUE(xp_ctl_is_checked(box));   // a check box now, checked by the SET after the type
             EXPECT_EQ(xp_ctl_get_title(box), "Push");
             EXPECT_EQ(xp_ctl_get_rect(box), (xp_rect{10, 10, 120, 35}));
             EXPECT_TRUE(xp_ctl_is_visible(box));
             EXPECT_EQ(xp_ctl_get_title(native(102)), "xyz");
             EXPECT_EQ(xp_ctl_get_rect(native(102)), (xp_rect{10, 40, 200, 64}));
             EXPECT_EQ(xp_ctl_list_items(native(103)), (std::vector<std::string>{"a", "b", "c"}));
             EXPECT_EQ(xp_ctl_list_selected(native(103)), (std::vector<int>{2}));
             EXPECT_FALSE(xp_ctl_is_visible(native(104)));
             EXPECT_EQ(xp_ctl_get_title(native(104)), "Box");
             EXPECT_EQ(controls.current_edit, 0);
         }},
    });
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
    EXPECT_EQ(r.num("code"), 0);
    EXPECT_EQ(strs(r, text), (std::vector<std::string>{"xyz"}));
    EXPECT_EQ(nums(r, order), (std::vector<double>{5, 101, 102, 103, 104, 105}));
}

// Keys that move a list box's choice report it as a click does.
TEST_F(ControlsTest, ListBoxKeysReportTheChoice) {
    recorder rc;
    obj_prog& p = rc.p;
    open_window(p);
    control(p, "o", 19, {10, 10, 200, 120}, {"list", "selection"}, {"a", "b", "c"}, {3, 1, 0});
    p.call(4, "o", {}, {}, {});
    p.call(7, "o", {}, {}, {});
    rc.start();
    rc.step();
    std::string g = p.call(3, "o", {"selection"}, {}, {});
    auto r = p.run({{1, [] {
                         settle();
                         xp_test_ctl_key(native(101), xp_key_down);
                         xp_test_ctl_key(native(101), xp_key_down);
                         settle();
                     }}});
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
    EXPECT_EQ(r.num("code"), 0);
    EXPECT_EQ(r.str("log"), "CONTROL SINGLE 0 101;CONTROL SINGLE 0 101;");
    EXPECT_EQ(nums(r, g), (std::vector<double>{1, 2}));
}

// --- groups ------------------------------------------------------------------

TEST_F(ControlsTest, ButtonGroupMembershipAndOn) {
    obj_prog p;
    control(p, "o", 13, {10, 10, 100, 30});
    control(p, "o2", 13, {10, 40, 100, 60});
    p.call(0, "g", {}, {}, {4, 0, 1, 2, 101, 102});
    std::string all = p.call(3, "g", {"group"}, {}, {});
    std::string none = p.call(3, "g", {"on"}, {}, {});
    std::string plain = p.call(3, "g", {}, {}, {});
    p.call(2, "g", {}, {}, {0, 5});                 // add-flag 0: nothing
    std::string link = p.call(3, "o2", {"button group"}, {}, {});
    p.call(2, "o2", {"state"}, {}, {1});
    std::string on = p.call(3, "g", {"on", "group"}, {}, {});
    p.call(6, "o", {}, {}, {});                      // a freed member leaves the group
    std::string left = p.call(3, "g", {"group"}, {}, {});
    p.call(6, "g", {}, {}, {});
    std::string unlinked = p.call(3, "o2", {"button group"}, {}, {});
    p.call(3, "g", {"group"}, {}, {});               // raises: freed
    auto r = p.run();
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
    EXPECT_EQ(r.num("code"), err_obj_freed);
    EXPECT_EQ(r.num("g"), 15001);
    EXPECT_EQ(nums(r, all), (std::vector<double>{0, 101, 102}));
    EXPECT_EQ(nums(r, none), (std::vector<double>{0, -1}));
    EXPECT_EQ(nums(r, plain), (std::vector<double>{0, 101, 102}));
    EXPECT_EQ(nums(r, link), (std::vector<double>{15001}));
    EXPECT_EQ(nums(r, on), (std::vector<double>{102, 1, 0, 101, 102}));
    EXPECT_EQ(nums(r, left), (std::vector<double>{0, 102}));
    EXPECT_EQ(nums(r, unlinked), (std::vector<double>{0}));
}

TEST_F(ControlsTest, GroupSetRefusals) {
    struct row {
        const char* what;
        std::vector<double> set;
        int32_t code;
    };
    const row rows[] = {
        {"one number", {1}, err_obj_not_enough_values},
        {"fewer ids than the count", {1, 3, 101, 102}, err_obj_not_enough_values},
        {"an id never handed out", {1, 1, 150}, err_obj_bad_id},
        {"a window id", {1, 1, 50}, err_obj_bad_id},
        {"a freed object", {1, 1, 102}, err_obj_freed},
        {"a graphic object in a button group", {1, 1, 103}, err_obj_control_type},
    };
    for (const row& c : rows) {
        obj_prog p;
        control(p, "o", 13, {10, 10, 100, 30});
        p.call(0, "o2", {}, {}, {2});
        p.call(0, "o3", {}, {}, {0});
        p.call(6, "o2", {}, {}, {});
        p.call(0, "g", {}, {}, {4, 0});
        p.call(2, "g", {}, {}, c.set);
        auto r = p.run();
        ASSERT_EQ(r.end_text(), "program_exit(0)") << c.what << r.asm_errors << r.fatal_text;
        EXPECT_EQ(r.num("code"), c.code) << c.what;
        window_cleanup();
    }
}

// Radio buttons of a button group are exclusive natively when the program
// sets a state; group SHOW shows every member and checks the one that is on;
// ERASE hides them all.
TEST_F(ControlsTest, GroupsShowEraseAndRadioExclusivity) {
    obj_prog p;
    open_window(p);
    for (int i = 0; i < 3; i++) control(p, "o", 13, {10, 10 + 30.0 * i, 100, 30 + 30.0 * i});
    control(p, "o", 12, {200, 10, 300, 40});
    p.call(2, "o", {}, {}, {});   // o is 104 now
    p.raw("mov 102, o");
    p.call(2, "o", {"state"}, {}, {1});   // before SHOW: only stored
    p.call(0, "g", {}, {}, {4, 0, 1, 3, 101, 102, 103});
    p.call(0, "m", {}, {}, {4, 1, 1, 2, 103, 104});   // a general group holding 103 too
    p.call(4, "g", {}, {}, {});
    p.raw("bif 500(1)");
    p.raw("mov 103, o");
    p.call(2, "o", {"state"}, {}, {1});
    std::string st = p.call(3, "o", {"state"}, {}, {});
    p.raw("mov 102, o");
    std::string st2 = p.call(3, "o", {"state"}, {}, {});
    p.raw("bif 500(2)");
    p.call(4, "m", {}, {}, {});
    p.raw("bif 500(3)");
    p.call(5, "g", {}, {}, {});
    p.raw("bif 500(4)");
    std::string vis = p.call(3, "o", {"visible"}, {}, {});
    std::string link = p.call(3, "o", {"button group"}, {}, {});
    auto r = p.run({
        {1, [] {
             for (int id : {101, 102, 103}) EXPECT_TRUE(xp_ctl_is_visible(native(id))) << id;
             EXPECT_EQ(native(104), -1);   // not a member of g
             EXPECT_FALSE(xp_ctl_is_checked(native(101)));
             EXPECT_TRUE(xp_ctl_is_checked(native(102)));
             EXPECT_FALSE(xp_ctl_is_checked(native(103)));
         }},
        {2, [] {
             EXPECT_FALSE(xp_ctl_is_checked(native(102)));
             EXPECT_TRUE(xp_ctl_is_checked(native(103)));
         }},
        {3, [] { EXPECT_TRUE(xp_ctl_is_visible(native(104))); }},
        {4, [] {
             for (int id : {101, 102, 103}) EXPECT_FALSE(xp_ctl_is_visible(native(id))) << id;
             EXPECT_TRUE(xp_ctl_is_visible(native(104)));
         }},
    });
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
    EXPECT_EQ(r.num("code"), 0);
    EXPECT_EQ(nums(r, st), (std::vector<double>{1}));
    EXPECT_EQ(nums(r, st2), (std::vector<double>{0}));
    EXPECT_EQ(nums(r, vis), (std::vector<double>{0}));
    EXPECT_EQ(nums(r, link), (std::vector<double>{15001}));
}

// The group of a control that has the focus is freed: the control keeps
// the focus and its events. Then the control itself is freed while it has
// the focus: the focus goes back to the window and nothing more comes
// from it.
TEST_F(ControlsTest, FreeingWhileAMemberHasTheFocus) {
    recorder rc;
    obj_prog& p = rc.p;
    open_window(p);
    control(p, "o", 17, {10, 10, 200, 34});
    control(p, "o2", 12, {10, 40, 100, 70});
    p.raw("mov 101, o");
    p.call(0, "g", {}, {}, {4, 1, 1, 2, 101, 102});
    p.call(4, "g", {}, {}, {});
    rc.start();
    p.call(7, "o", {}, {}, {});
    rc.step();
    p.call(6, "g", {}, {}, {});
    rc.step();
    p.call(7, "o", {}, {}, {});
    rc.step();
    p.call(6, "o", {}, {}, {});
    rc.step();
    std::string w = p.call(3, "o2", {"visible"}, {}, {});
    xp_id field = -1, focus_after_free = 0;
    auto r = p.run({
        {1, [&] {
             settle();
             field = native(101);
             EXPECT_EQ(xp_ctl_get_focus(), field);
         }},
        {2, [&] {
             EXPECT_EQ(xp_ctl_get_focus(), field);
             xp_test_ctl_type(field, "hi");
             xp_test_ctl_key(field, 9);
             settle();
         }},
        {3, [&] {
             settle();
             EXPECT_EQ(xp_ctl_get_focus(), field);
             xp_test_ctl_type(field, "x");
             settle();
         }},
        {4, [&] {
             settle();
             focus_after_free = xp_ctl_get_focus();
             EXPECT_FALSE(xp_ctl_valid(field));
             xp_test_key(windows.win[1].tk_window, 'k');
             settle();
         }},
    });
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
    EXPECT_EQ(r.num("code"), 0);
    EXPECT_EQ(focus_after_free, xp_no_id);
    EXPECT_EQ(r.str("log"), "CONTROL SELECT 0 101;CONTROL DESELECTED 9 101;CONTROL SELECT 0 101;KEYPRESS 107 0;");
    EXPECT_EQ(nums(r, w), (std::vector<double>{1}));
}

// An edit field that is erased or made insensitive while it has the focus
// gives it back to the window (not to another control), and reports that
// it lost it.
TEST_F(ControlsTest, HiddenOrDisabledFieldGivesTheFocusBack) {
    struct row {
        const char* what;
        int method;
        std::vector<std::string> attrs;
        std::vector<double> n;
    };
    const row rows[] = {
        {"ERASE", 5, {}, {}},
        {"sensitive 0", 2, {"sensitive"}, {0}},
    };
    for (const row& c : rows) {
        recorder rc;
        obj_prog& p = rc.p;
        open_window(p);
        control(p, "o", 17, {10, 10, 200, 34});
        control(p, "o2", 17, {10, 40, 200, 64});
        p.call(4, "o2", {}, {}, {});
        p.raw("mov 101, o");
        p.call(4, "o", {}, {}, {});
        rc.start();
        p.call(7, "o", {}, {}, {});
        rc.step();
        p.call(c.method, "o", c.attrs, {}, c.n);
        rc.step();
        xp_id focus = 0;
        auto r = p.run({{1, [] { settle(); }}, {2, [&] {
                             settle();
                             focus = xp_ctl_get_focus();
                         }}});
        ASSERT_EQ(r.end_text(), "program_exit(0)") << c.what << r.asm_errors << r.fatal_text;
        EXPECT_EQ(r.num("code"), 0) << c.what;
        EXPECT_EQ(focus, xp_no_id) << c.what;
        // (ERASE repaints the field's area: a "REFRESH" may follow.)
        EXPECT_EQ(r.str("log").rfind("CONTROL SELECT 0 101;CONTROL DESELECTED -1 101;", 0), 0u)
            << c.what << ": " << r.str("log");
        EXPECT_EQ(r.str("log").find("102"), std::string::npos) << c.what;
        window_cleanup();
    }
}

// The window of a control that has the focus is freed: nothing more
// comes from the control, and its pending records are dropped.
TEST_F(ControlsTest, WindowFreedWhileItsFieldHasTheFocus) {
    recorder rc;
    obj_prog& p = rc.p;
    open_window(p);
    control(p, "o", 17, {10, 10, 200, 34});
    p.call(4, "o", {}, {}, {});
    rc.start();
    p.call(7, "o", {}, {}, {});
    rc.step();
    p.call(6, "w", {}, {}, {});
    rc.step();
    std::string gone = p.arrays({"type"}, {}, {});
    p.raw("bif 508(3, o, a" + gone + ", s" + gone + ", v" + gone + ")");   // raises: freed with its window
    auto r = p.run({{1, [] { settle(); }}, {2, [] { settle(); }}});
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
    EXPECT_EQ(r.num("code"), err_obj_freed);
    EXPECT_EQ(r.str("log"), "CONTROL SELECT 0 101;");
}

// The text of an edit field read back from the native field is cut to
// 1024 characters; the stored text of one never shown is given whole.
TEST_F(ControlsTest, FieldTextReadBackIsCut) {
    const std::string long_text(2000, 'x');
    for (bool shown : {false, true}) {
        obj_prog p;
        open_window(p);
        control(p, "o", 17, {10, 10, 200, 34});
        if (shown) p.call(4, "o", {}, {}, {});
        p.call(2, "o", {"text"}, {long_text}, {});
        std::string g = p.call(3, "o", {"text"}, {}, {});
        auto r = p.run();
        ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
        EXPECT_EQ(r.num("code"), 0);
        ASSERT_EQ(strs(r, g).size(), 1u);
        EXPECT_EQ(strs(r, g)[0].size(), shown ? 1024u : 2000u);
        window_cleanup();
    }
}

// A list box of 100000 items: filled through the model in one step.
TEST_F(ControlsTest, ListBoxOfAHundredThousandItems) {
    obj_prog p;
    p.decls += "num i\n strarr big(1 to 100000)\n numarr bn(1 to 1)\n str t\n";
    open_window(p);
    control(p, "o", 19, {10, 10, 200, 300});
    p.call(4, "o", {}, {}, {});
    p.raw("mov 1, i\n fill: selem1 big, i, e\n bif 13(i, t)\n smov t, e\n add i, 1, i\n gt i, 100000\n bclr fill");
    p.raw("nelem1 bn, 1, e\n mov 100000, e");
    std::string a = p.arrays({"list"}, {}, {});
    p.raw("bif 508(2, o, a" + a + ", big, bn)");
    p.raw("bif 500(1)");
    size_t items = 0;
    std::string last;
    auto r = p.run({{1, [&] {
                         auto v = xp_ctl_list_items(native(101));
                         items = v.size();
                         if (!v.empty()) last = v.back();
                     }}});
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
    EXPECT_EQ(r.num("code"), 0);
    EXPECT_EQ(items, 100000u);
    EXPECT_EQ(last, "100000");
}

// --- the example -------------------------------------------------------------

// examples/form.ybs, run in-process: a click on its check box makes the
// program check it, a click on Quit ends it.
namespace form_example {
int stage = 0;
bool checked = false;
void pump() {
    xp_pump_events();
    object_entry* q = object_at(102);
    object_entry* c = object_at(103);
    if (!q || !c || control_of(*q)->tk_control < 0 || control_of(*c)->tk_control < 0) return;
    xp_id quit = control_of(*q)->tk_control, check = control_of(*c)->tk_control;
    if (stage == 0) {
        xp_test_ctl_click(check);
        stage = 1;
    } else if (stage == 1 && xp_ctl_is_checked(check)) {
        checked = true;
        xp_test_ctl_click(quit);
        stage = 2;
    }
}
}  // namespace form_example

TEST_F(ControlsTest, ExampleFormAnswersItsControls) {
    std::string program = file_text(std::string(YB_SOURCE_DIR) + "/examples/form.ybs");
    ASSERT_FALSE(program.empty());
    form_example::stage = 0;
    form_example::checked = false;
    // The window layer's pumps are installed before linking: the test's
    // goes in after them.
    run_options o = window_options({}, [] {
        objects_reset();
        objects_install();
        interp_hook.pump_events = form_example::pump;
        interp_hook.pump_events_at_yield = nullptr;
    });
    auto r = run_program(program, o);
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
    EXPECT_TRUE(form_example::checked);
    EXPECT_EQ(r.num("quit"), 102);
    EXPECT_EQ(r.str("t"), "CONTROL SELECT");
    EXPECT_EQ(r.num("x2"), 102);
}

}  // namespace
