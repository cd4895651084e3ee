// The clipboard bif (509) in-process, on Qt's own clipboard of the
// offscreen platform: the operation and type words and their errors, text
// both ways (CR LF kept, cut at a NUL, Latin-1), and pictures: the public
// BMP test images put and got back as image blocks, which BOX SHOW draws
// with the original's pixels. The exchange with other programs through a
// real X server is in clipboard_display_test.cpp.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "harness.h"
#include "startup_support.h"
#include "window/toolkit/xp_clipboard.h"
#include "window_support.h"

namespace {

std::string testdata(const std::string& name) { return std::string(YB_SHARED_DIR) + "/testdata/bmp/g/" + name; }

uint32_t word(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--) v = v << 8 | uint8_t(s[at + size_t(i)]);
    return v;
}

run_result run_clip(const std::string& decls, const std::string& body) {
    xp_clip_clear();
    return run_program(protected_main(decls, body));
}

TEST(Clipboard, OperationAndTypeWords) {
    struct row {
        const char* op;
        const char* type;
        int32_t code;
    };
    const std::vector<row> rows = {
        {"", "", -11210},          {"", "pict", -11210},     {"Get", "", -11210},
        {"PuT", "text", -11210},   {"copy", "text", -11210}, {"get", "Pict", -11211},
        {"get", "txt", -11211},    {"Get", "Pict", -11211},  {"put", " text", -11211},
        {"get", "", 0},            {"GET", "TEXT", 0},       {"get", "text", 0},
        {"put", "PICT", 7104},     {"PUT", "", 0},
    };
    for (const row& c : rows) {
        auto r = run_clip("str d", std::string("bif 509(") + lit(c.op) + ", " + lit(c.type) + ", d)");
        ASSERT_EQ(r.end_text(), "program_exit(0)") << c.op << "/" << c.type << r.err;
        EXPECT_EQ(r.num("code"), c.code) << "operation " << lit(c.op) << ", type " << lit(c.type);
    }
}

TEST(Clipboard, TextBothWays) {
    auto r = run_clip("str empty, d, e, f, g", R"(
        smov "was here", empty
        bif 509("get", "", empty)
        bif 509("put", "", "line 1\r\nline 2 \xe9\xff")
        bif 509("get", "text", d)
        bif 509("PUT", "TEXT", "")
        bif 509("GET", "", e)
        bif 509("put", "text", "cut\x00here")
        bif 509("get", "", f)
        bif 509("put", "", "\x00")
        bif 509("get", "", g)
    )");
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.err;
    EXPECT_EQ(r.num("code"), 0);
    EXPECT_EQ(r.str("empty"), "") << "an empty clipboard gives the empty string";
    EXPECT_EQ(r.str("d"), "line 1\r\nline 2 \xe9\xff") << "CR LF and Latin-1 stay";
    EXPECT_EQ(r.str("e"), r.str("d")) << "putting the empty string changes nothing";
    EXPECT_EQ(r.str("f"), "cut") << "text ends at its NUL";
    EXPECT_EQ(r.str("g"), "");
}

// A picture read from a file, put and got back twice; each got block is
// shown beside the original, and the pixels are compared.
struct picture_run {
    run_result r;
    std::vector<xp_color> shown;   // the window's pixels after the shows
};

picture_run put_and_get(const std::string& file, int w, int h) {
    picture_run out;
    const std::string bottom = std::to_string(h - 1), bottom2 = std::to_string(2 * h + 9);
    out.r = run_program(protected_main("str pic, got, again, t", R"(
        bif 497("", pic, )" + lit(testdata(file)) + R"()
        bif 509("put", "pict", pic)
        bif 509("get", "pict", got)
        bif 509("put", "PICT", got)
        bif 509("get", "PICT", again)
        smov "unchanged", t
        bif 509("put", "", "only text now")
        bif 509("get", "pict", t)
        bif 59(0, )" + bottom + R"(, 0, 0, 1000, 1000, pic, 3)
        bif 59(0, )" + bottom2 + R"(, 0, 0, 1000, 1000, got, 3)
        bif 500(1)
    )"), window_options({{1, [&out, w, h] {
        out.shown = xp_test_pixels(windows.win[0].pixmap, {0, 0, w, 2 * h + 10});
    }}}));
    window_cleanup();
    return out;
}

void expect_same_pixels(const picture_run& p, int w, int h, const char* what) {
    ASSERT_EQ(p.shown.size(), size_t(w) * size_t(2 * h + 10)) << what;
    int differ = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            differ += p.shown[size_t(y) * w + x] != p.shown[size_t(y + h + 10) * w + x];
    EXPECT_EQ(differ, 0) << what << ": the got picture shows the original's pixels";
}

