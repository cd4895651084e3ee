// Batch mode's shadow grid and its lines on standard output, and the
// decoding of standard input into keys, driven directly (the subprocess
// tests in batch_run_test.cpp run whole programs).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "startup_support.h"
#include "window/batch.h"
#include "window/toolkit/xp.h"

using namespace startup_test;

namespace {

// Runs `ops` on a fresh grid of rows x cols with standard output going to
// a file, ends the run as batch mode does, and returns what came out.
std::string batch_output(int rows, int cols, const std::function<void()>& ops) {
    // Standard output is swapped at the descriptor, so whatever the batch code writes to
    // descriptor 1 lands in the file. The order matters: the rows still waiting must be sent by
    // batch_finish before descriptor 1 is put back.
    temp_dir dir;
    std::string path = dir / "out";
    // Text the test runner has left in stdio's buffer would otherwise be flushed into the file
    // later and be taken for batch output.
    std::fflush(stdout);
    int saved = dup(1);
    int f = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(f, 1);
    close(f);
    // Reset on both sides of the run: no rows of an earlier case leak in, and none of this one's
    // stay behind.
    batch_reset();
    batch_start_grid(rows, cols);
    ops();
    batch_finish();
    batch_reset();
    dup2(saved, 1);
    close(saved);
    return read_text(path);
}

// Rows and columns count from 1 and are passed on unchecked, so the cases can aim outside the
// grid. The bytes are Windows text, not UTF-8.
void put(int row, int col, const std::string& s) {
    batch_write(row, col, reinterpret_cast<const uint8_t*>(s.data()), uint32_t(s.size()));
}

struct grid_case {
    const char* name;
    std::function<void()> ops;
    const char* expected;
};

// The expected texts follow one rule: writing to a row sends the changed rows above it that have
// not gone out since their change, and the end of the run sends the rest. In the "score" case,
// writing x sends "score 1"; the 2 then changes row 1 again, and y on row 3 sends "score 2" and x.
TEST(BatchGrid, RowsGoOutOnceInOrder) {
    const grid_case cases[] = {
        {"rows in order", [] { put(1, 1, "a"); put(2, 1, "b"); put(3, 1, "c"); }, "a\nb\nc\n"},
        {"a row rewritten before moving on goes out once",
         [] { put(1, 1, "count 1"); put(1, 1, "count 2"); put(1, 7, "3"); put(2, 1, "next"); },
         "count 3\nnext\n"},
        {"rows skipped go out empty, trailing blanks cut, leading kept",
         [] { put(1, 1, "top   "); put(3, 5, "x"); }, "top\n\n    x\n"},
        {"scrolling past the bottom: every row once",
         [] {
             // Writing c has already sent a and b, so only c is still waiting when the scrolling
             // starts.
             put(1, 1, "a"); put(2, 1, "b"); put(3, 1, "c");
             for (const char* s : {"d", "e"}) {
                 // The waiting row moves up with its text: c goes from row 3 to row 2, and writing
                 // d on row 3 then sends it. The second round does the same with d and e.
                 batch_scroll(1, 1, 3, 10, 1);
                 batch_clear(3, 1, 3, 10);
                 put(3, 1, s);
             }
         },
         "a\nb\nc\nd\ne\n"},
        {"a scroll of several lines at once",
         [] { put(1, 1, "a"); put(2, 1, "b"); put(3, 1, "c"); batch_scroll(1, 1, 3, 10, 2); put(2, 1, "d"); },
         "a\nb\nc\nd\n"},
        {"part of the width scrolls: the cells move, the changed row goes out again",
         [] { put(1, 1, "ab"); put(2, 1, "cd"); batch_scroll(1, 1, 2, 1, 1); }, "ab\ncb\n d\n"},
        {"blank rows scrolled away below everything written do not go out",
         [] { put(1, 1, "a"); batch_scroll(1, 1, 3, 10, 3); put(1, 1, "b"); }, "a\nb\n"},
        {"a blank row between written ones goes out when scrolled away",
         [] { put(1, 1, "a"); put(3, 1, "c"); batch_scroll(1, 1, 3, 10, 3); put(1, 1, "d"); },
         "a\n\nc\nd\n"},
        {"scrolling down: what was written goes out once",
         [] { put(1, 1, "a"); put(2, 1, "b"); batch_scroll(1, 1, 3, 10, -1); put(1, 1, "z"); }, "a\nz\nb\n"},
        {"clear screen, then from the top again",
         [] { put(1, 1, "a"); put(2, 1, "b"); batch_clear(1, 1, 3, 10); put(1, 1, "c"); put(3, 1, "e"); },
         "a\nb\nc\n\ne\n"},
        {"a partial clear (Backspace) does not send the row",
         [] { put(1, 1, "Guess? 57"); batch_clear(1, 9, 1, 9); put(1, 9, "0"); put(2, 1, "Too low."); },
         "Guess? 50\nToo low.\n"},
        {"a row changed after it went out goes out again",
         [] { put(1, 1, "score 1"); put(2, 1, "x"); put(1, 7, "2"); put(3, 1, "y"); },
         "score 1\nscore 2\nx\ny\n"},
        {"outside the grid: cut away",
         [] { put(0, 1, "no"); put(4, 1, "no"); put(1, -1, "abcdef"); put(2, 8, "0123456"); },
         "cdef\n       012\n"},
        {"huge and odd numbers", [] {
             // Arithmetic on these positions can overflow an int: row or column plus length, or
             // the size of the scrolled area. The clear has its corners the wrong way round. None
             // of it may leave a mark or send a row, so only "ok" comes out.
             put(2147483647, 1, "no");
             put(1, -2147483647, "no");
             batch_scroll(-5, -5, 2147483647, 2147483647, -2147483647);
             batch_clear(3, 10, 1, 1);
             put(1, 1, "ok");
         },
         "ok\n"},
        {"Windows text as UTF-8, control characters as '?'",
         [] { put(1, 1, "caf\xe9\x80\x01\x1b\x9b"); }, "caf\xc3\xa9\xe2\x82\xac??\xe2\x80\xba\n"},
    };
    // The grid is 3 by 10, which the cases count on: row 4 is outside it, and seven characters
    // from column 8 keep only their first three.
    for (const auto& c : cases) EXPECT_EQ(batch_output(3, 10, c.ops), c.expected) << c.name;
}

// Without the flush, both writes to row 1 would merge and only "before!" would come out.
TEST(BatchGrid, BeforeAChildEveryWrittenRowGoesOutTheCurrentOneIncluded) {
    // batch_flush_rows sends everything written, the current row included.
    std::string out = batch_output(5, 10, [] {
        put(1, 1, "before");
        batch_flush_rows();
        put(1, 1, "before!");   // rewritten after it went out: again
        put(2, 1, "after");
    });
    EXPECT_EQ(out, "before\nbefore!\nafter\n");
}

// A sequence split between two reads must give the same keys as an unsplit one: C3 then A9 is the
// single key E9, and a CR and LF in separate reads are one Enter. An unknown escape sequence comes
// through byte by byte, and the euro sign, which has no single key here, becomes '?'.
TEST(BatchInput, BytesBecomeKeys) {
    struct input_case {
        std::vector<std::string> reads;   // one element per read
        std::vector<int32_t> keys;
    } cases[] = {
        {{"50\n"}, {'5', '0', 13}},
        {{"a\r\nb\rc"}, {'a', 13, 'b', 13, 'c'}},
        {{"a\r", "\nb"}, {'a', 13, 'b'}},
        {{"\x1b[A\x1b[B\x1b[C\x1b[D"}, {xp_key_up, xp_key_down, xp_key_right, xp_key_left}},
        {{"\x1b", "[B"}, {xp_key_down}},
        {{"\x1b[Zx"}, {27, '[', 'Z', 'x'}},
        {{"\xc3\xa9\xe2\x82\xac"}, {0xE9, '?'}},
        {{"\xc3", "\xa9"}, {0xE9}},
        {{std::string("\xe9\xff\0\x7f", 4)}, {0xE9, 0xFF, 0, 0x7F}},
        {{"\x1b"}, {27}},           // held, then given at the end
        {{"\xc3"}, {0xC3}},
    };
    for (const auto& c : cases) {
        // Carries an unfinished sequence from one read to the next, so it must live as long as the
        // whole input and start empty for each case.
        std::string held;
        std::vector<int32_t> keys;
        for (const auto& r : c.reads) batch_decode_keys(held, r.data(), r.size(), false, keys);
        // The end of input: no more bytes can complete a sequence, so a lone escape or C3 is now
        // given as a key of its own.
        batch_decode_keys(held, nullptr, 0, true, keys);
        EXPECT_EQ(keys, c.keys) << testing::PrintToString(c.reads);
        EXPECT_TRUE(held.empty());
    }
}

}  // namespace
