// The Object interface through B-code programs: ids and tables, dispatch,
// the attribute protocol of both bifs, and window objects 1..99.
#include <gtest/gtest.h>

#include <cstdlib>

#include "objects_support.h"

using namespace obj_tests;

namespace {

struct ObjectsTest : ::testing::Test {
    void TearDown() override { window_cleanup(); }
};

TEST_F(ObjectsTest, CreateWindowThenGetDefaults) {
    obj_prog p;
    p.call(0, "w", {}, {}, {1});
    std::string g = p.call(3, "w", {"title", "rectangle", "type", "visible", "font name", "font size", "font style"},
                           {}, {});
    auto r = p.run();
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
    EXPECT_EQ(r.num("code"), 0);
    EXPECT_EQ(r.num("w"), 1);
    int sw = 0, sh = 0;
    xp_screen_size(sw, sh);
    EXPECT_EQ(strs(r, g), (std::vector<std::string>{"No Title Supplied", "courier", "plain"}));
    EXPECT_EQ(nums(r, g), (std::vector<double>{40, double(sw - 40), double(sh - 40), 80, 1, 0, 0, 10, 0}));
}

// Each window attribute set and read back, through bif 508.
TEST_F(ObjectsTest, WindowAttributesSetAndReadBack) {
    struct row {
        const char* attr;
        std::vector<std::string> set_s;
        std::vector<double> set_n;
        std::vector<std::string> get_s;
        std::vector<double> get_n;
    };
    const row rows[] = {
        {"name", {"main"}, {}, {"main"}, {}},
        {"title", {"Hello"}, {}, {"Hello"}, {}},
        {"rectangle", {}, {100, 300, 200, 50}, {}, {100, 301, 201, 50}},   // right, bottom stored plus 1
        {"rectangle", {}, {300, 100, 50, 200}, {}, {100, 301, 201, 50}},   // swapped edges put in order
        {"close box", {}, {5}, {}, {1}},
        {"resize box", {}, {1}, {}, {1}},
        {"width", {}, {3}, {}, {3}},
        {"pen color", {}, {4}, {}, {4}},
        {"pen style", {}, {2}, {}, {2}},
        {"pen pattern", {}, {9}, {}, {9}},
        {"brush color", {}, {-3}, {}, {-3}},
        {"brush pattern", {}, {8}, {}, {8}},
        {"background color", {}, {5}, {}, {5}},
        {"drawmode", {}, {2}, {}, {2}},
        {"immune", {}, {0}, {}, {0}},
        {"immune", {}, {-7}, {}, {-1}},
        {"type", {}, {7}, {}, {7}},
        {"user rectangle", {}, {-1.5, 2.5, 0, 10}, {}, {-1.5, 2.5, 0, 10}},
        {"visible", {}, {1}, {}, {0, 0}},     // not shown yet; then the vscroll flag
        {"vscroll", {}, {1}, {}, {1}},
        {"hscroll", {}, {1}, {}, {1}},
        {"iconizable", {}, {1}, {}, {1}},
        {"solid mix", {}, {1}, {}, {1}},
        {"screen", {}, {0.5, 1, 2, 3}, {}, {0.5, 1, 2, 3}},
        {"font name", {"Times New Roman"}, {}, {"Times New Roman"}, {}},
        {"font size", {}, {14}, {}, {14}},
        {"font style", {"Bold Italic"}, {}, {"italic bold"}, {3}},
        {"font style", {"plain"}, {}, {"plain"}, {0}},
        {"font style", {"underline strikeout"}, {}, {"underline strikeout"}, {132}},
        {"foreground color", {}, {9}, {}, {9}},
        {"no hide", {}, {2}, {}, {1}},
        {"mouse move", {}, {1}, {}, {1}},
        {"parent", {}, {3}, {}, {3}},
        {"plot text opaque", {}, {1}, {}, {1}},
        {"textedit", {}, {7}, {}, {-1}},       // no scroll bars: nothing holds it
        {"id", {}, {}, {}, {0}},               // no toolkit window before SHOW
    };
    for (const auto& c : rows) {
        obj_prog p;
        p.call(0, "w", {}, {}, {1});
        p.call(2, "w", {c.attr}, c.set_s, c.set_n);
        std::string g = p.call(3, "w", {c.attr}, {"old"}, {-99});
        auto r = p.run();
        ASSERT_EQ(r.end_text(), "program_exit(0)") << c.attr << r.asm_errors << r.fatal_text;
        EXPECT_EQ(r.num("code"), 0) << c.attr;
        // An array that got no value keeps its contents.
        EXPECT_EQ(strs(r, g), c.get_s.empty() ? std::vector<std::string>{"old"} : c.get_s) << c.attr;
        EXPECT_EQ(nums(r, g), c.get_n.empty() ? std::vector<double>{-99} : c.get_n) << c.attr;
        window_cleanup();
    }
}

// The same attributes through the string form, several at once.
TEST_F(ObjectsTest, StringFormSplitsAndJoins) {
    obj_prog p;
    p.call(0, "w", {}, {}, {1});
    p.call_string(2, "w", "Name|TITLE|font size", "n1|t", {12});
    std::string g = p.call_string(3, "w", "name|title|font size", "", {});
    p.call_string(2, "w", "title", "x|y", {});
    std::string t = p.call_string(3, "w", "title", "", {});
    auto r = p.run();
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
    EXPECT_EQ(r.num("code"), 0);
    EXPECT_EQ(r.str("t" + g), "n1|t");
    EXPECT_EQ(nums(r, g), (std::vector<double>{12}));
    EXPECT_EQ(r.str("t" + t), "x");   // only "text" and "line" names are taken whole
}

TEST_F(ObjectsTest, ObjectIdsCopyAndFree) {
    obj_prog p;
    p.call(0, "o", {}, {}, {0});                                   // 101
    p.call(0, "o2", {"name", "rectangle"}, {"box"}, {2, 10, 30, 40, 20});   // 102
    std::string c = p.call(1, "o2", {}, {}, {});                  // COPY: 103
    p.raw("nelem1 v3, 1, e\n mov e, o3");
    std::string g = p.call(3, "o3", {"name", "rectangle", "type", "sensitive", "visible"}, {"x"}, {});
    p.call(6, "o", {}, {}, {});                                    // FREE 101
    p.call(0, "o", {}, {}, {2});                                   // 101 again
    auto r = p.run();
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
    EXPECT_EQ(r.num("code"), 0);
    EXPECT_EQ(r.num("o2"), 102);
    EXPECT_EQ(nums(r, c), (std::vector<double>{103}));
    EXPECT_EQ(r.num("o3"), 103);
    EXPECT_EQ(strs(r, g), (std::vector<std::string>{""}));        // the name is not copied
    EXPECT_EQ(nums(r, g), (std::vector<double>{10, 30, 40, 20, 2, 1, 0}));
    EXPECT_EQ(r.num("o"), 101);
}

// Errors: the program body after a window (w = 1) and an object (o = 101)
// exist, and the code it raises.
TEST_F(ObjectsTest, ErrorCodes) {
    struct row {
        const char* what;
        std::function<void(obj_prog&)> body;
        int32_t code;
    };
    auto call = [](int m, const char* id, std::vector<std::string> a, std::vector<std::string> s,
                   std::vector<double> v) {
        return [=](obj_prog& p) { p.call(m, id, a, s, v); };
    };
    const row rows[] = {
        {"CREATE kind 7", call(0, "m", {}, {}, {7}), -11240},
        {"CREATE with no kind", call(0, "m", {}, {}, {}), -11240},
        {"GET on 20000", [](obj_prog& p) { p.raw("mov 20000, m"); p.call(3, "m", {"name"}, {}, {}); }, -11236},
        {"GET on 100", [](obj_prog& p) { p.raw("mov 100, m"); p.call(3, "m", {"name"}, {}, {}); }, -11220},
        {"GET on window 99", [](obj_prog& p) { p.raw("mov 99, m"); p.call(3, "m", {"name"}, {}, {}); }, -11220},
        {"GET on 102 never made", [](obj_prog& p) { p.raw("mov 102, m"); p.call(3, "m", {"name"}, {}, {}); }, -11220},
        {"GET on freed 101", [](obj_prog& p) { p.call(6, "o", {}, {}, {}); p.call(3, "o", {"name"}, {}, {}); }, -11221},
        {"GET on a negative object id", [](obj_prog& p) { p.raw("mov -101, m"); p.call(3, "m", {"name"}, {}, {}); }, -11220},
        {"GET on a freed group", [](obj_prog& p) { p.call(0, "g", {}, {}, {4, 1}); p.call(6, "g", {}, {}, {}); p.call(3, "g", {"on"}, {}, {}); }, -11221},
        {"group method 7", [](obj_prog& p) { p.call(0, "g", {}, {}, {4, 1}); p.call(7, "g", {}, {}, {}); }, -11224},
        {"GET on a freed window", [](obj_prog& p) { p.call(6, "w", {}, {}, {}); p.call(3, "w", {"name"}, {}, {}); }, -11220},
        {"GET on a freed window below the highest", [](obj_prog& p) { p.call(0, "w2", {}, {}, {1}); p.call(6, "w", {}, {}, {}); p.call(3, "w", {"name"}, {}, {}); }, -11221},
        {"window method 19", call(19, "w", {}, {}, {}), -11237},
        {"object method 8", call(8, "o", {}, {}, {}), -11238},
        {"text-edit method on a graphic object", call(20, "o", {}, {}, {}), -11229},
        {"Name through bif 508", call(2, "w", {"Name"}, {"x"}, {}), -11225},
        {"empty attribute name", call(2, "w", {""}, {"x"}, {}), -11225},
        {"name too long", call(2, "w", {std::string(5000, 'n')}, {"x"}, {}), -11225},
        {"help topic on a window", call(2, "w", {"help topic"}, {}, {1}), -11223},
        {"rectangle with three numbers", call(2, "w", {"title", "rectangle"}, {"t"}, {1, 2, 3}), -11273},
        {"title with no string", call(2, "w", {"title"}, {}, {}), -11273},
        {"empty rectangle", call(2, "w", {"rectangle"}, {}, {5, 5, 10, 20}), -11271},
        {"font size 0", call(2, "w", {"font size"}, {}, {0}), -11228},
        {"font style none", call(2, "w", {"font style"}, {"heavy"}, {}), -11227},
        {"pen pattern 3", call(2, "w", {"pen pattern"}, {}, {3}), -11266},
        {"brush pattern 0", call(2, "w", {"brush pattern"}, {}, {0}), -11265},
        {"type 4", call(2, "w", {"type"}, {}, {4}), -11259},
        {"select unshown", call(7, "w", {}, {}, {1}), -11264},
        {"next page on a window", call(17, "w", {}, {}, {}), -11259},
        {"apple event", call(9, "w", {"display size", "apple event"}, {}, {}), -11222},
        {"visible on an object", call(2, "o", {"visible"}, {}, {1}), -11223},
        {"empty object rectangle", call(2, "o", {"rectangle"}, {}, {1, 1, 2, 3}), -11271},
    };
    for (const auto& c : rows) {
        obj_prog p;
        p.call(0, "w", {}, {}, {1});
        p.call(0, "o", {}, {}, {0});
        c.body(p);
        auto r = p.run();
        ASSERT_EQ(r.end_text(), "program_exit(0)") << c.what << r.asm_errors << r.fatal_text;
        EXPECT_EQ(r.num("code"), c.code) << c.what;
        window_cleanup();
    }
}

// An error leaves the attributes before it in effect.
TEST_F(ObjectsTest, ErrorKeepsEarlierAttributes) {
    obj_prog p;
    p.call(0, "w", {}, {}, {1});
    p.call(2, "w", {"title", "rectangle"}, {"kept"}, {1, 2, 3});
    size_t at = p.mark();
    std::string g = p.call(3, "w", {"title"}, {}, {});
    p.move_after(at);
    auto r = p.run();
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
    EXPECT_EQ(r.num("code"), -11273);
    EXPECT_EQ(strs(r, g), (std::vector<std::string>{"kept"}));
}

TEST_F(ObjectsTest, CreateFirstIdsAndRangeEnd) {
    obj_prog p;
    p.call(0, "o", {}, {}, {0});
    p.call(0, "m", {}, {}, {3, 0, 0});
    p.call(0, "g", {}, {}, {4, 1, 1, 1, 101});
    p.call(0, "w", {}, {}, {1});
    p.call(0, "w2", {}, {}, {1});
    p.call(6, "w", {}, {}, {});
    p.call(0, "w", {}, {}, {1});    // window 1 again
    auto r = p.run();
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
    EXPECT_EQ(r.num("code"), 0);
    EXPECT_EQ(r.num("o"), 101);
    EXPECT_EQ(r.num("m"), 10001);
    EXPECT_EQ(r.num("g"), 15001);
    EXPECT_EQ(r.num("w"), 1);
    EXPECT_EQ(r.num("w2"), 2);
}

// The windows run out at 99: CREATE then refuses with -11220 rather than
// hand out 100, an object id.
TEST_F(ObjectsTest, WindowRangeUsedUp) {
    obj_prog p;
    p.decls += "num i\n";
    std::string k = p.arrays({}, {}, {1});
    p.raw("mov 0, i\nmore: bif 508(0, w, a" + k + ", s" + k + ", v" + k + ")\n add i, 1, i\n gt i, 120\n bclr more");
    auto r = p.run();
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
    EXPECT_EQ(r.num("code"), -11220);
    EXPECT_EQ(r.num("w"), 99);
    EXPECT_EQ(r.num("i"), 99);
}

TEST_F(ObjectsTest, ShowCreatesHiddenThenVisible) {
    obj_prog p;
    p.call(0, "w", {"title"}, {"shown"}, {1});
    p.call(4, "w", {}, {}, {});
    std::string g1 = p.call(3, "w", {"visible"}, {}, {});
    p.call(4, "w", {}, {}, {});
    std::string g2 = p.call(3, "w", {"visible", "id"}, {}, {});
    p.call(5, "w", {}, {}, {});
    std::string g3 = p.call(3, "w", {"visible"}, {}, {});
    auto r = p.run();
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
    EXPECT_EQ(r.num("code"), 0);
    EXPECT_EQ(nums(r, g1), (std::vector<double>{0, 0}));
    auto v2 = nums(r, g2);
    ASSERT_EQ(v2.size(), 3u);
    EXPECT_EQ(v2[0], 1);
    EXPECT_GT(v2[2], 0);   // the toolkit window's handle
    EXPECT_EQ(nums(r, g3), (std::vector<double>{0, 0}));
}

// SET "cursor" takes the names in lower or upper case only, and only on a
// shown window, as GET then reports. Methods 1 and 16
// do nothing, and a type set after SHOW is accepted and changes nothing.
TEST_F(ObjectsTest, CursorNamesAndMethodsThatDoNothing) {
    struct row {
        const char* name;
        bool shown;
        const char* reads;
    };
    const row rows[] = {
        {"wait", true, "WAIT"},   {"WAIT", true, "WAIT"},   {"Wait", true, "ARROW"},
        {"ibeam", true, "IBEAM"}, {"plus", true, "CROSS"},  {"CROSS", true, "CROSS"},
        {"user", true, "ARROW"},  {"", true, "ARROW"},      {"wait", false, "ARROW"},
    };
    for (const row& c : rows) {
        obj_prog p;
        p.call(0, "w", {}, {}, {1});
        if (c.shown) p.call(4, "w", {}, {}, {});
        p.call(2, "w", {"cursor"}, {c.name}, {});
        p.call(1, "w", {"title"}, {"ignored"}, {});
        p.call(16, "w", {"title"}, {"ignored"}, {});
        if (c.shown) p.call(2, "w", {"type"}, {}, {7});
        std::string g = p.call(3, "w", {"cursor", "title", "type"}, {}, {});
        auto r = p.run();
        ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
        EXPECT_EQ(r.num("code"), 0) << c.name;
        EXPECT_EQ(strs(r, g), (std::vector<std::string>{c.reads, "No Title Supplied"})) << c.name << " shown " << c.shown;
        EXPECT_EQ(nums(r, g), (std::vector<double>{1})) << c.name;
        window_cleanup();
    }
}

TEST_F(ObjectsTest, ScrollRecordRules) {
    obj_prog p;
    p.call(0, "w", {"vscroll"}, {}, {1, 1});
    p.call(2, "w", {"end range vertical", "start range vertical"}, {}, {20, 50});
    std::string g = p.call(3, "w", {"start range vertical", "end range vertical", "hscroll", "single horizontal"}, {}, {});
    // A bar the window lacks takes no value: "width" gets the 3.
    p.call(2, "w", {"single horizontal", "width"}, {}, {3, 4});
    std::string g2 = p.call(3, "w", {"width"}, {}, {});
    auto r = p.run();
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
    EXPECT_EQ(r.num("code"), 0);
    EXPECT_EQ(nums(r, g), (std::vector<double>{50, 50, 0}));
    EXPECT_EQ(nums(r, g2), (std::vector<double>{3}));
}

TEST_F(ObjectsTest, SysInfo) {
    setenv("YB_OBJ_TEST", "found", 1);
    obj_prog p;
    std::string d = p.call(9, "w", {"display size", "machine", "language", "event handling"}, {}, {});
    std::string e = p.call(9, "w", {"env"}, {"YB_OBJ_TEST"}, {0});
    std::string s = p.call(9, "w", {"env", "env"}, {"YB_OBJ_SET=1", "YB_OBJ_SET"}, {1, 0, 0});
    std::string x = p.call(9, "w", {"delimiter", "delimiter"}, {}, {1, 44, 0});
    std::string v = p.call(9, "w", {"version"}, {}, {});
    auto r = p.run();
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
    EXPECT_EQ(r.num("code"), 0);
    int sw = 0, sh = 0;
    xp_screen_size(sw, sh);
    EXPECT_EQ(nums(r, d), (std::vector<double>{0, double(sw - 1), double(sh - 1), 0, 0}));
    EXPECT_EQ(strs(r, d), (std::vector<std::string>{"WIN32", "US English"}));
    EXPECT_EQ(strs(r, e), (std::vector<std::string>{"YB_OBJ_TEST", "found"}));
    EXPECT_EQ(nums(r, s), (std::vector<double>{1, 0, 0}));
    EXPECT_EQ(strs(r, s), (std::vector<std::string>{"YB_OBJ_SET=1", "YB_OBJ_SET", "1"}));
    EXPECT_EQ(nums(r, x), (std::vector<double>{1, 44, 0, 44}));
    ASSERT_EQ(strs(r, v).size(), 4u);
    EXPECT_EQ(strs(r, v)[0], "@(#)Yarrow BASIC 5.0 Release Dated 01-01-96");
}

// Window 0's FREE hides it and keeps its record; window 1's FREE empties
// the record, and later methods on it raise -11221.
TEST_F(ObjectsTest, FreeWindowZeroAndOne) {
    obj_prog p;
    p.decls += "num z\n";
    p.raw("mov 0, z");
    p.call(0, "w", {}, {}, {1});
    p.call(0, "o", {}, {}, {0});   // belongs to window 0 (current)
    p.call(4, "w", {}, {}, {});
    p.call(6, "z", {}, {}, {});
    std::string g0 = p.call(3, "z", {"visible"}, {}, {});
    p.call(3, "o", {"name"}, {}, {});
    auto r = p.run();
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
    // The object was made while window 0 was current: its FREE freed it.
    // Window 0 keeps its record, hidden.
    EXPECT_EQ(r.num("code"), -11221);
    EXPECT_EQ(nums(r, g0), (std::vector<double>{0, 0}));
}

// Events of a window object reach the queue with its window id.
TEST_F(ObjectsTest, EventsCarryTheWindowId) {
    obj_prog p;
    p.decls += "num ew, a, b\n str t\n";
    p.call(0, "w", {"visible"}, {}, {1, 1});
    p.call(4, "w", {}, {}, {});
    p.raw("bif 442(-1, t, ew, a, b)\n bif 500(1)\n bif 442(0, t, ew, a, b)");
    auto r = p.run({{1, [] {
        xp_id tk = windows.win[1].tk_window;
        ASSERT_GT(tk, 0);
        xp_test_key(tk, 'q');
        pump_until([] { return event_pending_keys() > 0; });
    }}});
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
    EXPECT_EQ(r.num("code"), 0);
    EXPECT_EQ(r.str("t"), "KEYPRESS");
    EXPECT_EQ(r.num("ew"), 1);
    EXPECT_EQ(r.num("a"), 'q');
}

}  // namespace