TEST(Clipboard, PicturesComeBackAsTheSamePackedBitmap) {
    // 24 bits, and 8, 4 and 1 bits with a colours-used count; top-down rows.
    struct row {
        const char* file;
        int w, h;
        uint32_t table;
    };
    for (const row& c : {row{"rgb24.bmp", 127, 64, 0}, row{"pal8.bmp", 127, 64, 1008}, row{"pal4.bmp", 127, 64, 48},
                         row{"pal1.bmp", 127, 64, 8}, row{"pal8topdown.bmp", 127, 64, 1008}}) {
        xp_clip_clear();
        picture_run p = put_and_get(c.file, c.w, c.h);
        ASSERT_EQ(p.r.end_text(), "program_exit(0)") << c.file << p.r.err;
        ASSERT_EQ(p.r.num("code"), 0) << c.file;
        const std::string pic = p.r.str("pic"), got = p.r.str("got");
        ASSERT_GE(got.size(), 64u) << c.file;
        EXPECT_EQ(word(got, 0), 0u);
        EXPECT_EQ(word(got, 4), 0u);
        EXPECT_EQ(word(got, 8), uint32_t(c.w)) << c.file;
        EXPECT_EQ(word(got, 12), uint32_t(c.h)) << c.file;
        EXPECT_EQ(word(got, 16), c.table) << c.file << ": colours used x 4";
        EXPECT_EQ(word(got, 20), got.size() - 64 - c.table) << c.file << ": the rows";
        EXPECT_EQ(got.substr(24), pic.substr(24, got.size() - 24)) << c.file << ": the same packed bitmap";
        EXPECT_EQ(p.r.str("again"), got) << c.file << ": and again";
        EXPECT_EQ(p.r.str("t"), "unchanged") << c.file << ": no picture leaves data as it was";
        expect_same_pixels(p, c.w, c.h, c.file);
    }
}

TEST(Clipboard, PicturesOfOtherFormsComeBackAsTwentyFourBits) {
    // No colours-used count: the table size would read 0.
    for (const char* file : {"pal8-0.bmp"}) {
        xp_clip_clear();
        picture_run p = put_and_get(file, 127, 64);
        ASSERT_EQ(p.r.end_text(), "program_exit(0)") << file << p.r.err;
        ASSERT_EQ(p.r.num("code"), 0) << file;
        const std::string got = p.r.str("got");
        ASSERT_GE(got.size(), 64u) << file;
        EXPECT_EQ(word(got, 12), 64u) << file;
        EXPECT_EQ(word(got, 16), 0u) << file << ": colours used 0 gives a table size of 0";
        EXPECT_EQ(uint8_t(got[24 + 14]), 24) << file;
        EXPECT_EQ(word(got, 20), 384u * 64) << file << ": 24-bit rows of 384 bytes";
        EXPECT_EQ(p.r.str("again"), got) << file;
        expect_same_pixels(p, 127, 64, file);
    }
}

TEST(Clipboard, APictureThatIsNoBitmap) {
    // Too short for a header, a header Qt cannot read, a damaged one.
    std::vector<uint8_t> garbage(200, 0x41);
    std::vector<uint8_t> wrong(100, 0);
    startup_test::put32(wrong, 24, 40);
    startup_test::put32(wrong, 28, 5000);
    startup_test::put32(wrong, 32, 5000);
    wrong[36] = 1;
    wrong[38] = 24;
    for (const std::string& data : {std::string("short"), asm_string_literal(garbage), asm_string_literal(wrong)}) {
        auto r = run_clip("str t", std::string(R"(
            bif 509("put", "", "before")
            bif 509("put", "pict", )") + (data == "short" ? lit(data) : data) + R"()
        )");
        ASSERT_EQ(r.end_text(), "program_exit(0)") << r.err;
        EXPECT_EQ(r.num("code"), 7104) << data;
        std::string text;
        ASSERT_TRUE(xp_clip_get_text(text));
        EXPECT_EQ(text, "") << "the clipboard was emptied, as a put does first";
    }
}

TEST(Clipboard, APictureLargerThanAllowedIsRefused) {
    auto r = run_clip("str pic", "bif 497(\"\", pic, " + lit(testdata("rgb24.bmp")) + ")\n bif 509(\"put\", \"pict\", pic)");
    ASSERT_EQ(r.num("code"), 0) << r.err;
    std::vector<uint8_t> dib;
    EXPECT_EQ(xp_clip_get_dib(dib, 40 + 384 * 64), xp_clip_picture::ok);
    EXPECT_EQ(xp_clip_get_dib(dib, 40 + 384 * 64 - 1), xp_clip_picture::too_large);
    EXPECT_TRUE(dib.empty());
}

}  // namespace
