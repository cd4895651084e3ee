// Menus through the Object interface: the menu table's rules, the native
// bar a shown window carries (QMenuBar and QMenus on the offscreen
// platform), choices made through the toolkit test interface and the
// events they give, and trees as deep and as wide as the table allows.
#include <gtest/gtest.h>

#include "objects_support.h"
#include "window/toolkit/xp_menus.h"

using namespace obj_tests;

namespace {

struct MenusTest : ::testing::Test {
    void TearDown() override { window_cleanup(); }
};

xp_id tk1() { return windows.win[1].tk_window; }

// Takes one event with bif 442 into t, ew, a, b (event mode switched on
// first by the caller).
const char* take_event = "bif 442(0, t, ew, a, b)";

// The edge cases of the menu table, each a small program after window 1
// exists; the code it raises and what GET then gives.
TEST_F(MenusTest, TableRulesAndErrors) {
    struct row {
        const char* what;
        std::function<void(obj_prog&)> body;
        int code;
        std::vector<double> got;   // values of the last GET, when there is one
    };
    auto title = [](obj_prog& p) { p.call(0, "m", {}, {}, {3, 0, 1}); };   // 10001 on window 1
    auto item = [](obj_prog& p, const char* id, std::vector<std::string> a, std::vector<double> v) {
        std::vector<double> vals{3, 1, 10001};
        vals.insert(vals.end(), v.begin(), v.end());
        p.call(0, id, a, {}, vals);
    };
    const row rows[] = {
        {"item under a window", [](obj_prog& p) { p.call(0, "m", {}, {}, {3, 1, 5}); }, -11263, {}},
        {"title under a menu", [&](obj_prog& p) { title(p); p.call(0, "o", {}, {}, {3, 0, 10001}); }, -11263, {}},
        {"unknown menu type", [](obj_prog& p) { p.call(0, "m", {}, {}, {3, 2, 0}); }, -11254, {}},
        {"item under a freed menu",
         [&](obj_prog& p) { title(p); p.call(6, "m", {}, {}, {}); p.call(0, "o", {}, {}, {3, 1, 10001}); },
         -11221, {}},
        {"title on a free window", [](obj_prog& p) { p.call(0, "m", {}, {}, {3, 0, 7}); }, -11221, {}},
        {"no parent given", [](obj_prog& p) { p.call(0, "m", {}, {}, {3, 1}); }, -11273, {}},
        {"a new item's flags",
         [&](obj_prog& p) {
             title(p);
             item(p, "o", {}, {});
             p.call(3, "o", {"enabled", "checked", "checkable", "separator", "mkey"}, {}, {});
         },
         0, {1, 0, 1, 0, 0}},
        {"a title is not checkable",
         [&](obj_prog& p) { title(p); p.call(3, "m", {"checkable", "enabled"}, {}, {}); }, 0, {0, 1}},
        {"an item with items loses checkable",
         [&](obj_prog& p) {
             title(p);
             item(p, "o", {}, {});
             p.call(0, "o2", {}, {}, {3, 1, 10002});
             p.call(3, "o", {"checkable"}, {}, {});
         },
         0, {0}},
        {"separator clears checked and checkable",
         [&](obj_prog& p) {
             title(p);
             item(p, "o", {"checked", "separator"}, {1, 1});
             p.call(3, "o", {"checked", "checkable", "separator"}, {}, {});
         },
         0, {0, 0, 1}},
        {"checking a title",
         [&](obj_prog& p) { title(p); p.call(2, "m", {"checked"}, {}, {1}); p.call(3, "m", {"checked"}, {}, {}); },
         -11261, {}},
        {"checking a separator",
         [&](obj_prog& p) { title(p); item(p, "o", {"separator", "checked"}, {1, 1}); }, -11255, {}},
        {"a checkable separator",
         [&](obj_prog& p) { title(p); item(p, "o", {"separator", "checkable"}, {1, 1}); }, -11256, {}},
        {"a title as separator", [&](obj_prog& p) { title(p); p.call(2, "m", {"separator"}, {}, {1}); }, -11262, {}},
        {"enabled takes the lowest bit",
         [&](obj_prog& p) { title(p); item(p, "o", {"enabled"}, {2}); p.call(3, "o", {"enabled"}, {}, {}); }, 0, {0}},
        {"unknown menu attribute", [&](obj_prog& p) { title(p); p.call(3, "m", {"width"}, {}, {}); }, -11225, {}},
        {"SELECT on a menu", [&](obj_prog& p) { title(p); p.call(7, "m", {}, {}, {}); }, -11220, {}},
        {"COPY and ERASE do nothing",
         [&](obj_prog& p) { title(p); p.call(1, "m", {}, {}, {}); p.call(5, "m", {}, {}, {}); p.call(3, "m", {"enabled"}, {}, {}); },
         0, {1}},
        {"a menu id never handed out",
         [&](obj_prog& p) { title(p); p.raw("mov 10009, o"); p.call(3, "o", {"text"}, {}, {}); }, -11220, {}},
    };
    for (const auto& c : rows) {
        obj_prog p;
        p.call(0, "w", {}, {}, {1});
        c.body(p);
        auto r = p.run();
        ASSERT_EQ(r.end_text(), "program_exit(0)") << c.what << r.asm_errors << r.fatal_text;
        EXPECT_EQ(r.num("code"), c.code) << c.what;
        if (!c.got.empty()) EXPECT_EQ(nums(r, std::to_string(p.k)), c.got) << c.what;
    }
}

// A title for window 1 and two items: texts set and read back; freeing the
// first item leaves the second working and hands the first id out again.
TEST_F(MenusTest, FreeOneItemKeepsTheOther) {
    obj_prog p;
    p.call(0, "w", {}, {}, {1});
    p.call(0, "m", {"text"}, {"&File"}, {3, 0, 1});
    p.call(0, "o", {"text"}, {"Open"}, {3, 1, 10001});
    p.call(0, "o2", {}, {}, {3, 1, 10001});
    p.call(2, "o2", {"text", "mkey"}, {"Save"}, {83});
    std::string g = p.call(3, "o2", {"text", "mkey"}, {}, {});
    p.call(6, "o", {}, {}, {});
    std::string g2 = p.call(3, "o2", {"text"}, {}, {});
    p.call(0, "o3", {}, {}, {3, 1, 10001});
    p.raw("mov 10002, g");
    p.call(3, "g", {"text"}, {}, {});   // the id again, a fresh item
    auto r = p.run();
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
    EXPECT_EQ(r.num("code"), 0);
    EXPECT_EQ(r.num("o"), 10002);
    EXPECT_EQ(r.num("o2"), 10003);
    EXPECT_EQ(strs(r, g), std::vector<std::string>{"Save"});
    EXPECT_EQ(nums(r, g), std::vector<double>{83});
    EXPECT_EQ(strs(r, g2), std::vector<std::string>{"Save"});
    EXPECT_EQ(r.num("o3"), 10002);
    EXPECT_EQ(strs(r, std::to_string(p.k)), std::vector<std::string>{""});
}

// A bar five levels deep on a shown window: the native menus follow the
// table, choices give "MENU" events with the item's id and the window,
// a disabled item gives nothing, and SET changes the native item at once.
TEST_F(MenusTest, FiveLevelsOnAShownWindowWithEvents) {
    obj_prog p;
    p.decls += "num ew, ew1, a, b, d1, d2, d3, d4, d5, sv, dis\n str t, t1, t2, t3\n";
    p.call(0, "w", {"visible"}, {}, {1, 1});
    p.call(0, "m", {"text"}, {"&File"}, {3, 0, 1});                       // 10001
    p.call(0, "d1", {"text", "mkey"}, {"&Open"}, {3, 1, 10001, 'o'});      // 10002
    p.call(0, "sv", {"text", "checked"}, {"Save"}, {3, 1, 10001, 1});      // 10003
    p.call(0, "o", {"separator"}, {}, {3, 1, 10001, 1});                   // 10004
    p.call(0, "d2", {"text"}, {"Level 2"}, {3, 1, 10001});                 // 10005
    p.raw("mov d2, d3");
    // Levels 3 to 5, each under the one before (parent taken from d3).
    for (int level = 3; level <= 5; level++) {
        std::string k = p.arrays({"text"}, {"Level " + std::to_string(level)}, {3, 1, 0});
        p.raw("nelem1 v" + k + ", 3, e\n mov d3, e\n bif 508(0, d3, a" + k + ", s" + k + ", v" + k + ")");
    }
    p.call(0, "dis", {"text", "enabled"}, {"Off"}, {3, 1, 10001, 0});
    p.call(0, "g", {"text"}, {"&Help"}, {3, 0, 1});                        // a title without items
    p.call(4, "w", {}, {}, {});                                            // installs the bar
    p.raw("bif 442(-1, t, ew, a, b)\n bif 500(1)");
    p.raw(std::string(take_event) + "\n smov t, t1\n mov b, d4\n mov ew, ew1");
    p.raw(std::string(take_event) + "\n smov t, t2\n mov b, d5");
    p.raw(std::string(take_event) + "\n smov t, t3");
    p.call(2, "sv", {"text", "checked", "mkey"}, {"Save As"}, {0, 's'});
    p.call(2, "d1", {"enabled"}, {}, {0});
    p.call(2, "m", {"text"}, {"&Fichier"}, {});
    p.raw("mov 10005, o");
    p.call(2, "o", {"separator"}, {}, {1});   // the submenu's item becomes a line
    p.raw("bif 500(2)");
    static xp_menu_view open_v, save_v, deep_v, help_v, save_after, open_after, title_after, sep_after;
    static bool deep_after;
    static int titles = 0;
    auto r = p.run({{1, [] {
                         ASSERT_GT(tk1(), 0);
                         titles = xp_test_menu_titles(tk1());
                         ASSERT_TRUE(xp_test_menu_view(tk1(), 10002, open_v));
                         ASSERT_TRUE(xp_test_menu_view(tk1(), 10003, save_v));
                         ASSERT_TRUE(xp_test_menu_view(tk1(), 10008, deep_v));
                         ASSERT_TRUE(xp_test_menu_view(tk1(), 10010, help_v));
                         // Level 5 (10008), the disabled one, then the bare title.
                         ASSERT_TRUE(xp_test_menu_choose(tk1(), 10008));
                         ASSERT_TRUE(xp_test_menu_choose(tk1(), 10009));
                         ASSERT_TRUE(xp_test_menu_choose(tk1(), 10010));
                         pump_until([] { return event_queue.length >= 2; });
                         for (int i = 0; i < 5; i++) pump_until([] { return false; }, 2);
                     }},
                    {2, [] {
                         ASSERT_TRUE(xp_test_menu_view(tk1(), 10003, save_after));
                         ASSERT_TRUE(xp_test_menu_view(tk1(), 10002, open_after));
                         ASSERT_TRUE(xp_test_menu_view(tk1(), 10001, title_after));
                         deep_after = xp_test_menu_view(tk1(), 10008, sep_after);
                     }}});
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
    EXPECT_EQ(r.num("code"), 0);
    EXPECT_EQ(r.num("d3"), 10008);
    EXPECT_EQ(titles, 2);
    EXPECT_EQ(open_v.text, "&Open");
    EXPECT_EQ(open_v.shortcut, "Ctrl+O");
    EXPECT_TRUE(open_v.enabled);
    EXPECT_FALSE(open_v.checked);
    EXPECT_TRUE(save_v.checked);
    EXPECT_EQ(deep_v.text, "Level 5");
    EXPECT_FALSE(deep_v.submenu);
    EXPECT_FALSE(help_v.submenu);
    EXPECT_EQ(r.str("t1"), "MENU");
    EXPECT_EQ(r.num("d4"), 10008);
    EXPECT_EQ(r.num("ew1"), 1);
    EXPECT_EQ(r.str("t2"), "MENU");
    EXPECT_EQ(r.num("d5"), 10010);   // the disabled item gave nothing
    EXPECT_EQ(r.str("t3"), "");
    EXPECT_EQ(save_after.text, "Save As");
    EXPECT_FALSE(save_after.checked);
    EXPECT_FALSE(open_after.enabled);
    EXPECT_EQ(save_after.shortcut, "Ctrl+S");
    EXPECT_EQ(title_after.text, "&Fichier");
    EXPECT_EQ(title_after.children, 5);   // Open, Save As, a line, Level 2 (now a line), Off
    EXPECT_FALSE(deep_after);             // below a separator nothing is offered
}

// The 10000 rule: a choice tagged 10000 or less reaches the program as a
// key with that code, one above as "MENU"; both in and out of event mode
// a key is queued.
TEST_F(MenusTest, TagsUpTo10000AreKeys) {
    obj_prog p;
    p.decls += "num ew, a, b, k1, k2, x1, x2, x3\n str t, t1, t2, t3\n";
    p.call(0, "w", {"visible"}, {}, {1, 1});
    p.call(4, "w", {}, {}, {});
    p.raw("bif 442(-1, t, ew, a, b)\n bif 500(1)");
    p.raw(std::string(take_event) + "\n smov t, t1\n mov a, x1");
    p.raw(std::string(take_event) + "\n smov t, t2\n mov b, x2");
    p.raw(std::string(take_event) + "\n smov t, t3\n mov a, x3");
    auto r = p.run({{1, [] {
        xp_test_menu(tk1(), 65);
        xp_test_menu(tk1(), 10005);
        xp_test_menu(tk1(), 10000);
        pump_until([] { return event_queue.length >= 3; });
    }}});
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
    EXPECT_EQ(r.num("code"), 0);
    EXPECT_EQ(r.str("t1"), "KEYPRESS");
    EXPECT_EQ(r.num("x1"), 65);
    EXPECT_EQ(r.str("t2"), "MENU");
    EXPECT_EQ(r.num("x2"), 10005);
    EXPECT_EQ(r.str("t3"), "KEYPRESS");
    EXPECT_EQ(r.num("x3"), 10000);
}

// Menus made before the window's first SHOW go up with it; a menu SHOW
// before that does nothing; FREE of -m empties the bar; freeing the window
// frees its menus.
TEST_F(MenusTest, BarFollowsTheWindow) {
    obj_prog p;
    p.call(0, "w", {"visible"}, {}, {1, 1});
    p.call(0, "m", {"text"}, {"Edit"}, {3, 0, 1});
    p.call(0, "o", {"text"}, {"Cut"}, {3, 1, 10001});
    p.call(4, "m", {}, {}, {});                 // window not shown: nothing
    p.raw("bif 500(1)");
    p.call(4, "w", {}, {}, {});
    p.raw("bif 500(2)");
    p.call(0, "o2", {"text"}, {"Paste"}, {3, 1, 10001});
    p.raw("bif 500(3)");                        // not on the bar before a menu SHOW
    p.call(4, "o2", {}, {}, {});
    p.raw("bif 500(4)");
    p.raw("mov -10002, o3");
    p.call(6, "o3", {}, {}, {});                // the whole tree of window 1
    p.raw("bif 500(5)");
    p.call(0, "m", {"text"}, {"Again"}, {3, 0, 1});
    p.call(6, "w", {}, {}, {});
    p.call(3, "m", {"text"}, {}, {});           // freed with its window
    static std::vector<int> seen;
    seen.clear();
    auto titles = [] { seen.push_back(xp_test_menu_titles(tk1())); };
    static xp_menu_view v;
    auto r = p.run({{1, [] { seen.push_back(windows.win[1].tk_window > 0 ? 1 : 0); }},
                    {2, titles},
                    {3, [] { seen.push_back(xp_test_menu_view(tk1(), 10003, v) ? 1 : 0); }},
                    {4, [] { seen.push_back(xp_test_menu_view(tk1(), 10003, v) ? 1 : 0); }},
                    {5, titles}});
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
    EXPECT_EQ(r.num("code"), -11221);
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 0, 1, 0}));
    EXPECT_EQ(r.num("m"), 10001);   // every id was free again
}

