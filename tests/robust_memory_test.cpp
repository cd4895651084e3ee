// The VM allocator keeps its bookkeeping out of the region: whatever a
// damaged program writes there, and whatever it hands to block_free, the
// allocator goes on handing out sound, separate blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "vm/errors.h"
#include "vm/memory.h"

namespace {

// No two live blocks share a byte, and each lies in the arena.
void expect_separate(std::vector<std::pair<vmaddr, uint32_t>> blocks) {
    std::sort(blocks.begin(), blocks.end());
    for (size_t i = 0; i < blocks.size(); ++i) {
        ASSERT_GE(blocks[i].first, vm_static_area_end + 8);
        if (i > 0) ASSERT_LE(uint64_t(blocks[i - 1].first) + blocks[i - 1].second, blocks[i].first - 8) << i;
    }
}

TEST(RobustMemory, BlocksOfEverySizeAreSeparateAndAllComeBack) {
    vm_memory_reset();
    std::mt19937 rng(7);
    std::vector<std::pair<vmaddr, uint32_t>> live;
    for (int round = 0; round < 4000; ++round) {
        if (!live.empty() && rng() % 3 == 0) {
            size_t k = rng() % live.size();
            block_free(live[k].first);
            live.erase(live.begin() + long(k));
            continue;
        }
        // Mostly small, some across the class limit, a few large.
        uint32_t n = rng() % 10 == 0 ? rng() % 300000 : rng() % 600;
        vmaddr p = rng() % 5 == 0 && !live.empty() ? 0 : block_alloc(n);
        if (p == 0) {
            size_t k = rng() % live.size();
            p = block_resize(live[k].first, n + 1);
            live.erase(live.begin() + long(k));
            n += 1;
        }
        ASSERT_EQ(block_size(p), n);
        std::memset(vm_ptr(p), 0xA5, n);  // every usable byte is the block's own
        live.emplace_back(p, n);
    }
    expect_separate(live);
    EXPECT_EQ(block_live_count(), int64_t(live.size()));
    for (auto [p, n] : live) block_free(p);
    EXPECT_EQ(block_live_count(), 0);
    EXPECT_EQ(block_live_bytes(), 0u);
    vm_memory_reset();
}

TEST(RobustMemory, WritesIntoFreedBlocksAndFalseFreesChangeNothing) {
    // With the free lists inside the freed blocks (as mimalloc keeps them),
    // the first of these writes sent the next allocations through
    // 0xFFFFFFFF00000005 and crashed the run-time.
    vm_memory_reset();
    std::vector<vmaddr> freed;
    for (int i = 0; i < 3000; ++i) freed.push_back(block_alloc(24 + 8 * (i % 40)));
    vmaddr big = block_alloc(200000);
    for (vmaddr p : freed) block_free(p);
    block_free(big);
    for (vmaddr p : freed) {
        vm_wr32(p - 8, 5);  // an integer cell over the header and the first word
        vm_wr32(p - 4, 0xFFFFFFFFu);
        vm_wr32(p, 5);
        vm_wr32(p + 4, 0xFFFFFFFFu);
    }
    std::memset(vm_ptr(big - 8), 0xFF, 200008);

    std::vector<std::pair<vmaddr, uint32_t>> live;
    for (int i = 0; i < 6000; ++i) {
        uint32_t n = 24 + 8 * (i % 40);
        live.emplace_back(block_alloc(n), n);
    }
    live.emplace_back(block_alloc(150000), 150000);
    int64_t count = block_live_count();

    // Frees of what is no live block start: an inner address, a forged
    // header in a block's text, a freed block, the static area, the top.
    vmaddr inner = live[10].first + 16;
    vm_wr32(inner - 8, 16);
    vm_wr32(inner - 4, inner ^ 0x5A17B10Cu);
    for (vmaddr p : {inner, live[11].first + 1, freed[0] + 4, vmaddr(0x1000), vmaddr(0xFFFFFFF0u)})
        block_free(p);
    EXPECT_EQ(block_live_count(), count);
    EXPECT_THROW(block_resize(inner, 64), vm_raise);
    expect_separate(live);
    vm_memory_reset();
}

// A stray operand writes where no block ever was: just below 2^32 (a
// shared frame's cell when there is no shared frame), far above every page
// handed out, or into a block's page. The next run in the process (each
// test, each fuzz input, run twice by the image target) must not read it.
TEST(RobustMemory, TheResetClearsWritesWhereNoBlockWas) {
    vm_memory_reset();
    vmaddr b = block_alloc(64);
    const vmaddr at[] = {0xFFFFFFF8u, 0xFFFF0000u, 0x80000000u, b, b + 4096};
    for (vmaddr a : at) vm_wr64(a, 0x0123456789ABCDEFull);
    vm_memory_reset();
    for (vmaddr a : at) EXPECT_EQ(vm_rd64(a), 0u) << std::hex << a;
}

}  // namespace
