// String blocks and cells: headroom, sharing, copy on write, the maxlen
// rule, the static empty string and literal blocks, C-string views.
#include <gtest/gtest.h>

#include <string>

#include "vm/errors.h"
#include "vm/values/string.h"
#include "startup/runtime.h"

namespace {

// Every test ends by comparing block_live_count() with live0, so a reference left over or a block
// never freed makes it fail. The count is taken after the reset, which keeps blocks made by the
// reset out of the comparison.
struct Strings : ::testing::Test {
    int64_t live0 = 0;
    void SetUp() override {
        runtime_reset_program();
        live0 = block_live_count();
    }
    // A string cell in its own block: (empty string, maxlen).
    vmaddr new_cell(int32_t maxlen = maxlen_undeclared) {
        vmaddr c = block_alloc(8);
        // A cell is two 32-bit words, the block address and then maxlen. The empty string is
        // stored without a retain, which is harmless because releases do not free it.
        vm_wr32(c, empty_string);
        vm_wr32(c + 4, uint32_t(maxlen));
        return c;
    }
    // The caller owns the one reference that new_string gives the block and must release it.
    vmaddr block_of(const std::string& s) {
        vmaddr b = new_string(uint32_t(s.size()));
        vm_write_bytes(str_text(b), s.data(), uint32_t(s.size()));
        return b;
    }
    // Copies by the stored length and not up to a terminator, so zero bytes in the text would be
    // kept.
    static std::string text(vmaddr block) {
        std::string s(size_t(str_len(block)), '\0');
        vm_read_bytes(s.data(), str_text(block), uint32_t(s.size()));
        return s;
    }
    void free_cell(vmaddr c) {
        // The string goes first, because its address is read from the cell that the next line
        // frees.
        string_release(cell_block(c));
        block_free(c);
    }
    int32_t raised_assign(vmaddr cell, vmaddr block) {
        try {
            string_assign(cell, block);
        } catch (const vm_raise& e) {
            return e.code;
        }
        return 0;
    }
};

// The quarter is an integer division over text and 16 extra bytes: n = 3 gives 19 + 4 = 23 and n =
// 0 gives 16 + 4 = 20. The count starts at 1, so a single release frees the block.
TEST_F(Strings, NewStringCarriesAQuarterOfHeadroom) {
    for (uint32_t n : {0u, 1u, 3u, 4u, 100u, 1000u}) {
        vmaddr b = new_string(n);
        EXPECT_EQ(block_size(b), (n + 16) + (n + 16) / 4) << n;
        EXPECT_EQ(str_refcnt(b), 1);
        EXPECT_EQ(str_len(b), int32_t(n));
        string_release(b);
    }
    EXPECT_EQ(block_live_count(), live0);
}

TEST_F(Strings, EmptyStringIsNeverFreedNorWrittenInPlace) {
    vmaddr c = new_cell();
    // Five releases without a retain would free an ordinary block.
    for (int i = 0; i < 5; i++) string_release(empty_string);
    string_assign(c, empty_string);
    string_assign(c, empty_string);
    free_cell(c);
    EXPECT_EQ(block_live_count(), live0);
    EXPECT_EQ(str_len(empty_string), 0);

    // Even when its meaningless count happens to read 1, a write replaces it.
    vm_wr32(empty_string, 1);
    c = new_cell();
    vmaddr b = string_prepare_keep(c, 0);
    EXPECT_NE(b, empty_string);
    EXPECT_EQ(str_len(b), 0);
    string_set_cstr(c, "x");
    EXPECT_EQ(str_len(empty_string), 0);
    // This raw write releases nothing. The block b, which the cell held until now, stays alive
    // with its one reference, and the test releases it itself at the end.
    vm_wr32(c, empty_string);
    string_set_cstr(c, "yz");
    EXPECT_NE(cell_block(c), empty_string);
    EXPECT_EQ(text(cell_block(c)), "yz");
    EXPECT_EQ(str_len(empty_string), 0);
    free_cell(c);
    string_release(b);
    EXPECT_EQ(block_live_count(), live0);
    strings_init();  // safe to repeat
    EXPECT_EQ(str_len(empty_string), 0);
}

TEST_F(Strings, AssignChecksMaxlenAndLeavesTheCellOnFailure) {
    vmaddr five = block_of("abcde");
    vmaddr four = block_of("abcd");
    // A length equal to maxlen is accepted and one more raises 1106, so maxlen 0 takes only the
    // empty string. maxlen_undeclared sets no limit on these texts.
    struct { int32_t maxlen; vmaddr block; int32_t code; } cases[] = {
        {4, five, 1106}, {4, four, 0}, {5, five, 0}, {0, four, 1106}, {0, empty_string, 0},
        {maxlen_undeclared, five, 0},
    };
    for (auto& k : cases) {
        vmaddr c = new_cell(k.maxlen);
        string_assign(c, empty_string);
        vmaddr before = cell_block(c);
        // A refused assignment must not leave an extra reference on the block, so the count is
        // compared as well as the cell.
        int32_t rc_before = str_refcnt(k.block);
        EXPECT_EQ(raised_assign(c, k.block), k.code) << k.maxlen << " <- " << text(k.block);
        if (k.code != 0) {
            EXPECT_EQ(cell_block(c), before);
            EXPECT_EQ(str_refcnt(k.block), rc_before);
        } else {
            EXPECT_EQ(cell_block(c), k.block);
        }
        // Drops the reference an accepted assignment took, so that five and four enter the next
        // case with only the test's own.
        free_cell(c);
    }
    // Self-assignment keeps the block alive.
    vmaddr c = new_cell();
    string_assign(c, five);
    string_release(five);  // the cell now holds the only reference
    // The block has a count of 1 here. Releasing the old value before retaining the new one would
    // free it in the middle of the assignment.
    string_assign(c, cell_block(c));
    EXPECT_EQ(str_refcnt(five), 1);
    EXPECT_EQ(text(cell_block(c)), "abcde");
    free_cell(c);
    // Only four is released: the last reference to five went with the cell.
    string_release(four);
    EXPECT_EQ(block_live_count(), live0);
}

TEST_F(Strings, SharedBlocksAreCopiedOnWrite) {
    vmaddr a = new_cell(), b = new_cell();
    string_set_cstr(a, "hello");
    string_assign(b, cell_block(a));
    EXPECT_EQ(cell_block(a), cell_block(b));
    EXPECT_EQ(str_refcnt(cell_block(a)), 2);
    // Writing through b must give b a block of its own and take its reference off the shared one,
    // whose count falls from 2 to 1 while a keeps its text.
    string_set_cstr(b, "J");
    EXPECT_NE(cell_block(a), cell_block(b));
    EXPECT_EQ(text(cell_block(a)), "hello");
    EXPECT_EQ(text(cell_block(b)), "J");
    EXPECT_EQ(str_refcnt(cell_block(a)), 1);
    EXPECT_EQ(str_refcnt(cell_block(b)), 1);
    free_cell(a);
    free_cell(b);
    EXPECT_EQ(block_live_count(), live0);
}

TEST_F(Strings, PrepareReusesOnlyUnsharedBlocksWithRoom) {
    // "hello" in a fresh block: usable size 26, so room for 18 bytes in place.
    struct { int32_t refcnt, n; bool same; int32_t len; const char* kept; } cases[] = {
        {1, 3, true, 5, "hello"},    // in place: len untouched
        {1, 18, true, 5, "hello"},
        {1, 19, false, 5, "hello"},  // no room: a copy with the old text
        {2, 3, false, 3, "hel"},     // shared: a copy cut to n
        {2, 8, false, 5, "hello"},
    };
    for (auto& k : cases) {
        for (bool keep : {true, false}) {
            vmaddr c = new_cell();
            string_set_cstr(c, "hello");
            vmaddr old = cell_block(c);
            // Stands in for a second holder of the block.
            if (k.refcnt == 2) string_retain(old);
            vmaddr b = keep ? string_prepare_keep(c, k.n) : string_prepare_new(c, k.n);
            EXPECT_EQ(b == old, k.same) << k.refcnt << " " << k.n;
            EXPECT_EQ(cell_block(c), b);
            if (keep) {
                EXPECT_EQ(str_len(b), k.len);
                EXPECT_EQ(text(b), k.kept);
            } else if (!k.same) {
                // string_prepare_new sets the length to n at once in a new block. The text is not
                // checked, since only string_prepare_keep carries the old one over.
                EXPECT_EQ(str_len(b), k.n);
                EXPECT_EQ(str_refcnt(b), 1);
            }
            if (k.refcnt == 2) {
                // The other holder must see no change: the cell's reference is gone, and the text
                // is whole even where the copy was cut to "hel".
                EXPECT_EQ(str_refcnt(old), 1);
                EXPECT_EQ(text(old), "hello");
                string_release(old);
            }
            free_cell(c);
        }
    }
    // Beyond maxlen: 1106 and the cell keeps its block.
    vmaddr c = new_cell(4);
    string_set_cstr(c, "abcd");
    vmaddr old = cell_block(c);
    // Both functions have to check maxlen before they touch the cell, or the comparison with old
    // would fail.
    for (auto f : {string_prepare_keep, string_prepare_new}) {
        try {
            f(c, 5);
            ADD_FAILURE() << "no raise";
        } catch (const vm_raise& e) {
            EXPECT_EQ(e.code, 1106);
        }
        EXPECT_EQ(cell_block(c), old);
    }
    try {
        string_set_cstr(c, "abcde");
        ADD_FAILURE() << "no raise";
    } catch (const vm_raise& e) {
        EXPECT_EQ(e.code, 1106);
    }
    EXPECT_EQ(text(cell_block(c)), "abcd");
    free_cell(c);
    EXPECT_EQ(block_live_count(), live0);
}

TEST_F(Strings, LiteralBlocksWithoutHeaderAreNeverWrittenInPlace) {
    // A literal as the image holds it: refcnt 2, and in front of it
    // whatever image bytes happen to be there (here a huge "size").
    vmaddr image = block_alloc(64);
    // Leaves room in front of the literal for the two words written next, so they stay inside the
    // image block.
    vmaddr lit = image + 16;
    // Taken as a block size, this would promise room for any write, so a size check alone would
    // let the literal be overwritten.
    vm_wr32(lit - 8, 0xFFFFFFF0u);
    vm_wr32(lit - 4, 0);
    vm_wr32(lit, 2);
    vm_wr32(lit + 4, 3);
    vm_write_bytes(lit + 8, "abc", 3);
    vmaddr c = new_cell();
    string_assign(c, lit);
    EXPECT_EQ(str_refcnt(lit), 3);
    // The count drops from 3 back to 2 as the cell moves to a new block.
    string_set_cstr(c, "xy");
    EXPECT_NE(cell_block(c), lit);
    EXPECT_EQ(str_refcnt(lit), 2);
    EXPECT_EQ(text(lit), "abc");
    // Released down to 0 it is still not a block the allocator knows.
    string_release(lit);
    // The count goes from 2 to 0 over these two releases without freeing anything. The memory
    // belongs to image, which is freed as a whole below.
    string_release(lit);
    free_cell(c);
    block_free(image);
    EXPECT_EQ(block_live_count(), live0);
}

TEST_F(Strings, SetBytesFromTheCellsOwnText) {
    for (bool shared : {false, true}) {
        vmaddr c = new_cell();
        string_set_cstr(c, "abcdef");
        vmaddr old = cell_block(c);
        if (shared) string_retain(old);
        // The source is the cell's own text. Unshared, bytes 2 to 4 move onto bytes 0 to 2 of the
        // same block, and byte 2 is in both ranges, so the copy must cope with overlap. Shared,
        // the text goes to a new block and the old one stays as it was.
        string_set_bytes(c, vm_ptr(str_text(old) + 2), 3);
        EXPECT_EQ(text(cell_block(c)), "cde") << shared;
        EXPECT_EQ(cell_block(c) == old, !shared);
        if (shared) {
            EXPECT_EQ(text(old), "abcdef");
            string_release(old);
        }
        // Overlapping forward inside the same block.
        vmaddr b = cell_block(c);
        string_set_bytes(c, vm_ptr(str_text(b)), 2);
        EXPECT_EQ(text(cell_block(c)), "cd");
        free_cell(c);
    }
    EXPECT_EQ(block_live_count(), live0);
}

TEST_F(Strings, CStringCopiesAndByteReads) {
    vmaddr b = block_of("Hello, wo\xe9");
    // The size counts the terminator, so at most size - 1 bytes are copied and the return value is
    // the number copied: 10 gives 9, and 11 gives all 10.
    struct { int32_t size; const char* out; int32_t ret; } cases[] = {
        {100, "Hello, wo\xe9", 10}, {11, "Hello, wo\xe9", 10}, {10, "Hello, wo", 9},
        {2, "H", 1}, {1, "", 0},
    };
    for (auto& k : cases) {
        char buf[128];
        // The fill makes a write past the given size visible at buf[k.size]. The largest size,
        // 100, keeps that index inside the 128 bytes.
        std::memset(buf, '#', sizeof buf);
        EXPECT_EQ(string_to_cstr(buf, b, k.size), k.ret) << k.size;
        EXPECT_STREQ(buf, k.out);
        EXPECT_EQ(buf[k.size], '#') << "wrote past the buffer";
    }
    char buf[16] = "untouched";
    // With size 0 there is no room even for a terminator, so nothing is written.
    EXPECT_EQ(string_to_cstr(buf, b, 0), 0);
    EXPECT_STREQ(buf, "untouched");
    EXPECT_EQ(string_to_upper_cstr(buf, b, 8), 7);
    EXPECT_STREQ(buf, "HELLO, ");
    EXPECT_EQ(string_to_upper_cstr(buf, b, 16), 10);
    EXPECT_STREQ(buf, "HELLO, WO\xe9");  // C locale: only ASCII letters change

    // Positions outside the text read as 0, and the 32-bit read applies that to each of its four
    // bytes: position 7 gives 'w', 'o', E9 and 0, and position -1 gives 0, 'H', 'e', 'l'. The
    // extreme positions must give 0 too, although INT32_MAX + 3 does not fit in an int32.
    struct { int32_t pos; uint8_t byte; uint32_t be32; } reads[] = {
        {0, 'H', 0x48656C6Cu}, {9, 0xE9, 0xE9000000u}, {7, 'w', 0x776FE900u},
        {10, 0, 0}, {-1, 0, 0x0048656Cu}, {-3, 0, 0x00000048u}, {-4, 0, 0},
        {INT32_MAX, 0, 0}, {INT32_MIN, 0, 0},
    };
    for (auto& r : reads) {
        EXPECT_EQ(string_byte_at(b, r.pos), r.byte) << r.pos;
        EXPECT_EQ(string_be32_at(b, r.pos), r.be32) << r.pos;
    }
    string_release(b);
    EXPECT_EQ(block_live_count(), live0);
}

}  // namespace
