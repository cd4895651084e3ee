// BOX KEEP and BOX SHOW (bifs 58, 59) and the picture file bifs (497, 498)
// through B-code programs with the default window; pixels are read back
// from the backing pixmap while the program runs (bif 500(1)).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "harness.h"
#include "window/image.h"
#include "window/window.h"
#include "window_support.h"

namespace {

// Runs small B-code programs that keep, draw, read and write pictures, and checks the pixels,
// string bytes and error codes they leave. A test hands declarations and statements to run_box,
// which wraps them with program, runs them and collects one copy of the window's pixels in shots
// for each bif 500(1) reached. The test then reads pixels through at and variables through the run
// result. Both belong to the latest run alone: the next run_box empties shots and replaces the
// cells, so they have to be read before it.
constexpr int side = 128;
// In the order the program took them; each entry holds side * side colours, row by row from the
// top.
std::vector<std::vector<xp_color>> shots;

// Pixel (3, 2) is index 2 * 128 + 3 = 259. Nothing is range checked: k must be a shot that was
// taken, and x and y must lie in 0..127.
xp_color at(size_t k, int x, int y) { return shots[k][size_t(y) * side + size_t(x)]; }

std::string program(const std::string& decls, const std::string& body) {
    return "entry main\nroutine main\n  prologue unit\n    num code\n" + decls +
           "\n  endprologue\n  line 10\n  protect\n  line 20\n" + body +
           "\n  jmp done\n  handler\n  line 30\n  bif 38(code)\n  endhandler\n"
           "done:\n  line 40\n  end 0\n";
}

run_result run_box(const std::string& decls, const std::string& body) {
    shots.clear();
    // The pixels are copied inside the hook because the pixmap has to be read while the program's
    // window still exists; window_cleanup runs before the caller sees anything.
    run_result r = run_program(program(decls, body), window_options({{1, [] {
        shots.push_back(xp_test_pixels(windows.win[0].pixmap, {0, 0, side, side}));
    }}}));
    window_cleanup();
    return r;
}

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    // Low byte first, so 40 is stored as 28 00 00 00 in hex. The four bytes must already exist in
    // b.
    for (int i = 0; i < 4; i++) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// A 24-bit bottom-up block of w x h pixels from a function of (x, y), y
// counted from the top.
template <class F>
std::vector<uint8_t> block24(int w, int h, F&& colour) {
    // Rows are padded to a multiple of 4 bytes: 5 pixels need 15 bytes and take (15 + 3) & ~3 =
    // 16.
    const size_t stride = (size_t(w) * 3 + 3) & ~size_t(3);
    std::vector<uint8_t> b(64 + stride * size_t(h), 0);
    put32(b, 8, uint32_t(w));
    put32(b, 12, uint32_t(h));
    put32(b, 20, uint32_t(stride * size_t(h)));
    // 40 is the length of the BMP info header that starts at 24 and so ends at 64, where the
    // pixels begin. Width, height and pixel size stand both in front of it and inside it, and the
    // two copies have to agree.
    put32(b, 24, 40);
    put32(b, 28, uint32_t(w));
    put32(b, 32, uint32_t(h));
    b[36] = 1;
    b[38] = 24;
    put32(b, 44, uint32_t(stride * size_t(h)));
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint32_t c = colour(x, y);
            // The last row is stored first: with h = 100, row y = 0 goes to stored row 99.
            uint8_t* p = &b[64 + size_t(h - 1 - y) * stride + size_t(x) * 3];
            p[0] = uint8_t(c);
            p[1] = uint8_t(c >> 8);
            p[2] = uint8_t(c >> 16);
        }
    return b;
}

std::string lit_of(const std::vector<uint8_t>& b) { return asm_string_literal(b); }

TEST(ImageBox, ShowModesZeroToFifteenOnKnownBits) {
    // The red bytes, 0x35 over 0xF0, contain all four pairs of source and destination bit, so two
    // modes with different bit rules cannot give the same colour here.
    constexpr uint32_t src = 0x35CA5F, dst = 0xF0960C;
    const std::string img = lit_of(block24(1, 1, [](int, int) { return src; }));
    std::string body = "mov 0xF0, r\n mov 0x96, g\n mov 0x0C, b\n bif 49(1, 20, r, g, b)\n";
    for (int m = 0; m <= 16; m++) {
        const std::string x = std::to_string(2 * m);
        // Each mode gets its own pixel in an even column, painted with dst first, so mode 5 is
        // read back at x = 10 and the odd columns show any spill.
        body += "bif 51(" + x + ", 0, " + x + ", 0, 20)\n";
        body += "bif 59(" + x + ", 0, 0, 0, 127, 127, " + img + ", " + std::to_string(m) + ")\n";
    }
    body += "bif 500(1)";
    auto r = run_box("num r, g, b", body);
    ASSERT_EQ(r.num("code"), 0) << r.err;
    ASSERT_EQ(shots.size(), 1u);
    for (int m = 0; m <= 15; m++) EXPECT_EQ(at(0, 2 * m, 0), xp_rop(m, src, dst)) << "mode " << m;
    EXPECT_EQ(at(0, 32, 0), src) << "any other mode copies";
    EXPECT_EQ(at(0, 1, 0), 0xFFFFFFu) << "between them nothing";
}

