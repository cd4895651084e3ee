// Pictures and images: the image block, BOX KEEP and BOX SHOW, reading BMP
// and JPEG files, writing BMP files, and the drawing services the object
// code uses (window images, image graphic objects, the splash screen).
//
// The image block, all integers 32-bit little-endian:
//     0   0
//     4   0 in strings; the picture's toolkit palette in a `picture`
//     8   width, 12 height (positive)
//     16  colour table size in bytes, 20 pixel data size in bytes
//     24  BMP information header (40 bytes; height negative when the rows
//         are stored top-down)
//     64  colour table (blue, green, red, 0), then the rows, each padded to
//         a multiple of 4 bytes
// Blocks are checked before any use: sizes that disagree with each other
// or with the length give 7104 (bifs) or false (services); nothing is read
// outside the block and nothing is allocated that the sizes did not first
// justify. The older form BOX SHOW also takes (a non-zero first or second
// word) is width, height, byte count, then that many bytes of pixels in
// the display's own layout: 24-bit rows of blue, green, red, bottom-up,
// padded to 4 bytes.
//
// The display is true colour, so BOX KEEP keeps 24-bit rows with no table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "window/toolkit/xp.h"

constexpr uint32_t image_head = 64;

// What a checked block holds.
struct image_info {
    int32_t width = 0, height = 0;   // height positive
    bool top_down = false;
    int bits = 0;                    // 1, 4, 8 or 24
    uint32_t table_bytes = 0, pixel_bytes = 0;
    uint32_t stride = 0;             // bytes per row
};

// Checks an image block of n bytes; false when it is not a whole one.
bool image_check(const uint8_t* p, size_t n, image_info& info);
// True for the older BOX SHOW form (first or second word non-zero).
bool image_is_old_form(const uint8_t* p, size_t n);

// A picture as the object code holds it: the block, and a palette made
// from its colours (xp_no_id when none).
struct picture {
    std::vector<uint8_t> block;
    xp_id palette = xp_no_id;
};
void image_release(picture& pic);

// Reads an image file into a block. format: "MS BMP", "JPEG" (case
// ignored), or empty to go by the file's first bytes. Raises 7104 for a
// wrong or damaged file or format, 9003 when the file cannot be opened (in
// quiet mode: false instead). With make_palette the colours go into a new
// palette. A JPEG the library cannot decode shows its message and ends the
// run.
bool image_read_file(const std::string& format, const std::string& path, bool quiet,
                     bool make_palette, picture& out);
// The same on bytes in memory (the file's content); fuzzing and tests.
void image_read_bytes(const std::string& format, const uint8_t* p, size_t n, picture& out);

// Writes a BMP file from a block (a regenerated 14-byte file header, then
// the block from offset 24). Raises 9002 when the file cannot be written,
// 7104 for a block that is not a whole one.
void image_write_bmp(const std::string& path, const uint8_t* p, size_t n);

// BOX KEEP: the rectangle (corners included) of the current window's
// backing pixmap (else the window) as a block. Raises 5000 for a size no
// string can hold. Empty for a rectangle with no pixels.
std::vector<uint8_t> image_keep(int32_t left, int32_t top, int32_t right, int32_t bottom);
// The same from one drawable (a window's backing pixmap, for printing it).
std::vector<uint8_t> image_keep_from(xp_id src, int32_t left, int32_t top, int32_t right, int32_t bottom);
// BOX SHOW: draws the block (either form) with its bottom row at y and its
// left edge at x, combined by raster combination mode (0..15, others
// copy), inside the clip rectangle (corners included), on the current
// window and its pixmap; then the refresh step. Nothing for an empty
// string; 7104 for a damaged block.
void image_show(int32_t x, int32_t y, const xp_rect& clip, const uint8_t* p, size_t n, int32_t mode);

// Services for the object code, on window `window` and its pixmap; false
// when the block is not a whole one (nothing drawn).
// At a position: bottom row at y, left edge at x.
bool image_draw_at(int32_t window, int32_t x, int32_t y, const uint8_t* p, size_t n, int32_t mode);
// The part src of the picture (its own top-down pixels) scaled onto dst.
bool image_draw_scaled(int32_t window, const xp_rect& dst, const xp_rect& src, const uint8_t* p,
                       size_t n, int32_t mode);
// The whole picture stretched onto the rectangle (corners included), by
// copy; with install_palette the picture's palette goes to the window.
bool image_draw_stretched(int32_t window, int32_t left, int32_t top, int32_t right, int32_t bottom,
                          const picture& pic, bool install_palette);
// The whole picture stretched onto dst (right and bottom outside) of one
// drawable only, by copy (image graphic objects draw on the window, not on
// its backing pixmap).
bool image_stretch_on(xp_id drawable, const xp_rect& dst, const picture& pic);
// The same on one drawable (the splash window).
bool image_draw_on(xp_id drawable, int32_t x, int32_t y, const uint8_t* p, size_t n, int32_t mode);
// A copy with a palette of its own.
picture image_copy(const picture& pic);
// A picture from a string's bytes: non-empty, first two words 0, a whole
// block, else 7104. A previous block and palette in `out` are released.
void image_from_string(const uint8_t* p, size_t n, picture& out);
// A new palette of the picture's colours (table entries, or every pixel of
// a 24-bit picture, in batches of 1024); xp_no_id when it cannot be made.
xp_id image_make_palette(const uint8_t* p, size_t n);
