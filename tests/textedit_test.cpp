// Text-edit controls through B-code programs: the attributes before and
// after the first SHOW, the string forms of the text, the paragraph
// methods on pending and realised text, selection arithmetic, the errors,
// trapped keys and the events keys, clicks and scrolls give (injected
// through the toolkit test interface), a text of more than 10 MB, and
// fonts that do not exist.
#include <gtest/gtest.h>

#include <algorithm>

#include "bifs/time.h"
#include "objects/events.h"
#include "objects/textedit.h"
#include "objects_support.h"
#include "window/toolkit/xp_controls.h"
#include "window/toolkit/xp_textedit.h"
#include "window/toolkit/xp_wait.h"

using namespace obj_tests;

namespace {

struct TextEditTest : ::testing::Test {
    void TearDown() override { window_cleanup(); }
};

// CREATE a text-edit control "o" at (10, 10)-(210, 110) of the default
// window, with more attributes if given.
void make_te(obj_prog& p, std::vector<std::string> attrs = {}, std::vector<std::string> s = {},
             std::vector<double> n = {}) {
    std::vector<std::string> a = {"control type", "rectangle"};
    a.insert(a.end(), attrs.begin(), attrs.end());
    std::vector<double> v = {2, 23, 10, 210, 110, 10};
    v.insert(v.end(), n.begin(), n.end());
    p.call(0, "o", a, s, v);
}

void show(obj_prog& p) { p.call(4, "o", {}, {}, {}); }

struct seen_event {
    std::string name;
    int32_t x1, x2;
    bool operator==(const seen_event&) const = default;
};
std::ostream& operator<<(std::ostream& o, const seen_event& e) {
    return o << e.name << "(" << e.x1 << "," << e.x2 << ")";
}

// Every event left in the queue, through the event bif.
// Every event left in the queue, through the event bif (window activity
// that comes and goes with the platform left out).
std::vector<seen_event> drain() {
    std::vector<seen_event> v;
    event_mode_set(true);
    while (event_queue.head) {
        event_delivery d = event_bif(0);
        const std::string n = d.name;
        if (!n.empty() && n != "REFRESH" && n != "SIZE" && n != "SELECT" && n != "MOUSE MOVE")
            v.push_back({n, d.x1, d.x2});
    }
    return v;
}

xp_id default_tk() { return windows.win[0].tk_window; }

// The text edit of object 101 in the toolkit.
xp_id te_tx() { return xp_tx_at(default_tk(), 11, 11); }

// Each attribute set and read back, before the first SHOW and after it.
TEST_F(TextEditTest, AttributesBeforeAndAfterShow) {
    struct row {
        const char* attr;
        std::vector<std::string> set_s;
        std::vector<double> set_n;
        std::vector<std::string> get_s;
        std::vector<double> hidden, shown;   // GET's numbers
    };
    const row rows[] = {
        {"border", {}, {0}, {}, {0}, {0}},
        {"border", {}, {5}, {}, {1}, {1}},
        {"auto", {}, {0}, {}, {0}, {0}},
        {"wrap", {}, {2}, {}, {1}, {1}},
        {"readonly", {}, {1}, {}, {1}, {1}},
        {"key events", {}, {1}, {}, {1}, {1}},
        {"mouse events", {}, {1}, {}, {1}, {1}},
        {"overtype", {}, {1}, {}, {1}, {1}},
        {"vscroll", {}, {150}, {}, {150}, {150}},
        {"hscroll", {}, {151}, {}, {151}, {151}},
        {"margin", {}, {120}, {}, {120}, {120}},
        {"char limit", {}, {30}, {}, {30}, {30}},   // applied at the first SHOW
        {"fore color", {}, {4}, {}, {4}, {4}},
        {"back color", {}, {-2}, {}, {-2}, {-2}},
        {"border color", {}, {12}, {}, {12}, {12}},
        {"font name", {"Times New Roman"}, {}, {"Times New"}, {}, {}},   // 9 characters kept
        {"font size", {}, {14}, {}, {14}, {14}},
        {"font style", {"Bold underline"}, {}, {"bold underline"}, {5}, {5}},
        {"trap char", {}, {2, 65, 2, 9, 1}, {}, {2, 65, 2, 9, 1}, {2, 65, 2, 9, 1}},
        {"selection", {}, {0, 0, 1, 0, 0, 3}, {}, {0, 0, 1, 0, 0, 3}, {0, 0, 1, 0, 0, 3}},
        {"insertion", {}, {0, 0, 2}, {}, {0, 0, 2}, {0, 0, 2}},
        {"origin", {}, {}, {}, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"active", {}, {}, {}, {0}, {0}},
        {"max width", {}, {}, {}, {2000}, {35}},
    };
    // Defaults: border and auto on, the other flags off, colours -1, -2, -1,
    // "helvetica" 10 plain.
    for (bool shown : {false, true}) {
        for (const auto& c : rows) {
            obj_prog p;
            make_te(p, {"text"}, {"abcd"});
            if (!c.set_s.empty() || !c.set_n.empty()) p.call(2, "o", {c.attr}, c.set_s, c.set_n);
            if (shown) show(p);
            std::string g = p.call(3, "o", {c.attr}, {"old"}, {-99});
            auto r = p.run();
            ASSERT_EQ(r.end_text(), "program_exit(0)") << c.attr << r.asm_errors << r.fatal_text;
            ASSERT_EQ(r.num("code"), 0) << c.attr << (shown ? " shown" : "");
            EXPECT_EQ(strs(r, g), c.get_s.empty() ? std::vector<std::string>{"old"} : c.get_s) << c.attr;
            const auto& want = shown ? c.shown : c.hidden;
            if (std::string(c.attr) == "max width" && shown)
                EXPECT_GT(nums(r, g)[0], 10) << "the widest line in pixels";
            else
                EXPECT_EQ(nums(r, g), want.empty() ? std::vector<double>{-99} : want) << c.attr << (shown ? " shown" : "");
            window_cleanup();
        }
    }
}

TEST_F(TextEditTest, DefaultsOfANewTextEdit) {
    obj_prog p;
    make_te(p);
    std::string g = p.call(3, "o", {"border", "auto", "wrap", "readonly", "key events", "fore color", "back color",
                                    "border color", "font name", "font size", "font style", "trap char", "num pars",
                                    "font metrics"},
                           {}, {});
    auto r = p.run();
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
    EXPECT_EQ(strs(r, g), (std::vector<std::string>{"helvetica", "plain"}));
    EXPECT_EQ(nums(r, g), (std::vector<double>{1, 1, 0, 0, 0, -1, -2, -1, 10, 0, 0, 0, 0, 10, 2, 9, 12, 1}));
}

// The text's string forms: paragraphs split at CR LF only; before SHOW the
// counts are those of the pending text (CR characters), after it the
// text edit's.
TEST_F(TextEditTest, TextInAndOutAndTheCountsOnEitherSide) {
    const std::string text = "first\r\nsecond has a lone \n and a lone \r\r\n\r\nlast";
    for (bool shown : {false, true}) {
        obj_prog p;
        make_te(p, {"text"}, {text});
        if (shown) show(p);
        std::string g = p.call(3, "o", {"text", "num pars", "num lines", "num chars"}, {}, {});
        std::string l = p.call(3, "o", {"line", "lines in par"}, {}, {1, 0, 1});
        auto r = p.run();
        ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
        ASSERT_EQ(r.num("code"), 0);
        EXPECT_EQ(strs(r, g), std::vector<std::string>{text}) << "the text comes back as it went in";
        if (shown)
            EXPECT_EQ(nums(r, g), (std::vector<double>{4, 4, double(text.size() - 6)}));
        else
            EXPECT_EQ(nums(r, g), (std::vector<double>{4, 4, double(text.size())}));  // 4 CRs, one of them lone
        EXPECT_EQ(strs(r, l), std::vector<std::string>{"second has a lone \n and a lone \r"});
        EXPECT_EQ(nums(r, l), std::vector<double>{1}) << "the inputs were read; the line count is the only output";
        window_cleanup();
    }
}

TEST_F(TextEditTest, TheEdgeCasesOfTheCounts) {
    // "lines in par" reads its paragraph from values as the call found it.
    obj_prog p;
    make_te(p, {"text"}, {"a\r\nb"});
    std::string before =
        p.call(3, "o", {"num pars", "lines in par", "lines in par", "lines in par"}, {}, {0, 1, 2});
    show(p);
    std::string after = p.call(3, "o", {"num pars", "lines in par", "lines in par"}, {}, {0, 1});
    auto r = p.run();
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
    ASSERT_EQ(r.num("code"), 0);
    EXPECT_EQ(nums(r, before), (std::vector<double>{1, 1, 0, 0})) << "one CR before SHOW";
    EXPECT_EQ(nums(r, after), (std::vector<double>{2, 1, 1})) << "two paragraphs after";
}

// The paragraph methods, the same steps on pending text and on a shown
// text edit give the same text.
TEST_F(TextEditTest, ParagraphMethodsOnPendingAndShownText) {
    struct step {
        int method;
        std::vector<std::string> s;
        std::vector<double> n;
    };
    struct row {
        const char* what;
        std::string start;
        std::vector<step> steps;
        std::string text;
    };
    const row rows[] = {
        {"add before", "b", {{22, {"a"}, {0}}}, "a\r\nb"},
        {"add at the end", "a\r\nb", {{22, {"c"}, {2}}}, "a\r\nb\r\nc"},
        {"add beyond the end is clamped", "a", {{22, {"z"}, {99}}}, "a\r\nz"},
        {"add at a negative index is clamped", "a", {{22, {"z"}, {-5}}}, "z\r\na"},
        {"add to nothing", "", {{22, {"x"}, {3}}}, "x"},
        {"append", "a\r\nb", {{24, {"!"}, {0}}, {24, {"?"}, {1}}}, "a!\r\nb?"},
        {"append beyond the end goes to the last", "a\r\nb", {{24, {"!"}, {7}}}, "a\r\nb!"},
        {"append to nothing", "", {{24, {"new"}, {0}}}, "new"},
        {"delete", "a\r\nb\r\nc", {{23, {}, {1}}}, "a\r\nc"},
        {"delete the last", "a\r\nb", {{23, {}, {1}}, {23, {}, {0}}}, ""},
        {"replace a line", "a\r\nb\r\nc", {{2, {"B"}, {1}}}, "a\r\nB\r\nc"},
    };
    for (bool shown : {false, true}) {
        for (const auto& c : rows) {
            obj_prog p;
            make_te(p, {"text"}, {c.start});
            if (shown) show(p);
            for (auto& s : c.steps) {
                if (s.method == 2) p.call(2, "o", {"line"}, s.s, s.n);
                else p.call(s.method, "o", {}, s.s, s.n);
            }
            std::string g = p.call(3, "o", {"text"}, {}, {});
            auto r = p.run();
            ASSERT_EQ(r.end_text(), "program_exit(0)") << c.what << r.asm_errors << r.fatal_text;
            ASSERT_EQ(r.num("code"), 0) << c.what << (shown ? " shown" : " hidden");
            EXPECT_EQ(strs(r, g), std::vector<std::string>{c.text}) << c.what << (shown ? " shown" : " hidden");
            window_cleanup();
        }
    }
}

TEST_F(TextEditTest, SelectionArithmetic) {
    struct row {
        std::vector<double> set, got;
    };
    const row rows[] = {
        {{0, 0, 1, 1, 0, 2}, {0, 0, 1, 1, 0, 2}},
        {{1, 0, 2, 0, 0, 1}, {0, 0, 1, 1, 0, 2}},              // given backwards
        {{0, 0, 50, 9, 9, 99}, {0, 0, 5, 1, 0, 3}},            // beyond the line and the text
        {{-1, -5, -3, -1, -1, -1}, {0, 0, 0, 0, 0, 0}},        // negative: the start
        {{70000, 0, 0, 70000, 0, 70000}, {1, 0, 0, 1, 0, 3}},  // beyond 16 bits: the end, not wrapped
    };
    for (const auto& c : rows) {
        obj_prog p;
        make_te(p, {"text"}, {"hello\r\nabc"});
        show(p);
        p.call(2, "o", {"selection"}, {}, c.set);
        std::string g = p.call(3, "o", {"selection", "insertion"}, {}, {});
        auto r = p.run();
        ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
        ASSERT_EQ(r.num("code"), 0);
        std::vector<double> want = c.got;
        want.insert(want.end(), c.got.begin(), c.got.begin() + 3);
        EXPECT_EQ(nums(r, g), want) << c.set[0] << "," << c.set[1] << "," << c.set[2];
        window_cleanup();
    }
    // Pending: kept as set, each number taken into 0..65535.
    obj_prog p;
    make_te(p);
    p.call(2, "o", {"selection"}, {}, {3, 2, 1, -1, 70000, 5});
    std::string g = p.call(3, "o", {"selection"}, {}, {});
    show(p);
    p.call(2, "o", {"text"}, {"x"}, {});
    auto r = p.run();
    ASSERT_EQ(r.num("code"), 0);
    EXPECT_EQ(nums(r, g), (std::vector<double>{3, 2, 1, 0, 65535, 5}));
}

// Errors raised by text-edit attributes and methods; the body runs after
// a hidden text edit "o" with "a\r\nb" and a push button "o2" exist.
TEST_F(TextEditTest, ErrorCodes) {
    struct row {
        const char* what;
        bool shown;
        std::function<void(obj_prog&)> body;
        int32_t code;
    };
    auto set = [](const char* a, std::vector<std::string> s, std::vector<double> n) {
        return [=](obj_prog& p) { p.call(2, "o", {a}, s, n); };
    };
    auto get = [](const char* a, std::vector<double> n) { return [=](obj_prog& p) { p.call(3, "o", {a}, {}, n); }; };
    auto method = [](int m, std::vector<std::string> s, std::vector<double> n) {
        return [=](obj_prog& p) { p.call(m, "o", {}, s, n); };
    };
    std::vector<double> traps = {21};
    for (int k = 0; k < 21; k++) traps.insert(traps.end(), {double(100 + k), 2});
    const row rows[] = {
        {"active before SHOW", false, set("active", {}, {1}), -11242},
        {"num lines", true, set("num lines", {}, {}), -11243},
        {"num pars", false, set("num pars", {}, {}), -11244},
        {"num chars", false, set("num chars", {}, {}), -11245},
        {"lines in par", false, set("lines in par", {}, {}), -11246},
        {"max width", false, set("max width", {}, {}), -11248},
        {"font metrics", false, set("font metrics", {}, {}), -11249},
        {"a 21st trap key", false, set("trap char", {}, traps), -11250},
        {"back color -3", false, set("back color", {}, {-3}), -11251},
        {"fore color -9", true, set("fore color", {}, {-9}), -11251},
        {"font size 0", false, set("font size", {}, {0}), -11228},
        {"font style", false, set("font style", {"heavy"}, {}), -11227},
        {"get line: paragraph", true, get("line", {2, 0}), -11252},
        {"get line: line", true, get("line", {1, 1}), -11253},
        {"get lines in par", true, get("lines in par", {5}), -11252},
        {"delete beyond", true, method(23, {}, {2}), -11233},
        {"delete beyond, hidden", false, method(23, {}, {2}), -11233},
        {"set line beyond", true, set("line", {"x"}, {3}), -11233},
        {"set line at the count", true, set("line", {"x"}, {2}), -11234},
        {"trap pairs run short", false, set("trap char", {}, {2, 65, 1}), -11273},
        {"a trap count past any array", false, set("trap char", {}, {2147483647, 65, 1}), -11273},
        {"state on a text edit", false, set("state", {}, {1}), -11223},
        {"text edit method on a button", false, [](obj_prog& p) { p.call(20, "o2", {}, {}, {}); }, -11229},
    };
    for (const auto& c : rows) {
        obj_prog p;
        make_te(p, {"text"}, {"a\r\nb"});
        p.call(0, "o2", {"control type", "rectangle"}, {}, {2, 12, 300, 360, 40, 10});
        if (c.shown) show(p);
        c.body(p);
        auto r = p.run();
        ASSERT_EQ(r.end_text(), "program_exit(0)") << c.what << r.asm_errors << r.fatal_text;
        EXPECT_EQ(r.num("code"), c.code) << c.what;
        window_cleanup();
    }
}

// Trap pairs: a key's action changes in place, a negative key frees its
// slot, a new key takes the first free one.
TEST_F(TextEditTest, TrapTableSlots) {
    obj_prog p;
    make_te(p);
    p.call(2, "o", {"trap char"}, {}, {3, 65, 2, 66, 1, 67, 3});
    p.call(2, "o", {"trap char"}, {}, {2, 65, 4, -66, 0});
    std::string a = p.call(3, "o", {"trap char"}, {}, {});
    p.call(2, "o", {"trap char"}, {}, {1, 68, 5});
    std::string b = p.call(3, "o", {"trap char"}, {}, {});
    auto r = p.run();
    ASSERT_EQ(r.num("code"), 0);
    EXPECT_EQ(nums(r, a), (std::vector<double>{2, 65, 4, 67, 3}));
    EXPECT_EQ(nums(r, b), (std::vector<double>{3, 65, 4, 68, 5, 67, 3}));
}

// Keys typed into the window while the text edit is active, through the
// toolkit's test interface: trapped keys reach the program, others the text.
TEST_F(TextEditTest, TrappedKeysAndKeyEvents) {
    obj_prog p;
    make_te(p, {"text"}, {"xy"});
    show(p);
    p.call(7, "o", {}, {}, {});                                // SELECT: active
    p.call(2, "o", {"trap char"}, {}, {2, 65, 2, 27, 1});      // A withheld, Escape suspends
    p.raw("bif 500(1)");
    std::string g1 = p.call(3, "o", {"text"}, {}, {});
    p.call(2, "o", {"key events"}, {}, {1});
    p.call(2, "o", {"selection"}, {}, {0, 0, 1, 0, 0, 3});
    p.raw("bif 500(2)");
    std::string g2 = p.call(3, "o", {"text"}, {}, {});
    p.raw("bif 500(3)");
    auto type = [](std::vector<std::tuple<int, bool, bool>> keys) {
        return [keys] {
            for (auto [k, s, c] : keys) xp_test_key(default_tk(), k, s, c);
            xp_pump_events();
        };
    };
    std::vector<seen_event> after_typing;
    auto r = p.run({{1, type({{'b', false, false}, {'A', false, false}, {'c', false, false}})},
                    {2, type({{'A', true, true}, {'z', false, false}, {27, false, false}, {'q', false, false}})},
                    {3, [&] { after_typing = drain(); }}});
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
    ASSERT_EQ(r.num("code"), 0);
    EXPECT_EQ(strs(r, g1), std::vector<std::string>{"bcxy"}) << "A never reaches the text";
    EXPECT_EQ(strs(r, g2), std::vector<std::string>{"bzy"}) << "z replaced the selection; Escape suspended";
    const std::vector<seen_event> want = {
        {"TXE KEYPRESS", 65, 101},                               // the trapped A, key events off
        {"TXE KEYPRESS", 65 + 256 + 512, -101},                  // shift and control, selection not empty
        {"SELECTION", 0, 0}, {"SELECTION", 0, 0}, {"SELECTION", 1, 3},
        {"TXE KEYPRESS", 'z', -101},
        {"SELECTION", 0, 0}, {"SELECTION", 0, 0}, {"SELECTION", 1, 3},
        {"TXE KEYPRESS", 27, 101},                               // Escape: suspends
        {"KEYPRESS", 'q', 0},                                    // suspended: the program's
    };
    EXPECT_EQ(after_typing, want);
}

// Clicks: one outside the active text edit deselects it, one inside a
// suspended one resumes it; releases give "TXE MOUSE" with mouse events on.
TEST_F(TextEditTest, ClicksSelectDeselectAndReportTheMouse) {
    obj_prog p;
    make_te(p, {"text", "mouse events"}, {"one\r\ntwo"}, {1});
    show(p);
    p.call(2, "o", {"active"}, {}, {1});
    p.raw("bif 442(-1, t, ew, a, b)");   // event-handling mode on: clicks elsewhere are queued too
    p.decls += "str t\n num ew, a, b\n";
    p.raw("bif 500(1)");
    std::string g1 = p.call(3, "o", {"active"}, {}, {});
    p.call(20, "o", {}, {}, {});       // suspend
    p.raw("bif 500(2)");
    std::string g2 = p.call(3, "o", {"active", "insertion"}, {}, {});
    p.raw("bif 500(3)");
    auto click = [](int x, int y) {
        return [x, y] {
            xp_test_mouse(default_tk(), xp_e_mouse_down, x, y);
            xp_test_mouse(default_tk(), xp_e_mouse_up, x, y);
            xp_pump_events();
        };
    };
    std::vector<seen_event> seen;
    auto r = p.run({{1, click(300, 200)}, {2, click(200, 100)}, {3, [&] { seen = drain(); }}});
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
    ASSERT_EQ(r.num("code"), 0);
    EXPECT_EQ(nums(r, g1), std::vector<double>{0}) << "the click outside took the active mark";
    EXPECT_EQ(nums(r, g2), (std::vector<double>{1, 1, 0, 3})) << "active again, the caret at the text's end";
    const std::vector<seen_event> want = {
        {"CONTROL DESELECTED", -1, 101},
        {"SINGLE", 300, 200},
        {"MOUSE UP", 300, 200},
        {"CONTROL SELECT", 0, 101},
        {"TXE MOUSE", 100 * 65536 + 200, 101},
    };
    EXPECT_EQ(seen, want);
}

// ERASE hides the editor and SHOW brings it back; SET "rectangle" moves
// it; a push button used while it is active takes its active mark.
TEST_F(TextEditTest, EraseShowMoveAndOtherControls) {
    obj_prog p;
    p.call(0, "w", {"visible", "rectangle"}, {}, {1, 1, 40, 680, 480, 60});
    p.call(4, "w", {}, {}, {});
    make_te(p, {"text"}, {"abc"});
    p.call(0, "o2", {"control type", "rectangle"}, {}, {2, 12, 300, 360, 40, 10});
    show(p);
    p.call(4, "o2", {}, {}, {});
    p.call(2, "o", {"active"}, {}, {1});
    p.raw("bif 500(1)");
    std::string g = p.call(3, "o", {"active", "text"}, {}, {});
    p.call(5, "o", {}, {}, {});
    p.raw("bif 500(2)");
    p.call(4, "o", {}, {}, {});
    p.call(2, "o", {"rectangle"}, {}, {20, 120, 80, 30});
    p.raw("bif 500(3)");
    std::vector<xp_rect> rects;
    std::vector<seen_event> seen;
    auto at = [&] {
        const xp_id tk = windows.win[1].tk_window;
        xp_id tx = xp_no_id;
        for (int y = 0; y < 300 && tx == xp_no_id; y += 5)
            for (int x = 0; x < 300 && tx == xp_no_id; x += 5) tx = xp_tx_at(tk, x, y);
        rects.push_back(tx == xp_no_id ? xp_rect{} : xp_tx_get_rect(tx));
    };
    auto r = p.run({{1,
                     [&] {
                         at();
                         xp_test_ctl_click(control_of(*object_at(102))->tk_control);
                         for (int i = 0; i < 20; i++) xp_wait_events(5);
                         seen = drain();
                     }},
                    {2, at},
                    {3, at}});
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
    ASSERT_EQ(r.num("code"), 0);
    EXPECT_EQ(rects, (std::vector<xp_rect>{{10, 10, 210, 110}, {}, {20, 30, 120, 80}}));
    EXPECT_EQ(nums(r, g), std::vector<double>{0}) << "the button took the active mark";
    EXPECT_EQ(strs(r, g), std::vector<std::string>{"abc"});
    const auto deselected = std::find(seen.begin(), seen.end(), seen_event{"CONTROL DESELECTED", -1, 101});
    const auto button = std::find(seen.begin(), seen.end(), seen_event{"CONTROL SELECT", 0, 102});
    EXPECT_NE(deselected, seen.end()) << ::testing::PrintToString(seen);
    EXPECT_LT(deselected, button) << "the text edit gives up its mark before the button reports";
}

// "sensitive" off on a shown text edit takes its active mark (keys then
// go to the program), on gives it back; a window's "textedit" attribute is
// the link of its scroll bars: both set, the vertical one read.
TEST_F(TextEditTest, SensitiveAndTheWindowsTextEditLink) {
    obj_prog p;
    make_te(p, {"text"}, {"t"});
    show(p);
    p.call(7, "o", {}, {}, {});
    p.call(2, "o", {"sensitive"}, {}, {0});
    std::string off = p.call(3, "o", {"active", "sensitive"}, {}, {});
    p.call(2, "o", {"sensitive"}, {}, {1});
    std::string on = p.call(3, "o", {"active"}, {}, {});
    p.call(0, "w", {"vscroll", "hscroll", "textedit"}, {}, {1, 1, 1, 101});
    std::string link = p.call(3, "w", {"textedit"}, {}, {});
    p.call(0, "w2", {"hscroll", "textedit"}, {}, {1, 1, 101});
    std::string hlink = p.call(3, "w2", {"textedit"}, {}, {});
    auto r = p.run();
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
    ASSERT_EQ(r.num("code"), 0);
    EXPECT_EQ(nums(r, off), (std::vector<double>{0, 0}));
    EXPECT_EQ(nums(r, on), std::vector<double>{1});
    EXPECT_EQ(nums(r, link), std::vector<double>{101});
    EXPECT_EQ(nums(r, hlink), std::vector<double>{101});
}

// A shown control given another type: a push button becomes a text edit
// (its editor made in its place) and the text edit a push button again.
TEST_F(TextEditTest, AShownControlRetypedToAndFromATextEdit) {
    obj_prog p;
    p.call(0, "o", {"control type", "rectangle", "text"}, {"Push"}, {2, 12, 10, 210, 110, 10});
    show(p);
    p.call(2, "o", {"control type", "text"}, {"line one\r\nline two"}, {23});
    p.raw("bif 500(1)");
    std::string g = p.call(3, "o", {"num pars", "text"}, {}, {});
    p.call(2, "o", {"control type"}, {}, {12});
    p.raw("bif 500(2)");
    std::vector<bool> editor;
    auto look = [&] { editor.push_back(te_tx() != xp_no_id); };
    auto r = p.run({{1, look}, {2, look}});
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
    ASSERT_EQ(r.num("code"), 0);
    EXPECT_EQ(nums(r, g), std::vector<double>{2}) << "the text went into the new editor";
    EXPECT_EQ(strs(r, g), std::vector<std::string>{"line one\r\nline two"});
    EXPECT_EQ(editor, (std::vector<bool>{true, false}));
}

// Scroll-bar controls linked with "vscroll" and "hscroll": the user's
// actions on a bar move the text edit there (the bar's own events go to
// the program, the text edit stays active and queues no scroll of its own),
// and whatever scrolls the text edit (typing, the wheel, the program's
// methods and texts) moves the bars with it. The bar event's nested run of
// the program is held off (as while a bif waits) so each step checks one
// action.
TEST_F(TextEditTest, LinkedScrollBarsAndTheTextEditFollowEachOther) {
    obj_prog p;
    std::string text = std::string(400, 'w');
    for (int i = 1; i < 60; i++) text += "\r\nline " + std::to_string(i);
    make_te(p, {"text"}, {text});
    p.call(0, "o2", {"control type", "rectangle"}, {}, {2, 16, 212, 228, 110, 10});
    p.call(0, "o3", {"control type", "rectangle"}, {}, {2, 15, 10, 210, 128, 112});
    p.call(0, "g", {"control type", "rectangle"}, {}, {2, 16, 240, 256, 110, 10});
    p.call(2, "o", {"vscroll", "hscroll"}, {}, {102, 103});
    show(p);
    p.call(4, "o2", {}, {}, {});
    p.call(4, "o3", {}, {}, {});
    p.call(4, "g", {}, {}, {});
    p.call(7, "o", {}, {}, {});
    std::string g0 = p.call(3, "o2", {"start range", "end range", "proportion", "position"}, {}, {});
    std::string h0 = p.call(3, "o3", {"end range", "proportion", "position"}, {}, {});
    p.raw("bif 500(1)");
    std::string g1 = p.call(3, "o", {"origin", "active"}, {}, {});
    p.call(2, "o2", {"position"}, {}, {10});
    std::string g2 = p.call(3, "o", {"origin"}, {}, {});
    p.call(25, "o", {}, {}, {5});
    std::string g3 = p.call(3, "o2", {"position"}, {}, {});
    p.call(2, "o", {"insertion"}, {}, {59, 0, 7});
    p.call(7, "o", {}, {}, {});
    p.raw("bif 500(2)");
    std::string g4 = p.call(3, "o2", {"end range", "position"}, {}, {});
    p.call(2, "o", {"text"}, {"short"}, {});
    std::string g5 = p.call(3, "o2", {"end range", "proportion", "position"}, {}, {});
    auto bar = [](int32_t id) { return control_of(*object_at(id))->tk_control; };
    auto settle = [] {
        for (int i = 0; i < 10; i++) xp_wait_events(2);
    };
    struct step {
        const char* what;
        int32_t bar, part, thumb;
        int32_t want_vert, want_hor;
    };
    const step steps[] = {
        {"line down", 102, xp_sc_line_down, 0, 1, 0},
        {"page down (the bar's page increment)", 102, xp_sc_page_down, 0, -1, 0},
        {"thumb dragged", 102, xp_sc_thumb_track, 30, 30, 0},
        {"thumb released", 102, xp_sc_thumb, 20, 20, 0},
        {"line up", 102, xp_sc_line_up, 0, 19, 0},
        {"across", 103, xp_sc_thumb, 50, 19, 50},
        {"an unlinked bar", 104, xp_sc_thumb, 40, 19, 50},
    };
    std::vector<std::string> wrong;
    std::vector<seen_event> seen, typed;
    int32_t after_wheel_bar = -1, after_wheel_tx = -2, page = 0, typed_tx = -1;
    auto r = p.run({{1,
                     [&] {
                         wait_flag_scope hold;
                         const xp_id tx = te_tx();
                         page = control_of(*object_at(102))->scroll.page;
                         for (const step& s : steps) {
                             xp_test_ctl_scroll(bar(s.bar), s.part, s.thumb);
                             settle();
                             const int32_t want_v = s.want_vert < 0 ? 1 + page : s.want_vert;
                             if (xp_tx_get_vert_pos(tx) != want_v || xp_tx_get_hor_pos(tx) != s.want_hor)
                                 wrong.push_back(std::string(s.what) + ": " + std::to_string(xp_tx_get_vert_pos(tx)) +
                                                 "," + std::to_string(xp_tx_get_hor_pos(tx)));
                         }
                         seen = drain();
                         xp_test_tx_wheel(tx, -1);
                         settle();
                         after_wheel_bar = xp_ctl_get_scroll_pos(bar(102));
                         after_wheel_tx = xp_tx_get_vert_pos(tx);
                     }},
                    {2, [&] {
                         drain();   // the wheel's scroll
                         for (int i = 0; i < 8; i++) xp_test_key(default_tk(), 13);
                         settle();
                         typed = drain();
                         typed_tx = xp_tx_get_vert_pos(te_tx());
                     }}});
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
    ASSERT_EQ(r.num("code"), 0);
    const std::vector<double> bar0 = nums(r, g0), hbar0 = nums(r, h0);
    ASSERT_EQ(bar0.size(), 4u);
    EXPECT_EQ(bar0[0], 0);
    EXPECT_EQ(bar0[1], 60) << "the vertical bar spans the lines";
    EXPECT_GT(bar0[2], 1) << "its thumb is what the view shows";
    EXPECT_LT(bar0[2], 60);
    EXPECT_EQ(bar0[3], 0);
    ASSERT_EQ(hbar0.size(), 3u);
    EXPECT_GT(hbar0[0], hbar0[1]) << "the long line is wider than the view";
    EXPECT_EQ(hbar0[2], 0);
    EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);
    EXPECT_GT(page, 1);
    const std::vector<seen_event> want = {
        {"DOWN", 1, 102},
        {"PAGEDOWN", 1 + page, 102},
        {"VSCROLL", 30, 102},
        {"VSCROLL", 20, 102},   // a release moves the thumb there first
        {"END VSCROLL", 20, 102},
        {"UP", 19, 102},
        {"HSCROLL", 50, 103},
        {"END HSCROLL", 50, 103},
        {"CONTROL DESELECTED", -1, 101},   // only a bar of its own keeps the text edit active
        {"VSCROLL", 40, 104},
        {"END VSCROLL", 40, 104},
    };
    EXPECT_EQ(seen, want) << "the bars' events only: no TXE scrolls";
    const std::vector<double> origin = nums(r, g1);
    ASSERT_EQ(origin.size(), 5u);
    EXPECT_EQ(origin[0], after_wheel_tx);
    EXPECT_EQ(origin[3], 50);
    EXPECT_EQ(origin[4], 0) << "the unlinked bar took the active mark";
    EXPECT_LT(after_wheel_tx, 19) << "the wheel scrolled up";
    EXPECT_EQ(after_wheel_bar, after_wheel_tx) << "and the bar followed";
    EXPECT_EQ(nums(r, g2)[0], 10) << "SET position on the bar scrolls the text edit";
    EXPECT_EQ(nums(r, g3), std::vector<double>{15}) << "the program's scroll moves the bar";
    const std::vector<double> bar4 = nums(r, g4);
    ASSERT_EQ(bar4.size(), 2u);
    EXPECT_EQ(bar4[0], 68) << "eight new lines typed";
    EXPECT_EQ(bar4[1], 68 - bar0[2]) << "the editor scrolled to the caret at the end, the bar with it";
    EXPECT_EQ(bar4[1], typed_tx) << "the bar is where the editor is";
    EXPECT_NE(std::find(typed.begin(), typed.end(), seen_event{"TXE VSCROLL", typed_tx, 101}), typed.end())
        << "typing's scroll reaches the program: " << ::testing::PrintToString(typed);
    const std::vector<double> bar5 = nums(r, g5);
    ASSERT_EQ(bar5.size(), 3u);
    EXPECT_EQ(bar5[0], 1) << "one line left";
    EXPECT_EQ(bar5[2], 0) << "the thumb at the start";
}

