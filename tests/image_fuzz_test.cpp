// The pictures fuzz target's properties on the shared test images, each
// read in every way, and on their blocks drawn with every mode, cut at
// many lengths: the seeds the fuzzer starts from all hold.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz_one.h"
#include "vm/errors.h"
#include "window/image.h"

namespace fs = std::filesystem;

TEST(ImageFuzzSeeds, EveryTestImageReadAndDrawnEveryWay) {
    fuzz_init();
    const fs::path root = fs::path(YB_SHARED_DIR) / "testdata";
    ASSERT_TRUE(fs::is_directory(root));
    int files = 0;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file() || e.path().extension() == ".md") continue;
        std::ifstream f(e.path(), std::ios::binary);
        std::vector<uint8_t> b{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
        files++;
        for (uint8_t op = 0; op < 4; op++)
            for (size_t n : {b.size(), b.size() / 3, size_t(40), size_t(70)}) {
                std::vector<uint8_t> in = pictures_input(op, uint8_t(op * 5), {b.begin(), b.begin() + long(std::min(n, b.size()))});
                EXPECT_EQ(fuzz_one(fuzz_target::pictures, in.data(), in.size()), "") << e.path() << " op " << int(op);
            }
        if (b.size() < 2 || b[0] != 'B') continue;
        picture pic;
        try {
            image_read_bytes("", b.data(), b.size(), pic);
        } catch (const vm_raise&) {
            continue;
        }
        for (int mode = 0; mode < 17; mode++)
            for (size_t cut : {size_t(0), size_t(1), size_t(64), pic.block.size() / 2}) {
                std::vector<uint8_t> blk(pic.block.begin(), pic.block.end() - long(cut));
                std::vector<uint8_t> in = pictures_input(3, uint8_t(mode), blk);
                EXPECT_EQ(fuzz_one(fuzz_target::pictures, in.data(), in.size()), "") << e.path();
            }
    }
    EXPECT_GT(files, 30);
}