namespace {

// A quit request in event mode runs the program in a nested loop until it
// answers with window method 14 or 15; an error raised inside that loop
// lands in the program's own handler there, and the answer still ends it.
TEST_F(ObjectsTest, QuitAnswerFromANestedLoopAfterAnError) {
    struct row { int method; bool allowed; };
    for (row c : {row{15, false}, row{14, true}}) {
        bool allowed = !c.allowed;
        auto o = window_options({{1, [] { xp_test_quit_request(true); }},
                                 {3, [&] { allowed = xp_test_quit_allowed(); }}},
                                [] { objects_install(); });
        auto r = run_program(std::string(R"(
            entry main
            routine main
              prologue unit
                num w, a, b, seen, i, code, z, big
                str t
                strarr at(1 to 1)
                strarr sv(1 to 1)
                numarr nv(1 to 1)
                reserve e
              endprologue
              line 10
              selem1 at, 1, e
              smov "name", e
              mov 20000, big
              bif 442(-1, t, w, a, b)
              bif 500(1)
        poll: bif 452(0)
              bif 442(0, t, w, a, b)
              seq t, "QUIT"
              bclr next
              add seen, 1, seen
              line 20
              protect
              line 21
              bif 508(3, big, at, sv, nv)
              jmp answer
              handler
              line 30
              bif 38(code)
              endhandler
      answer: line 40
              bif 508()") + std::to_string(c.method) + R"(, z, at, sv, nv)
        next: add i, 1, i
              gt i, 100000
              bclr poll
              bif 500(3)
              end 0
        )", o);
        ASSERT_EQ(r.end_text(), "program_exit(0)") << c.method << r.asm_errors << r.fatal_text;
        EXPECT_EQ(r.num("seen"), 1) << c.method;
        EXPECT_EQ(r.num("code"), -11236) << c.method;
        EXPECT_EQ(allowed, c.allowed) << c.method;
        window_cleanup();
    }
}

// GET resizes values to exactly what it produced, as a one-dimensional
// array keeping its lower bound, whatever its shape before; strings beyond
// the new size are released.
TEST_F(ObjectsTest, GetReshapesTheValueArrays) {
    obj_prog p;
    p.decls += "numarr grid(0 to 2, 1 to 3)\n strarr many(5 to 9)\n strarr ga(1 to 1)\n";
    p.call(0, "w", {"title"}, {"T"}, {1});
    p.raw("selem1 ga, 1, e\n smov \"title\", e\n selem1 many, 9, e\n smov \"gone\", e");
    p.raw("bif 508(3, w, ga, many, grid)");
    auto r = p.run();
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
    EXPECT_EQ(r.num("code"), 0);
    vmaddr s = vm_rd32(r.cell("many"));
    EXPECT_EQ(array_dims(s), 1);
    EXPECT_EQ(array_lower(s, 0), 5);
    EXPECT_EQ(array_count(s), 1);
    EXPECT_EQ(block_text(cell_block(array_elements(s))), "T");
    // No number was produced: the grid keeps its shape and contents.
    vmaddr g = vm_rd32(r.cell("grid"));
    EXPECT_EQ(array_dims(g), 2);
    EXPECT_EQ(array_count(g), 9);
}

TEST_F(ObjectsTest, SelectRedrawScrollPaletteOnAShownWindow) {
    obj_prog p;
    p.decls += "num cur\n";
    p.call(0, "w", {"visible", "background color"}, {}, {1, 1, 12});
    p.call(4, "w", {}, {}, {});
    p.call(0, "w2", {"visible"}, {}, {1, 1});
    p.call(4, "w2", {}, {}, {});
    p.call(7, "w", {}, {}, {3});                    // raise, focus and make current
    p.raw("bif 437(\"aaw\", \"\", cur)");
    p.call(8, "w", {}, {}, {0, 0, 50, 50, 0});      // REDRAW a rectangle
    p.call(13, "w", {}, {}, {0, 0, 50, 50, 0, 5, 5});   // SCROLL
    p.call(12, "w", {}, {}, {});                    // SET PALETTE
    p.call(13, "w", {}, {}, {0, 0, 50, 50, 0, 5});  // SCROLL without dy
    auto r = p.run();
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
    EXPECT_EQ(r.num("code"), -11273);
    EXPECT_EQ(r.num("cur"), 1);
}

// Bif 487 takes "text" and "line" names, and methods 22 and 24, whole.
TEST_F(ObjectsTest, StringFormTakesTextWhole) {
    obj_prog p;
    p.call(0, "o", {}, {}, {2});
    std::string k = p.call_string(2, "o", "te", "a|b", {});
    auto r = p.run();
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
    // The control's "text" is not built yet: the whole name reached the
    // lookup ("te" is in the control table) and the control refused it.
    EXPECT_EQ(r.num("code"), -11223);
    (void)k;
}

// A current window without print settings: CREATE kind 5 reports no
// printer (values(1) := 0) and makes nothing.
TEST_F(ObjectsTest, PrinterWindowReportsNoPrinter) {
    obj_prog p;
    p.raw("bif 500(1)");
    std::string k = p.call(0, "w", {}, {"job"}, {5, 7});
    auto r = p.run({{1, [] { windows.win[0].print = xp_print_settings{}; }}});
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
    EXPECT_EQ(r.num("code"), 0);
    EXPECT_EQ(nums(r, k), (std::vector<double>{0, 7})) << "values(1) answers, the rest is kept";
    EXPECT_EQ(windows.highest, 0);
    EXPECT_EQ(windows.current, 0);
}

// Every allocation on the object paths may fail: each failure raises
// 5000 in the program, and the run goes on to its end.
TEST_F(ObjectsTest, FailedAllocationsRaise5000) {
    bool failures_seen = false;
    for (int k = 1; k < 40; k++) {
        obj_prog p;
        p.call(0, "w", {"title", "name"}, {"T", "N"}, {1});
        p.call(0, "o", {"name", "rectangle"}, {"obj"}, {0, 1, 5, 5, 1});
        p.call(1, "o", {}, {}, {});
        p.call(3, "w", {"title", "name", "rectangle", "font style"}, {}, {});
        p.call_string(3, "w", "title|name", "", {});
        // The countdown starts at the first instruction: step 1 sets it.
        obj_prog q = p;
        q.body = "bif 500(1)\n" + q.body;
        auto r = run_program(q.text(), window_options({{1, [k] { block_fail_at(k); }}},
                                                      [] { objects_install(); }));
        block_fail_at(0);
        ASSERT_TRUE(r.ended) << k;
        EXPECT_EQ(r.end_text(), "program_exit(0)") << k << r.fatal_text;
        int32_t code = r.num("code");
        EXPECT_TRUE(code == 0 || code == 5000) << k << ": " << code;
        if (code == 5000) failures_seen = true;
        window_cleanup();
    }
    EXPECT_TRUE(failures_seen) << "no allocation of the object paths was made to fail";
}

// A window freed by the program while its own scroll callback runs (the
// burst the scroll event starts): the record is emptied at once, the
// toolkit window goes when the callback returns, and nothing is left
// pointing at it.
TEST_F(ObjectsTest, WindowFreedFromItsOwnScrollBurst) {
    auto o = window_options({{1, [] {
                                 xp_id tk = windows.win[1].tk_window;
                                 ASSERT_GT(tk, 0);
                                 xp_test_scroll(tk, 0, xp_sc_line_down);
                                 pump_until([] { return windows.win[1].tk_window == window_free; });
                             }}},
                            [] { objects_install(); });
    auto r = run_program(R"(
        entry main
        routine main
          prologue unit
            num w, ew, a, b, i, code, got
            str t
            strarr at(1 to 2)
            strarr sv(1 to 1)
            numarr nv(1 to 3)
            reserve e
          endprologue
          line 10
          selem1 at, 1, e
          smov "visible", e
          selem1 at, 2, e
          smov "vscroll", e
          nelem1 nv, 1, e
          mov 1, e
          nelem1 nv, 2, e
          mov 1, e
          nelem1 nv, 3, e
          mov 1, e
          bif 508(0, w, at, sv, nv)
          bif 508(4, w, at, sv, nv)
          bif 442(-1, t, ew, a, b)
          bif 500(1)
    poll: bif 442(0, t, ew, a, b)
          seq t, "DOWN"
          bset free
          add i, 1, i
          gt i, 200000
          bclr poll
          jmp out
    free: mov 1, got
          bif 508(6, w, at, sv, nv)
    out:  line 20
          protect
          line 21
          bif 508(3, w, at, sv, nv)
          jmp done
          handler
          line 30
          bif 38(code)
          endhandler
    done: line 40
          end 0
    )", o);
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
    EXPECT_EQ(r.num("got"), 1);
    EXPECT_EQ(r.num("code"), -11220);   // window 1 was the highest: the table shrank
}

// REDRAW replays the window's redraw list (here with a recording hook in
// place of the drawing code), an expose replays it too, and FREE of an
// object empties its entries so that neither replays it again.
TEST_F(ObjectsTest, RedrawListReplayAndFree) {
    static std::vector<int32_t> seen;
    seen.clear();
    obj_prog p;
    p.call(0, "w", {"visible"}, {}, {1, 1});
    p.call(4, "w", {}, {}, {});
    p.call(0, "o", {}, {}, {0});
    p.call(0, "o2", {}, {}, {0});
    p.raw("bif 500(1)");
    p.call(8, "w", {}, {}, {0, 0, 100, 100, 0});
    p.raw("bif 500(2)");
    p.call(6, "o", {}, {}, {});
    p.call(8, "w", {}, {}, {0, 0, 100, 100, 0});
    auto r = p.run({{1, [] {
                         window_hook.redraw_object = [](int32_t, int32_t kind, int32_t id) {
                             seen.push_back(kind * 100000 + id);
                         };
                         window_redraw_append(1, redraw_graphic, 101);
                         window_redraw_append(1, redraw_control, 102);
                     }},
                    {2, [] {
                         // An expose of the window replays the list as well.
                         xp_dwin_invalidate_rect(windows.win[1].tk_window, nullptr);
                         size_t before = seen.size();
                         pump_until([&] { return seen.size() > before; });
                     }}});
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
    EXPECT_EQ(r.num("code"), 0);
    ASSERT_GE(seen.size(), 5u);
    EXPECT_EQ(std::vector<int32_t>(seen.begin(), seen.begin() + 4),
              (std::vector<int32_t>{1000101, 1500102, 1000101, 1500102}));
    // After FREE of 101 only 102 comes back.
    EXPECT_EQ(std::vector<int32_t>(seen.end() - 1, seen.end()), (std::vector<int32_t>{1500102}));
    EXPECT_NE(seen[seen.size() - 2], 1000101);
}

// The channels associated with a window (bifs 488 to 492): appended,
// enumerated two values at a time, detached and removed by pair.
TEST_F(ObjectsTest, WindowChannelLists) {
    obj_prog p;
    p.decls += "num cf, cs, i, n, pf, ps, bad\n";
    p.call(0, "w", {}, {}, {1});
    p.raw("bif 488(w, 5)\n bif 488(w, 6)\n bif 488(w, 5)\n"
          "mov 0, i\n bif 490(w, pf, ps, i)\n"         // the first pair, index 2
          "mov 0, i\n mov 0, n\n"
          "count: bif 490(w, cf, cs, i)\n eq i, 0\n bset counted\n add n, 1, n\n jmp count\n"
          "counted: bif 489(w, 5)\n"
          "mov 0, i\n bif 490(w, cf, cs, i)\n"           // only channel 6 is left
          "bif 492(w, cf, cs)\n mov 0, i\n bif 490(w, cf, cs, i)\n mov i, bad\n"
          "bif 488(99, 5)");
    auto r = p.run();
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors << r.fatal_text;
    EXPECT_EQ(r.num("code"), -11220);    // window 99 is above the highest
    EXPECT_EQ(r.num("n"), 3);
    EXPECT_EQ(r.num("ps"), 5);           // the channel's number in its owner
    EXPECT_EQ(r.num("cs"), 6);
    EXPECT_EQ(r.num("bad"), 0);          // the list is empty again
}

}  // namespace

namespace {

// The program's style bits become the toolkit's (strikeout is 128 to the
// program, another bit to the toolkit: windows used to pass it unchanged).
TEST(FontStyles, ProgramBitsBecomeToolkitBits) {
    const struct { int32_t program; int toolkit; } rows[] = {
        {0, 0},
        {1, xp_fs_bold},
        {2, xp_fs_italic},
        {4, xp_fs_underline},
        {128, xp_fs_strikeout},
        {1 | 2 | 4 | 128, xp_fs_bold | xp_fs_italic | xp_fs_underline | xp_fs_strikeout},
        {8, 0},   // not a program style bit
    };
    for (const auto& r : rows) EXPECT_EQ(font_style_toolkit(r.program), r.toolkit) << r.program;
    EXPECT_EQ(font_style_toolkit(font_style_of("underline strikeout")), xp_fs_underline | xp_fs_strikeout);
}

}  // namespace
