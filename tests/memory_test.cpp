#include <gtest/gtest.h>

#include "vm/errors.h"
#include "vm/memory.h"

namespace {

struct Memory : ::testing::Test {
    void SetUp() override { vm_memory_reset(); }
};

TEST_F(Memory, BlocksLiveInsideTheRegionWithTheirHeader) {
    // Small, medium and huge blocks must all come from the region, never the host heap.
    for (uint32_t n : {0u, 1u, 100u, 70000u, 5u << 20, 100u << 20}) {
        vmaddr p = block_alloc(n);
        EXPECT_GE(p, vm_static_area_end) << n;
        EXPECT_EQ(block_size(p), n);
        EXPECT_EQ(p % 8, 0u);
        block_free(p);
    }
    EXPECT_EQ(block_live_count(), 0);
}

TEST_F(Memory, ResizeKeepsContentsAndFreeIgnoresStrangers) {
    vmaddr p = block_dup("abcdef", 6);
    p = block_resize(p, 4000);
    EXPECT_EQ(block_size(p), 4000u);
    EXPECT_EQ(std::memcmp(vm_ptr(p), "abcdef", 6), 0);
    EXPECT_EQ(block_resize(p, 0), 0u);  // n = 0 leaves p alone
    block_free(p + 8);                  // not a block start: ignored
    block_free(p);
    block_free(p);                      // a second free is ignored too
    EXPECT_EQ(block_live_count(), 0);
}

TEST_F(Memory, GrowResizesOnlyWhenNeeded) {
    vmaddr holder = block_alloc(4);
    vm_wr32(holder, block_alloc(16));
    vmaddr before = vm_rd32(holder);
    EXPECT_EQ(block_grow(holder, 16, 8), before);
    vmaddr after = block_grow(holder, 16, 1 << 20);
    EXPECT_EQ(vm_rd32(holder), after);
    EXPECT_EQ(block_size(after), 1u << 20);
}

TEST_F(Memory, InjectedFailureRaisesOutOfMemory) {
    block_fail_at(2);
    vmaddr a = block_alloc(8);
    try {
        block_alloc(8);
        FAIL() << "no failure";
    } catch (const vm_raise& e) {
        EXPECT_EQ(e.code, 5000);
    }
    vmaddr b = block_alloc(8);  // the countdown stops after one failure
    block_free(a);
    block_free(b);
    EXPECT_EQ(block_live_count(), 0);
}

TEST_F(Memory, AddressesWrapInsideTheRegion) {
    // A copy that runs past the top wraps to the bottom instead of leaving the region.
    const char text[] = "0123456789";
    vm_write_bytes(0xFFFFFFFCu, text, 10);
    char back[10];
    vm_read_bytes(back, 0xFFFFFFFCu, 10);
    EXPECT_EQ(std::memcmp(back, text, 10), 0);
    EXPECT_EQ(vm_rd8(0), '4');
    vm_write_bytes(0xFFFFFFFCu, "\0\0\0\0\0\0\0\0\0\0", 10);
    EXPECT_EQ(vm_rd32(0xFFFFFFFFu), 0u);  // the guard keeps this read mapped
}

}  // namespace