// A chain 1000 items deep works, and so does a title holding as many items
// as the range has ids: the next CREATE raises -11220. Both bars go to the
// toolkit and their last items can be chosen; FREE of the top frees all.
TEST_F(MenusTest, ThousandDeepAndRangeWide) {
    for (bool deep : {true, false}) {
        obj_prog p;
        p.decls += "num ew, a, b, i, it, last\n str t, t1\n";
        p.call(0, "w", {"visible"}, {}, {1, 1});
        p.call(0, "m", {"text"}, {"Top"}, {3, 0, 1});
        p.raw("mov m, it\n mov 0, i");
        std::string k = p.arrays({"text"}, {"item"}, {3, 1, 0});
        p.raw("more: nelem1 v" + k + ", 3, e\n mov " + std::string(deep ? "it" : "m") + ", e\n"
              " bif 508(0, it, a" + k + ", s" + k + ", v" + k + ")\n mov it, last\n"
              " add i, 1, i\n gt i, " + std::string(deep ? "999" : "99999") + "\n bclr more");
        size_t rest = p.mark();
        p.call(4, "w", {}, {}, {});
        p.raw("bif 442(-1, t, ew, a, b)\n bif 500(1)");
        p.raw(std::string(take_event) + "\n smov t, t1");
        p.call(6, "m", {}, {}, {});
        if (deep) p.call(3, "last", {"text"}, {}, {});
        else p.move_after(rest);   // the wide one's CREATE fails first; the rest runs after it
        static bool chosen;
        chosen = false;
        auto r = p.run({{1, [] {
            int32_t last = objects.highest_menu;
            chosen = xp_test_menu_choose(tk1(), last);
            pump_until([] { return event_queue.length >= 1; });
        }}});
        ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
        if (deep) {
            EXPECT_EQ(r.num("i"), 1000);
            EXPECT_EQ(r.num("last"), 11001);
            EXPECT_EQ(r.num("code"), -11221);   // the deepest went with the top
        } else {
            EXPECT_EQ(r.num("i"), 4998);        // 10002 .. 14999
            EXPECT_EQ(r.num("last"), 14999);
            EXPECT_EQ(r.num("code"), -11220);   // no id is left for the next one
        }
        EXPECT_TRUE(chosen) << deep;
        EXPECT_EQ(r.str("t1"), "MENU") << deep;
    }
}

}  // namespace
