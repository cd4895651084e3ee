// POS over texts of a small alphabet, where nearly every position starts a
// partial match: the filtered search must agree with a plain search at
// every start, for needles shorter and longer than its 16-byte blocks,
// with matches in the blocks and in the tail beyond the last block.
#include <gtest/gtest.h>

#include "bifs_numeric_support.h"
#include "harness.h"

using namespace bif_tests;

namespace {

TEST(PosSearch, AgreesWithPlainSearchOnSmallAlphabets) {
    std::string hay;
    uint32_t x = 12345;
    for (int i = 0; i < 150; ++i) {
        x = x * 1103515245u + 12345u;
        hay += char('a' + (x >> 16) % 3);
    }
    std::vector<std::string> needles;
    for (size_t len : {2, 3, 4, 5, 8, 15, 16, 17, 24})
        for (size_t at : {0, 13, 70, 150 - 24})
            needles.push_back(hay.substr(at, len));
    needles.push_back(hay.substr(150 - 5));   // only at the very end
    needles.push_back("cccccccccc");          // most likely nowhere
    needles.push_back(std::string(1, hay.back()) + "d");

    std::string decls = "num";
    std::string body;
    std::vector<int32_t> want;
    for (const std::string& nd : needles) {
        for (int start : {1, 2, 15, 17, 64, 120, 140, 151}) {
            size_t f = hay.find(nd, size_t(start - 1));
            want.push_back(f == std::string::npos ? 0 : int32_t(f) + 1);
            std::string r = "r" + std::to_string(want.size() - 1);
            decls += (want.size() > 1 ? ", " : " ") + r;
            body += "  bif 15(" + lit(hay) + ", " + lit(nd) + ", " + std::to_string(start) + ", " + r + ")\n";
        }
    }
    auto r = run_program(main_program(decls, body));
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors;
    size_t k = 0;
    for (const std::string& nd : needles)
        for (int start : {1, 2, 15, 17, 64, 120, 140, 151}) {
            EXPECT_TRUE(cell_is(r, "r" + std::to_string(k), I(want[k]))) << nd << " from " << start;
            ++k;
        }
}

}  // namespace
