// The objects fuzz target's inputs run in the ordinary build too: a fixed
// set of pseudo-random inputs must each end soundly (END reached, nothing
// escaping), whatever methods, ids and attribute lists they make.
#include <gtest/gtest.h>

#include <random>

#include "fuzz_one.h"
#include "objects_support.h"

TEST(ObjectsFuzz, RandomCallsEndSoundly) {
    window_test_app();
    std::mt19937 rng(20261219);
    for (int k = 0; k < 60; k++) {
        std::vector<uint8_t> in(size_t(rng() % 600));
        for (auto& b : in) b = uint8_t(rng());
        std::string failed = fuzz_one(fuzz_target::objects, in.data(), in.size());
        EXPECT_EQ(failed, "") << "input " << k;
    }
}
