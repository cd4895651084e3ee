// Damage to an image that the fuzzer showed costly: the checks at linking
// stop it before any bif reads beyond the image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "harness.h"
#include "vm/operands.h"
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

TEST(RobustImages, TheScannerCopiesNoDamagedLine) {
    // The scanner keeps a host copy of its line; a length beyond all the
    // program's blocks is damage and must not size that copy.
    run_options o;
    o.bifs = {{300, damaged_string}};
    std::string body =
        "  line 10\n  protect\n  line 20\n"
        "  bif 300(s)\n  bif 97(s, kind, text, col, out)\n"
        "  line 30\n  jmp after\n  handler\n  line 40\n  bif 38(code)\n  endhandler\nafter: line 50\n";
    auto r = run_program(main_program("num code, kind, col, out\n str s, text", body), o);
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(r.num("code"), 5000);
}

}  // namespace
