// The BMP and JPEG readers and the BMP writer on real files that nobody
// here made (shared/testdata: the BMP Suite, libjpeg-turbo's and Pillow's
// test images): good files give their size and pixels, files that decode
// to the same picture give the same pixels, and the bad ones 7104 or a
// clean stop, never a crash or a read past the file.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "harness.h"
#include "vm/errors.h"
#include "vm/memory.h"
#include "window/image.h"

namespace {

// Reads real picture files into blocks, turns the blocks into plain colours and compares sizes,
// pixels and error codes; it also writes blocks out as BMP files and reads them back. Most checks
// go through read_code, which gives the raised error as a number, and then rgb_of, which checks
// the block and decodes it. Because rgb_of removes the differences in depth, row order and colour
// table, files stored in different ways can be compared directly. The image_info passed to rgb_of
// is filled by that call and means nothing before it.
std::string data(const std::string& rel) { return std::string(YB_SHARED_DIR) + "/testdata/" + rel; }

std::vector<uint8_t> file_bytes(const std::string& path) {
    // A file that cannot be opened gives an empty vector, not an error.
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Only the top byte needs the cast: shifted by 24 as an int, a value of 0x80 or more would reach
// the sign bit.
uint32_t rd32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// The picture of a block as 0xRRGGBB values, top row first.
std::vector<uint32_t> rgb_of(const picture& pic, image_info& in) {
    // This also fills `in`, on which the rest of the function depends for the table size, stride,
    // depth and row order.
    EXPECT_TRUE(image_check(pic.block.data(), pic.block.size(), in));
    std::vector<uint32_t> out;
    const uint8_t* table = pic.block.data() + image_head;
    const uint8_t* px = table + in.table_bytes;
    for (int y = 0; y < in.height; y++) {
        // Output row 0 is the top of the picture, which is the last stored row unless the block is
        // top-down.
        const uint8_t* r = px + size_t(in.top_down ? y : in.height - 1 - y) * in.stride;
        for (int x = 0; x < in.width; x++) {
            const uint8_t* c;
            if (in.bits == 24) {
                c = r + 3 * x;
            } else {
                // Pixels are packed from the high bits down. With 4 bits there are 2 to a byte: x
                // = 0 shifts by 4 and x = 1 by 0. With 1 bit, x = 9 is in byte 1, shifted by 6.
                const int per = 8 / in.bits;
                const unsigned k = r[x / per] >> (8 - in.bits * (x % per + 1)) & ((1 << in.bits) - 1);
                // Table entries are 4 bytes each, so an index is good only when its entry starts
                // inside the table.
                EXPECT_LT(k * 4, in.table_bytes);
                c = table + 4 * k;
            }
            // Both the pixels and the table entries store blue, green, red.
            out.push_back(uint32_t(c[2]) << 16 | uint32_t(c[1]) << 8 | c[0]);
        }
    }
    return out;
}

// Reads a file: the error it raised, or 0.
int32_t read_code(const std::string& rel, picture& pic, const std::string& format = "") {
    try {
        // The two flags are quiet mode, which would return false for a missing file instead of
        // raising, and the making of a palette. A process_ended is not caught here, so a test that
        // expects the JPEG library to end the run has to catch it itself.
        image_read_file(format, data(rel), false, false, pic);
        return 0;
    } catch (const vm_raise& e) {
        return e.code;
    }
}

// A null same_as means that only the size and depth are checked, with no second file to compare.
struct good_case {
    const char* file;
    int width, height, bits;
    const char* same_as;   // decodes to the same pixels as this file
};

TEST(ImageFiles, GoodBmpFilesGiveTheirSizeAndPixels) {
    const good_case cases[] = {
        {"bmp/g/pal1.bmp", 127, 64, 1, nullptr},
        {"bmp/g/pal1wb.bmp", 127, 64, 1, "bmp/g/pal1.bmp"},
        {"bmp/g/pal1bg.bmp", 127, 64, 1, nullptr},
        {"bmp/g/pal4.bmp", 127, 64, 4, nullptr},
        {"bmp/g/pal8.bmp", 127, 64, 8, nullptr},
        {"bmp/g/pal8-0.bmp", 127, 64, 8, "bmp/g/pal8.bmp"},
        {"bmp/g/pal8topdown.bmp", 127, 64, 8, "bmp/g/pal8.bmp"},
        {"bmp/g/pal8os2.bmp", 127, 64, 8, "bmp/g/pal8.bmp"},
        {"bmp/g/pal8v5.bmp", 127, 64, 8, "bmp/g/pal8.bmp"},
        {"bmp/g/pal8w124.bmp", 124, 61, 8, nullptr},
        {"bmp/g/pal8w125.bmp", 125, 62, 8, nullptr},
        {"bmp/g/pal8w126.bmp", 126, 63, 8, nullptr},
        {"bmp/g/rgb24.bmp", 127, 64, 24, nullptr},
        {"bmp/g/rgb24pal.bmp", 127, 64, 24, "bmp/g/rgb24.bmp"},
        {"bmp/q/pal8offs.bmp", 127, 64, 8, "bmp/g/pal8.bmp"},
        {"bmp/q/rgb24largepal.bmp", 127, 64, 24, "bmp/g/rgb24.bmp"},
        {"bmp/q/pal1p1.bmp", 127, 64, 1, nullptr},
        {"bmp/misc/testimg.bmp", 227, 149, 8, nullptr},
        {"bmp/misc/vgl_6434_0018a.bmp", 119, 96, 24, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        picture pic;
        ASSERT_EQ(read_code(c.file, pic), 0);
        image_info in;
        std::vector<uint32_t> px = rgb_of(pic, in);
        EXPECT_EQ(in.width, c.width);
        EXPECT_EQ(in.height, c.height);
        EXPECT_EQ(in.bits, c.bits);
        EXPECT_EQ(rd32(pic.block.data()), 0u);
        if (c.same_as) {
            picture ref;
            ASSERT_EQ(read_code(c.same_as, ref), 0);
            image_info rin;
            // Compared as a bool so that a mismatch names the file and does not print thousands of
            // pixels.
            EXPECT_TRUE(rgb_of(ref, rin) == px) << "pixels differ from " << c.same_as;
        }
    }
    // The one-entry palette: every pixel is that entry.
    picture p1;
    ASSERT_EQ(read_code("bmp/q/pal1p1.bmp", p1), 0);
    image_info in;
    // The assertion stops at the first wrong pixel, where an expectation would report each of
    // them.
    for (uint32_t v : rgb_of(p1, in)) ASSERT_EQ(v, 0x4040FFu);
    // A two-colour picture shows both colours (not all one).
    picture p2;
    ASSERT_EQ(read_code("bmp/g/pal1.bmp", p2), 0);
    std::vector<uint32_t> two = rgb_of(p2, in);
    EXPECT_NE(std::count(two.begin(), two.end(), 0u), 0);
    EXPECT_NE(std::count(two.begin(), two.end(), 0xFFFFFFu), 0);
}

TEST(ImageFiles, BadAndUnsupportedFilesGive7104) {
    const char* files[] = {
        "bmp/b/badbitcount.bmp", "bmp/b/badbitssize.bmp", "bmp/b/badfilesize.bmp",
        "bmp/b/badheadersize.bmp", "bmp/b/badpalettesize.bmp", "bmp/b/badplanes.bmp",
        "bmp/b/badwidth.bmp", "bmp/b/pal8badindex.bmp", "bmp/b/reallybig.bmp",
        "bmp/b/rletopdown.bmp", "bmp/b/shortfile.bmp",
        "bmp/g/pal8rle.bmp", "bmp/g/rgb32.bmp", "bmp/q/pal2.bmp", "bmp/q/rgb24jpeg.bmp",
        "bmp/q/pal8oversizepal.bmp",
        "jpeg/truncated_jpeg.jpg",   // the library pads it: no true picture
    };
    for (const char* f : files) {
        picture pic;
        EXPECT_EQ(read_code(f, pic), 7104) << f;
    }
    picture pic;
    // Naming the format sends the file to the JPEG reader, which refuses the colours; without a
    // name the file is refused already for its first bytes.
    EXPECT_EQ(read_code("jpeg/pil_sample_cmyk.jpg", pic, "JPEG"), 7104) << "CMYK has no colours to show";
    EXPECT_EQ(read_code("jpeg/pil_sample_cmyk.jpg", pic), 7104) << "no JFIF mark, no BM";
    EXPECT_EQ(read_code("bmp/g/rgb24.bmp", pic, "GIF"), 7104);
    EXPECT_EQ(read_code("jpeg/testorig.jpg", pic, "ms bmp"), 7104);
    EXPECT_EQ(read_code("bmp/no-such-file.bmp", pic), 9003);
    try {
        // A device such as this never reaches an end, so it has to be refused before anything
        // tries to read it whole.
        image_read_file("", "/dev/zero", false, false, pic);
        ADD_FAILURE() << "a device read as a picture";
    } catch (const vm_raise& e) {
        EXPECT_EQ(e.code, 7104) << "a device is no picture file";
    }
    // In quiet mode the missing file is a plain false; if it raised 9003 as above, the exception
    // would fail the test.
    EXPECT_FALSE(image_read_file("", data("bmp/no-such-file.bmp"), true, false, pic)) << "quiet mode";
}

TEST(ImageFiles, TruncatedCopiesOfEveryGoodFileNeverReadPastTheEnd) {
    for (const char* f : {"bmp/g/pal1.bmp", "bmp/g/pal4.bmp", "bmp/g/pal8v5.bmp", "bmp/g/rgb24.bmp",
                          "bmp/g/pal8os2.bmp", "jpeg/testorig.jpg", "jpeg/testimggray.jpg"}) {
        std::vector<uint8_t> all = file_bytes(data(f));
        // The cuts fall before the signature, right after it, at the end of the 14-byte file
        // header, inside or near the next headers, and in the picture data, down to a single
        // missing byte.
        for (size_t n : {size_t(0), size_t(2), size_t(14), size_t(30), size_t(60), all.size() / 2, all.size() - 1}) {
            // An exact-size copy on the heap: a read past it is caught by the
            // sanitizers.
            std::vector<uint8_t> part(all.begin(), all.begin() + long(n));
            picture pic;
            int32_t code = 0;
            try {
                image_read_bytes("", part.data(), part.size(), pic);
            } catch (const vm_raise& e) {
                code = e.code;
            } catch (const process_ended& e) {
                code = -1;  // the library's fatal message ended the run
            }
            // Any error will do, but a cut file must not pass as a good picture.
            EXPECT_NE(code, 0) << f << " cut to " << n;
        }
    }
}

TEST(ImageFiles, JpegColourAndGrey) {
    picture base, prog, orig, grey;
    ASSERT_EQ(read_code("jpeg/testimgint.jpg", base, "JPEG"), 0);
    ASSERT_EQ(read_code("jpeg/testimgp.jpg", prog), 0);
    ASSERT_EQ(read_code("jpeg/testorig.jpg", orig, "jpeg"), 0);
    image_info a, b, g;
    // These calls also fill a and b, so the checks on a have to come after them.
    EXPECT_TRUE(rgb_of(base, a) == rgb_of(prog, b)) << "baseline and progressive decode alike";
    EXPECT_EQ(a.width, 227);
    EXPECT_EQ(a.height, 149);
    EXPECT_EQ(a.bits, 24);
    EXPECT_TRUE(a.top_down);
    EXPECT_EQ(a.table_bytes, 0u);
    EXPECT_EQ(base.block.size(), image_head + a.pixel_bytes + 8);

    ASSERT_EQ(read_code("jpeg/testimggray.jpg", grey), 0);
    std::vector<uint32_t> gp = rgb_of(grey, g);
    EXPECT_EQ(g.bits, 8);
    EXPECT_GT(g.table_bytes, 0u);
    // At most 256 entries of 4 bytes.
    EXPECT_LE(g.table_bytes, 1024u);
    // Grey means that red and green both equal blue.
    for (uint32_t v : gp) ASSERT_TRUE((v >> 16) == (v & 0xFF) && ((v >> 8) & 0xFF) == (v & 0xFF)) << std::hex << v;
}

// The frame header (SOF0..SOF2) of a JPEG given new sizes.
std::vector<uint8_t> with_jpeg_size(std::vector<uint8_t> f, int width, int height) {
    for (size_t i = 2; i + 9 < f.size();) {
        if (f[i] != 0xFF) break;
        const uint8_t m = f[i + 1];
        const size_t len = size_t(f[i + 2]) << 8 | f[i + 3];
        if (m >= 0xC0 && m <= 0xC2) {
            f[i + 5] = uint8_t(height >> 8);
            f[i + 6] = uint8_t(height);
            f[i + 7] = uint8_t(width >> 8);
            f[i + 8] = uint8_t(width);
            return f;
        }
        i += 2 + len;
    }
    ADD_FAILURE() << "no frame header";
    return f;
}

// A small file that claims a big picture: the picture must fit the VM's
// room before anything is decoded, and a progressive file's whole-image
// buffers (made before any scan is read) get no more than that room: out of
// memory both times (a program can catch it), never a huge allocation.
TEST(ImageFiles, AJpegClaimingMoreThanTheRoomIsOutOfMemory) {
    struct limit_scope {
        limit_scope() { block_limit_bytes(64u << 20); }
        ~limit_scope() { block_limit_bytes(0); }
    } limit;
    struct row {
        const char* file;
        int width, height;
    } rows[] = {
        {"jpeg/testimgint.jpg", 20000, 20000},  // 1.2 GB of picture: past the room at once
        {"jpeg/testimgp.jpg", 20000, 20000},
        {"jpeg/testimgp.jpg", 4000, 4000},      // 48 MB fits; its coefficients (96 MB) do not
    };
    for (const row& r : rows) {
        const std::vector<uint8_t> f = with_jpeg_size(file_bytes(data(r.file)), r.width, r.height);
        picture pic;
        int32_t code = 0;
        try {
            image_read_bytes("JPEG", f.data(), f.size(), pic);
        } catch (const vm_raise& e) {
            code = e.code;
        }
        EXPECT_EQ(code, err_out_of_memory) << r.file << " " << r.width << " x " << r.height;
        EXPECT_TRUE(pic.block.empty());
    }
    // The real sizes still read.
    picture pic;
    EXPECT_EQ(read_code("jpeg/testimgp.jpg", pic), 0);
}

TEST(ImageFiles, AFileThatIsNoJpegShowsTheLibrarysMessageAndEndsTheRun) {
    // Recording has to start before the read, since the library's message box appears during it.
    auto& boxes = record_boxes();
    picture pic;
    try {
        image_read_file("JPEG", data("bmp/g/rgb24.bmp"), false, false, pic);
        FAIL() << "the run went on";
    } catch (const process_ended& e) {
        EXPECT_EQ(e.path, end_path::exit_code_1);
    }
    ASSERT_EQ(boxes.size(), 1u);
    // 0x42 0x4d are the letters BM, the first two bytes of the BMP file handed to the JPEG reader.
    EXPECT_EQ(boxes[0].text, "Not a JPEG file: starts with 0x42 0x4d");
}

TEST(ImageFiles, A24BitFileWrittenBackKeepsItsBody) {
    for (const char* f : {"bmp/g/rgb24.bmp", "bmp/misc/vgl_6434_0018a.bmp"}) {
        SCOPED_TRACE(f);
        picture pic;
        ASSERT_EQ(read_code(f, pic), 0);
        const std::string out = testing::TempDir() + "/written.bmp";
        image_write_bmp(out, pic.block.data(), pic.block.size());
        std::vector<uint8_t> a = file_bytes(data(f)), b = file_bytes(out);
        // The sizes are asserted first because std::equal walks b for the length of a and would
        // run past a shorter file.
        ASSERT_EQ(a.size(), b.size());
        // The 14-byte file header is left out here, because the writer builds it anew; its fields
        // are checked one by one below.
        EXPECT_TRUE(std::equal(a.begin() + 14, a.end(), b.begin() + 14)) << "body bytes differ";
        EXPECT_EQ(b[0], 'B');
        EXPECT_EQ(b[1], 'M');
        EXPECT_EQ(rd32(&b[2]), b.size());
        // The pixels start after 14 bytes of file header and 40 of info header, as a 24-bit
        // picture has no colour table.
        EXPECT_EQ(rd32(&b[10]), 54u);
        std::remove(out.c_str());
    }
    // Every good paletted file survives the round trip pixel for pixel.
    for (const char* f : {"bmp/g/pal1bg.bmp", "bmp/g/pal4.bmp", "bmp/g/pal8os2.bmp", "bmp/g/pal8v5.bmp"}) {
        picture pic, back;
        ASSERT_EQ(read_code(f, pic), 0);
        const std::string out = testing::TempDir() + "/round.bmp";
        image_write_bmp(out, pic.block.data(), pic.block.size());
        image_read_file("", out, false, false, back);
        image_info a, b;
        // Pixels are compared here and not file bytes, so the headers and the table may be laid
        // out differently from the source file.
        EXPECT_TRUE(rgb_of(pic, a) == rgb_of(back, b)) << f;
        std::remove(out.c_str());
    }
}

TEST(ImageFiles, WritingABlockReadFromAJpegGivesATopDownBmp) {
    picture pic;
    ASSERT_EQ(read_code("jpeg/testorig.jpg", pic), 0);
    const std::string out = testing::TempDir() + "/jpeg.bmp";
    image_write_bmp(out, pic.block.data(), pic.block.size());
    std::vector<uint8_t> b = file_bytes(out);
    ASSERT_GE(b.size(), 54u);
    // The block's top-down order is kept, so the height is written as -149; the width at offset 18
    // stays positive.
    EXPECT_EQ(int32_t(rd32(&b[22])), -149);
    EXPECT_EQ(rd32(&b[18]), 227u);
    picture back;
    image_read_file("", out, false, false, back);
    image_info x, y;
    EXPECT_TRUE(rgb_of(pic, x) == rgb_of(back, y));
    std::remove(out.c_str());
}

TEST(ImageFiles, PalettesFromPictures) {
    picture pic;
    // The last flag asks for a palette made from the picture's colours.
    ASSERT_TRUE(image_read_file("", data("bmp/g/pal4.bmp"), false, true, pic));
    ASSERT_NE(pic.palette, xp_no_id);
    EXPECT_EQ(xp_palet_get_colors(pic.palette).size(), 12u) << "colours used: 12";
    picture c = image_copy(pic);
    // The copy owns a palette of its own, so releasing it leaves pic usable for the checks that
    // follow.
    EXPECT_NE(c.palette, pic.palette);
    EXPECT_EQ(c.block, pic.block);
    image_release(c);
    picture rgb;
    ASSERT_TRUE(image_read_file("", data("bmp/g/rgb24.bmp"), false, true, rgb));
    // The picture has 127 * 64 = 8128 pixels and may use more colours than that, so the palette
    // stops at its limit.
    EXPECT_EQ(xp_palet_get_colors(rgb.palette).size(), 256u) << "a palette holds 256 at most";
    picture s;
    image_from_string(pic.block.data(), pic.block.size(), s);
    EXPECT_EQ(s.block, pic.block);
    EXPECT_NE(s.palette, xp_no_id);
    std::vector<uint8_t> bad = pic.block;
    // A block starts with zero bytes, so changing the first one is enough to have it refused.
    bad[0] = 1;
    EXPECT_THROW(image_from_string(bad.data(), bad.size(), s), vm_raise);
    // 70 bytes keep the 64-byte head whole and cut the colour table after 6 bytes.
    EXPECT_THROW(image_from_string(pic.block.data(), 70, s), vm_raise) << "cut short";
    EXPECT_THROW(image_from_string(nullptr, 0, s), vm_raise);
}

}  // namespace
