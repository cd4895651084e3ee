// Damage to an image that the fuzzer showed costly: the checks at linking
// stop it before any bif reads beyond the image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "harness.h"

namespace {

TEST(RobustImages, ALiteralRunningPastTheImageIsDamage) {
    // Without the check, every search and scan on the literal read (and the
    // scanner copied) up to 2 GiB of whatever follows the image.
    std::vector<uint8_t> good = assemble_ok(main_program("num n\n str line, text\n num kind, col",
                                                         "bif 97(\"LITERAL!\", kind, text, col, n)"));
    const std::string marker = "LITERAL!";
    auto at = std::search(good.begin(), good.end(), marker.begin(), marker.end());
    ASSERT_NE(at, good.end());
    size_t len_field = size_t(at - good.begin()) - 4;
    uint32_t stored;
    std::memcpy(&stored, &good[len_field], 4);
    ASSERT_EQ(stored, marker.size());

    EXPECT_EQ(run_image(good).end_text(), "program_exit(0)");
    for (uint32_t bad : {0x7FFFFF00u, 0xFFFFFFF8u, uint32_t(good.size())}) {
        std::vector<uint8_t> image = good;
        std::memcpy(&image[len_field], &bad, 4);
        EXPECT_EQ(run_image(image).end_text(),
                  "fatal_stop(damaged image: the literal of string pointer entry 0 runs past the image)")
            << bad;
    }
}

}  // namespace