TEST(ImageBox, XorTwiceRestoresAndTheBottomRowSitsAtY) {
    // 100 rows: the top one red, the rest blue.
    const std::string tall = lit_of(block24(3, 100, [](int, int y) { return y == 0 ? 0xFF0000u : 0x0000FFu; }));
    const std::string pic = lit_of(block24(5, 5, [](int x, int y) { return uint32_t(x * 40 << 8 | y * 50); }));
    // Mode 6 is XOR and mode 3 copies. The y given to bif 59 is the picture's bottom row: 100 rows
    // at y = 99 fill rows 0 to 99, which is why row 100 must still be white.
    auto r = run_box("", "bif 51(0, 0, 20, 20, 14)\n bif 500(1)\n"
                         "bif 59(2, 10, 0, 0, 127, 127, " + pic + ", 6)\n bif 500(1)\n"
                         "bif 59(2, 10, 0, 0, 127, 127, " + pic + ", 6)\n bif 500(1)\n"
                         "bif 59(40, 99, 0, 0, 127, 127, " + tall + ", 3)\n bif 500(1)\n");
    ASSERT_EQ(r.num("code"), 0) << r.err;
    ASSERT_EQ(shots.size(), 4u);
    EXPECT_NE(shots[1], shots[0]);
    EXPECT_EQ(shots[2], shots[0]) << "XOR twice gives back the pixels";
    EXPECT_EQ(at(3, 40, 0), 0xFF0000u) << "the top row at y 0";
    EXPECT_EQ(at(3, 42, 99), 0x0000FFu);
    EXPECT_EQ(at(3, 42, 100), 0xFFFFFFu);
}

TEST(ImageBox, KeepOnePixelAndShowElsewhere) {
    auto r = run_box("str one, box\n num n, n2", R"(
        bif 51(3, 3, 3, 3, 12)
        bif 58(3, 3, 3, 3, one)
        bif 10(one, n)
        bif 51(10, 10, 19, 14, 9)
        bif 50(10, 10, 19, 14, 0)
        bif 58(10, 10, 19, 14, box)
        bif 10(box, n2)
        bif 59(60, 24, 60, 20, 69, 24, box, 3)
        bif 59(60, 40, 0, 0, 127, 127, one, 3)
        bif 500(1)
)");
    ASSERT_EQ(r.num("code"), 0) << r.err;
    EXPECT_EQ(r.num("n"), 64 + 4) << "one 24-bit pixel, its row padded to 4 bytes";
    const std::string one = r.str("one");
    ASSERT_EQ(one.size(), 68u);
    EXPECT_EQ(uint8_t(one[8]), 1);
    EXPECT_EQ(uint8_t(one[12]), 1);
    EXPECT_EQ(uint8_t(one[64 + 2]), 0xFF) << "red";
    EXPECT_EQ(uint8_t(one[64]), 0);
    // Ten pixels take 30 bytes, padded to 32, for each of the 5 rows.
    EXPECT_EQ(r.num("n2"), 64 + 32 * 5);
    // The block was shown with its bottom row at y = 24, so its 5 rows cover 20 to 24 and must
    // equal the box kept from 10 to 14.
    for (int y = 0; y < 5; y++)
        for (int x = 0; x < 10; x++) EXPECT_EQ(at(0, 60 + x, 20 + y), at(0, 10 + x, 10 + y)) << x << "," << y;
    EXPECT_EQ(at(0, 60, 40), 0xFF0000u);
}