// The program's own scrolls are silent; the user's give "TXE VSCROLL".
TEST_F(TextEditTest, ScrollMethodsAreSilentTheUsersAreNot) {
    obj_prog p;
    std::string text;
    for (int i = 0; i < 60; i++) text += (i ? "\r\n" : "") + std::string("line ") + std::to_string(i);
    make_te(p, {"text"}, {text});
    show(p);
    p.call(25, "o", {}, {}, {0});       // nothing
    std::string g0 = p.call(3, "o", {"origin"}, {}, {});
    p.call(25, "o", {}, {}, {20});
    std::string g1 = p.call(3, "o", {"origin"}, {}, {});
    p.raw("bif 500(1)");
    std::string g2 = p.call(3, "o", {"origin"}, {}, {});
    std::vector<seen_event> seen;
    auto r = p.run({{1, [&] {
                         xp_test_tx_wheel(te_tx(), -1);
                         xp_pump_events();
                         seen = drain();
                     }}});
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
    ASSERT_EQ(r.num("code"), 0);
    EXPECT_EQ(nums(r, g0), (std::vector<double>{0, 0, 0, 0}));
    EXPECT_EQ(nums(r, g1), (std::vector<double>{20, 0, 0, 0}));
    ASSERT_EQ(seen.size(), 1u) << "only the wheel's scroll";
    EXPECT_EQ(seen[0].name, "TXE VSCROLL");
    EXPECT_EQ(seen[0].x2, 101);
    EXPECT_LT(seen[0].x1, 20);
    EXPECT_EQ(nums(r, g2)[0], seen[0].x1) << "the origin is where the event said";
}

