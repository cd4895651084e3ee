// The events and devices fuzz targets' inputs run in the ordinary build
// too: fixed pseudo-random inputs and the hand-made ones below must each
// end soundly (END or a close or quit the input asked for, nothing
// escaping; for the devices, nothing lost or reordered between program and
// peer), so the targets stay in working order between fuzzing campaigns.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "fuzz_one.h"
#include "window_support.h"

namespace {



TEST(EventsFuzz, RandomInputEndsSoundly) {
    window_test_app();
    std::mt19937 rng(20270103);
    for (int k = 0; k < 40; k++) {
        std::vector<uint8_t> in(size_t(rng() % 300));
        for (auto& b : in) b = uint8_t(rng());
        EXPECT_EQ(fuzz_one(fuzz_target::events, in.data(), in.size()), "") << "input " << k;
    }
}

TEST(DevicesFuzz, PeersThatTalkPauseAndGoAwayEndSoundly) {
    using s = std::string;
    // Device byte (0 pipe, 1 serial), step count, (what, count) per step:
    // 0 read, 1 write, 2 flush or buffer status, 3 read or find; then the
    // peer: 0 LEN BYTES sends, 4 pauses, 6 half-closes, 7 goes away.
    const s steps = s("\x04\x00\x64\x01\x0a\x02\x00\x00\x64", 9);
    const s hello = s("\x00\x05hello\x04\x07", 9);
    const s rows[] = {
        s("\x00", 1) + steps + hello,
        s("\x01", 1) + steps + hello,
        s("\x00\x03\x00\xff\x01\xf0\x00\x10", 8) + s("\x06", 1),         // a megabyte asked for, a big write, a half close
        s("\x00\x02\x02\x00\x02\x00", 6),                                  // flushes to a peer that says nothing and goes
        s("\x01\x04\x03\x01\x03\x00\x00\x00\x02\x03", 10) + s("\x80\x04" "abcd", 6),  // 256 bytes, searched for
    };
    for (const s& r : rows) EXPECT_EQ(fuzz_one(fuzz_target::devices, (const uint8_t*)r.data(), r.size()), "");
    std::mt19937 rng(20270104);
    for (int k = 0; k < 30; k++) {
        std::vector<uint8_t> in(size_t(rng() % 200));
        for (auto& b : in) b = uint8_t(rng());
        EXPECT_EQ(fuzz_one(fuzz_target::devices, in.data(), in.size()), "") << "input " << k;
    }
}

}  // namespace