TEST(ImageBox, TheOlderFormAndDamagedBlocks) {
    // Older form: width 2, height 1, 8 bytes of bottom-up 24-bit rows.
    std::vector<uint8_t> old = {2, 0, 0, 0, 1, 0, 0, 0, 8, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0, 0, 0};
    auto r = run_box("", "bif 59(5, 5, 0, 0, 127, 127, " + lit_of(old) + ", 3)\n bif 59(5, 5, 0, 0, 127, 127, \"\", 3)\n bif 500(1)");
    ASSERT_EQ(r.num("code"), 0) << r.err;
    // The rows start after three 4-byte fields, blue byte first: FF 00 00 is blue and 00 FF 00 is
    // green. The last two bytes are padding, so no third pixel may appear.
    EXPECT_EQ(at(0, 5, 5), 0x0000FFu);
    EXPECT_EQ(at(0, 6, 5), 0x00FF00u);
    EXPECT_EQ(at(0, 7, 5), 0xFFFFFFu);

    std::vector<uint8_t> good = block24(4, 4, [](int, int) { return 0u; });
    std::vector<std::vector<uint8_t>> bad;
    bad.push_back(std::vector<uint8_t>(good.begin(), good.end() - 1));     // cut short
    // The comma keeps each case on one line: a fresh copy of good is added, then that copy alone
    // is damaged.
    bad.push_back(good), put32(bad.back(), 12, 400);                      // height disagrees
    bad.push_back(good), put32(bad.back(), 20, 0x7FFFFFFF);               // pixel size past the end
    bad.push_back(good), bad.back()[38] = 16;                             // no such depth
    bad.push_back(good), put32(bad.back(), 16, 0xFFFFFF00u);              // table past the end
    bad.push_back({5, 0, 0, 0, 5, 0, 0, 0, 200, 0, 0, 0, 1});              // old form, count past the end
    // The count of 4 matches the bytes that follow, so only the impossible width and height give
    // this one away.
    bad.push_back({0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x7F, 4, 0, 0, 0, 1, 2, 3, 4});
    bad.push_back({0, 0, 0, 0, 0, 0});                                     // too short for any form
    for (size_t i = 0; i < bad.size(); i++) {
        auto rb = run_box("", "bif 59(5, 5, 0, 0, 127, 127, " + lit_of(bad[i]) + ", 3)");
        EXPECT_EQ(rb.num("code"), 7104) << "damaged block " << i;
    }
}

TEST(ImageBox, KeepTooLargeForAnyStringAndZeroSizes) {
    auto r = run_box("str s\n num n", "bif 58(0, 0, 2000000000, 2000000000, s)");
    EXPECT_EQ(r.num("code"), 5000);
    // The right edge 4 lies left of the left edge 5, which makes the width 0.
    r = run_box("str s\n num n", "bif 58(5, 5, 4, 9, s)\n bif 10(s, n)");
    EXPECT_EQ(r.num("code"), 0);
    EXPECT_EQ(r.num("n"), 0) << "no pixels, no block";
    // Sixteen pixels need 64 + 12 * 4 = 112 bytes, more than the 20 the string may hold.
    r = run_box("str s*20", "bif 58(0, 0, 3, 3, s)");
    EXPECT_EQ(r.num("code"), 1106);
}

TEST(ImageBox, ReadAndWriteFilesThroughTheBifs) {
    const std::string dir = testing::TempDir();
    const std::string rgb = std::string(YB_SHARED_DIR) + "/testdata/bmp/g/rgb24.bmp";
    const std::string jpg = std::string(YB_SHARED_DIR) + "/testdata/jpeg/testorig.jpg";
    const std::string out = dir + "/bif_written.bmp";
    auto r = run_box("str a, j, short*100\n num n, c2, c3", R"(
        bif 497("", a, ")" + rgb + R"(")
        bif 10(a, n)
        bif 59(0, 63, 0, 0, 127, 127, a, 3)
        bif 500(1)
        bif 497("JPEG", j, ")" + jpg + R"(")
        bif 498("", j, ")" + out + R"(")
)");
    ASSERT_EQ(r.num("code"), 0) << r.err;
    EXPECT_EQ(r.num("n"), int32_t(24630 - 14 + 28)) << "the body and 28 bytes";
    std::string a = r.str("a");
    for (int i = 0; i < 8; i++) EXPECT_EQ(a[size_t(i)], 0);
    std::ifstream f(out, std::ios::binary);
    std::vector<uint8_t> b{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    ASSERT_GE(b.size(), 54u);
    // Bytes 22 to 25 of a BMP file are its height; a negative one means the top row comes first.
    EXPECT_EQ(int32_t(b[22] | b[23] << 8 | b[24] << 16 | uint32_t(b[25]) << 24), -149) << "top-down";
    std::remove(out.c_str());

    struct err_case {
        std::string call;
        int32_t code;
    };
    // The codes separate the causes: 1106 a string too short for the block, 9003 no such file,
    // 7104 an unknown format or no picture to write, 9002 a file that cannot be created. The last
    // case reads a good picture first, so that only the write can fail.
    const err_case errs[] = {
        {"bif 497(\"\", short, \"" + rgb + "\")", 1106},
        {"bif 497(\"\", a, \"" + dir + "/none.bmp\")", 9003},
        {"bif 497(\"PNG\", a, \"" + rgb + "\")", 7104},
        {"bif 498(\"\", a, \"" + dir + "/empty.bmp\")", 7104},
        {"bif 497(\"\", a, \"" + rgb + "\")\n bif 498(\"\", a, \"" + dir + "/no/such/dir/x.bmp\")", 9002},
    };
    for (const auto& e : errs) {
        auto re = run_box("str a, short*100", e.call);
        EXPECT_EQ(re.num("code"), e.code) << e.call;
    }
}

}  // namespace
