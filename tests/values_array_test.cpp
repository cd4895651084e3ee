// Array blocks: layout, element initialisation, copy, free and the
// subscript rules.
#include <gtest/gtest.h>

#include <vector>

#include "vm/errors.h"
#include "vm/values/array.h"
#include "vm/values/number.h"
#include "vm/values/string.h"
#include "startup/runtime.h"

namespace {

// Each test frees what it creates and then compares the live block count with live0, so a leak or
// a lost reference shows up as a difference.
struct Arrays : ::testing::Test {
    int64_t live0 = 0;
    void SetUp() override {
        runtime_reset_program();
        // Taken after the reset, so that blocks which the reset itself creates or frees do not
        // count against the test.
        live0 = block_live_count();
    }
    // Returns the code of the error raised, or 0 if the subscripts were accepted. Any other type
    // of exception passes through and fails the test.
    static int32_t code_of(vmaddr a, std::vector<int32_t> subs) {
        try {
            array_element(a, subs.data(), int(subs.size()));
        } catch (const vm_raise& e) {
            return e.code;
        }
        return 0;
    }
    static vmaddr element(vmaddr a, std::vector<int32_t> subs) {
        return array_element(a, subs.data(), int(subs.size()));
    }
};

TEST_F(Arrays, NewArrayLayout) {
    // Each dimension is a pair of lower bound and element count, not lower and upper bound, so -2,
    // 4 means -2 TO 1.
    const int32_t bounds[] = {1, 3, -2, 4};  // (1 TO 3, -2 TO 1)
    vmaddr a = array_new(array_strings, 2, bounds, 10);
    // A 20-byte header, 8 bytes for each of the 2 dimensions and 8 for each of the 3 * 4 = 12
    // elements. The elements therefore start at 20 + 16 = 36.
    EXPECT_EQ(block_size(a), 20u + 8 * (2 + 12));
    EXPECT_EQ(array_dims(a), 2);
    EXPECT_EQ(array_type(a), -2);
    EXPECT_EQ(array_high_water(a), 12);
    EXPECT_EQ(array_maxlen(a), 10);
    EXPECT_EQ(array_count(a), 12);
    EXPECT_EQ(array_lower(a, 1), -2);
    EXPECT_EQ(array_dim_count(a, 1), 4);
    EXPECT_EQ(array_elements(a), a + 36);
    for (int i = 0; i < 12; i++) {
        // A string element is a cell of two words: the string block, then the maximum length taken
        // from the array.
        EXPECT_EQ(vm_rd32(array_elements(a) + 8 * i), empty_string);
        EXPECT_EQ(vm_rds32(array_elements(a) + 8 * i + 4), 10);
    }
    vmaddr n = array_new(array_numbers, 1, bounds, 0);
    for (int i = 0; i < 3; i++) {
        EXPECT_TRUE(num_is_int(array_elements(n) + 8 * i));
        EXPECT_EQ(num_int(array_elements(n) + 8 * i), 0);
    }
    array_free(a);
    array_free(n);
    EXPECT_EQ(block_live_count(), live0);
}

TEST_F(Arrays, TooLargeArraysRaise5001) {
    // 65536 * 65536 is 2^32, which becomes 0 in 32-bit arithmetic, so a size check done after such
    // a product would let this through.
    const int32_t big[] = {0, 65536, 0, 65536};
    const int32_t negative[] = {0, -1};
    // Room for 31 pairs of lower bound and count, to test the number of dimensions.
    int32_t many[62] = {};
    struct { int32_t dims; const int32_t* bounds; } cases[] = {
        {2, big}, {1, negative}, {31, many},
    };
    for (auto& k : cases) {
        try {
            array_new(array_numbers, k.dims, k.bounds, 0);
            ADD_FAILURE() << k.dims;
        } catch (const vm_raise& e) {
            EXPECT_EQ(e.code, 5001);
        }
    }
    // A refused array must not leave a block behind.
    EXPECT_EQ(block_live_count(), live0);
}

TEST_F(Arrays, ElementAddressing) {
    const int32_t bounds[] = {1, 3, -2, 4};  // (1 TO 3, -2 TO 1): row-major, last fastest
    vmaddr a = array_new(array_numbers, 2, bounds, 0);
    vmaddr e = array_elements(a);
    // The index is (s0 - 1) * 4 + (s1 + 2), so {2, 0} gives 4 + 2 = 6; -1 marks subscripts that
    // must raise 2001. {1, 2} would come to 4, which lies inside the array, so each subscript has
    // to be checked against its own dimension and not just the final index.
    struct { std::vector<int32_t> subs; int32_t index; } cases[] = {
        {{1, -2}, 0}, {{1, 1}, 3}, {{2, -2}, 4}, {{3, 1}, 11}, {{2, 0}, 6},
        {{0, 0}, -1}, {{4, 0}, -1}, {{1, -3}, -1}, {{1, 2}, -1},
        {{INT32_MIN, 0}, -1}, {{INT32_MAX, 0}, -1},
    };
    for (auto& k : cases) {
        if (k.index < 0) {
            EXPECT_EQ(code_of(a, k.subs), 2001) << k.subs[0] << "," << k.subs[1];
        } else {
            EXPECT_EQ(element(a, k.subs), e + 8 * k.index) << k.subs[0] << "," << k.subs[1];
        }
    }
    array_free(a);

    // One-dimensional access tests the current element count.
    const int32_t one[] = {5, 4};  // 5 TO 8
    vmaddr v = array_new(array_numbers, 1, one, 0);
    EXPECT_EQ(element(v, {5}), array_elements(v));
    EXPECT_EQ(element(v, {8}), array_elements(v) + 24);
    EXPECT_EQ(array_element_1d(v, 7), array_elements(v) + 16);
    for (int32_t s : {4, 9, INT32_MIN, INT32_MAX}) EXPECT_EQ(code_of(v, {s}), 2001) << s;
    // The dimension still says 4 elements, but the count in the header now allows only 5 and 6.
    vm_wr32(v + 16, 2);  // a shrunken count bounds one-dimensional access
    EXPECT_EQ(code_of(v, {7}), 2001);
    EXPECT_EQ(code_of(v, {6}), 0);
    array_free(v);
    EXPECT_EQ(block_live_count(), live0);
}

TEST_F(Arrays, CopySharesStringsAndFreeReleasesThem) {
    const int32_t bounds[] = {0, 3};
    vmaddr a = array_new(array_strings, 1, bounds, 8);
    vmaddr e1 = array_elements(a) + 8;
    string_set_cstr(e1, "text");
    vmaddr s = cell_block(e1);
    vmaddr b = array_copy(a);
    // The copy does not take over the declared length of 8, neither in its header nor in its
    // cells.
    EXPECT_EQ(array_maxlen(b), maxlen_undeclared);
    EXPECT_EQ(vm_rd32(array_elements(b) + 8), s);
    EXPECT_EQ(vm_rds32(array_elements(b) + 12), maxlen_undeclared);
    EXPECT_EQ(vm_rds32(array_elements(b) + 4), maxlen_undeclared);
    EXPECT_EQ(str_refcnt(s), 2);
    // Writing the copy's element leaves the original alone.
    string_set_cstr(array_elements(b) + 8, "other");
    // The assignment gave the copy a block of its own and dropped its share of the old one.
    EXPECT_EQ(str_refcnt(s), 1);
    EXPECT_EQ(cell_block(e1), s);
    array_free(b);
    array_free(a);
    EXPECT_EQ(block_live_count(), live0);

    // Numbers copy by value, doubles included.
    vmaddr n = array_new(array_numbers, 1, bounds, 0);
    store_double(array_elements(n) + 16, 2.5);
    set_integer(array_elements(n), -7);
    vmaddr m = array_copy(n);
    EXPECT_EQ(num_as_double(array_elements(m) + 16), 2.5);
    EXPECT_EQ(num_int(array_elements(m)), -7);
    // Compares the header up to and including the high-water word at offset 8. The maximum length
    // comes later, and a copy does not keep it.
    EXPECT_EQ(std::memcmp(vm_ptr(m), vm_ptr(n), 12), 0);
    array_free(m);
    array_free(n);
    EXPECT_EQ(block_live_count(), live0);
}

TEST_F(Arrays, CreateFromTemplateAndInitElements) {
    const int32_t bounds[] = {1, 2, 1, 3};
    vmaddr t = array_new(array_strings, 2, bounds, 5);
    // 40 is more than the 6 elements, so the value below can only have come from the template and
    // not from a fresh count.
    vm_wr32(t + 8, 40);  // a high-water count from an earlier size is copied
    vmaddr a = array_create(t, 9);
    EXPECT_EQ(block_size(a), 20u + 8 * (2 + 6));
    EXPECT_EQ(array_high_water(a), 40);
    EXPECT_EQ(array_maxlen(a), 9);
    EXPECT_EQ(vm_rds32(array_elements(a) + 4), 9);
    string_set_cstr(array_elements(a) + 8, "x");
    vmaddr held = cell_block(array_elements(a) + 8);
    array_init_elements(a, 1, 3);
    EXPECT_EQ(vm_rd32(array_elements(a) + 8), empty_string);
    // The cell no longer points to the string, yet its reference is still counted, so the test has
    // to release it.
    EXPECT_EQ(str_refcnt(held), 1);
    string_release(held);  // init overwrites without releasing: its callers own that step
    array_free(a);
    array_free(t);
    EXPECT_EQ(block_live_count(), live0);
}

}  // namespace
