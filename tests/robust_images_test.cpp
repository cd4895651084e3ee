// Damage the fuzzer showed costly or endless: literals running past the
// image, strings whose length no block could hold, frame links that lead
// round in a circle. Each now ends at once, soundly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "harness.h"
#include "vm/frames.h"
#include "vm/operands.h"
#include "vm/state.h"
#include "vm/values/string.h"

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


namespace {

// Bif 300 (S s): s becomes a 16-byte block whose stored length claims
// 96 MB, as a damaged descriptor or a stray write can leave a string.
void damaged_string() {
    vmaddr cell = string_operand();
    vmaddr b = block_alloc(16);
    vm_wr32(b, 1);
    vm_wr32(b + 4, 96u << 20);
    vm_wr32(b + 8, 0x30312030);  // "0 10"
    string_share(cell, b);
}

TEST(RobustImages, ADamagedLengthReadsAsEmpty) {
    // Longer than all live blocks together, so no real text: without the
    // check the scanner copied 96 MB to the host and read "0 10" and zeros
    // (leading line number 0), and every search walked the 96 MB.
    run_options o;
    o.bifs = {{300, damaged_string}};
    auto r = run_program(main_program("num kind, col, out, at\n str s, text",
                                      "bif 300(s)\n bif 97(s, kind, text, col, out)\n"
                                      " bif 15(s, \"x\", 1, at)"),
                         o);
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(r.num("out"), -1);  // an empty line has no line number
    EXPECT_EQ(r.num("at"), 0);
}

}  // namespace

namespace {

// Bif 301: the running frame's link leads back to itself, as a stray write
// into the frame header can leave it.
void circular_link() { vm_wr32(vm.fp + fh_prev, vm.fp); }

TEST(RobustImages, AFrameLinkThatDoesNotLeadUpIsABrokenFrame) {
    // Every walk over the frames went round for ever.
    run_options o;
    o.bifs = {{301, circular_link}};
    const char* walks[] = {
        "raise 1234, \"\"",  // the handler search
        "bif 354(3001)",      // the soft raise's search
        "bif 311(n)",         // the frame that records an error
        "bif 101(5, n)",      // the caller-frame bif
    };
    for (const char* walk : walks) {
        auto r = run_program(main_program("num n", std::string("bif 301()\n ") + walk), o);
        EXPECT_EQ(r.end_text(), "fatal_stop(stack frame error)") << walk;
    }
}

}  // namespace