TEST_F(TextEditTest, MoreThanTenMegabytesInAndOut) {
    obj_prog p;
    p.decls += "str big\n";
    // A line of 100 characters and CR LF, doubled 17 times: 131072
    // paragraphs, 13 MB.
    p.raw("smov " + lit(std::string(100, 'x') + "\r\n") + ", big");
    for (int i = 0; i < 17; i++) p.raw("cat big, big, big");
    make_te(p);
    std::string s = p.arrays({"text"}, {"-"}, {});
    p.raw("selem1 s" + s + ", 1, e\n smov big, e\n bif 508(2, o, a" + s + ", s" + s + ", v" + s + ")");
    show(p);
    std::string g = p.call(3, "o", {"num pars", "num chars"}, {}, {});
    std::string t = p.call(3, "o", {"text"}, {}, {});
    auto r = p.run();
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
    ASSERT_EQ(r.num("code"), 0);
    // The text ends in CR LF: one empty paragraph after the last line.
    EXPECT_EQ(nums(r, g), (std::vector<double>{131073, 100.0 * 131072}));
    auto back = strs(r, t);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].size(), 102u * 131072);
}

// Names that no font has: fontconfig's best match stands in, the name is
// kept as given (9 characters), and the metrics are a real font's.
TEST_F(TextEditTest, AFontThatDoesNotExist) {
    obj_prog p;
    make_te(p, {"font name", "font size", "text"}, {"NoSuchFontAtAll", "abc"}, {12});
    show(p);
    std::string g = p.call(3, "o", {"font name", "font metrics", "text"}, {}, {});
    p.call(2, "o", {"font name"}, {""}, {});
    std::string g2 = p.call(3, "o", {"font metrics"}, {}, {});
    auto r = p.run();
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
    ASSERT_EQ(r.num("code"), 0);
    EXPECT_EQ(strs(r, g), (std::vector<std::string>{"NoSuchFon", "abc"}));
    auto m = nums(r, g);
    ASSERT_EQ(m.size(), 6u);
    EXPECT_GT(m[1], 8) << "ascent of a 12-point font";
    EXPECT_GT(m[3], 4) << "width of W";
    EXPECT_EQ(m[4], m[0] + m[1] + m[2]);
    EXPECT_EQ(m[5], 1);
    EXPECT_EQ(nums(r, g2).size(), 6u) << "an empty name is helvetica";
}

// COPY of a shown text edit takes its text and selection; the copy is not
// realised until shown; FREE of the source leaves the copy working.
TEST_F(TextEditTest, CopyOfAShownTextEditAndFree) {
    obj_prog p;
    make_te(p, {"text"}, {"p0\r\np1"});
    show(p);
    p.call(2, "o", {"selection"}, {}, {1, 0, 1, 1, 0, 2});
    std::string c = p.call(1, "o", {}, {}, {});
    p.raw("nelem1 v" + c + ", 1, e\n mov e, o3");
    std::string g = p.call(3, "o3", {"text", "selection", "num pars"}, {}, {});
    p.call(6, "o", {}, {}, {});
    p.call(4, "o3", {}, {}, {});
    std::string g2 = p.call(3, "o3", {"num pars"}, {}, {});
    auto r = p.run();
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
    ASSERT_EQ(r.num("code"), 0);
    EXPECT_EQ(strs(r, g), std::vector<std::string>{"p0\r\np1"});
    EXPECT_EQ(nums(r, g), (std::vector<double>{1, 0, 1, 1, 0, 2, 1}));
    EXPECT_EQ(nums(r, g2), std::vector<double>{2});
}

}  // namespace
