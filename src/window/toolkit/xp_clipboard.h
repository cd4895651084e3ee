// The system clipboard: text and pictures, through QClipboard (the X11
// CLIPBOARD selection, or the Wayland clipboard). On the offscreen platform
// (no display) the clipboard is Qt's own, inside this process: what the
// program puts there it can get back, and no other program sees it.
//
// Pictures travel as packed bitmaps: a 40-byte BMP information header, the
// colour table, then the rows (a BMP file without its 14-byte file header).
// Other programs are offered image/bmp and every format Qt can write
// (image/png among them); from them any image format Qt can read is taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The clipboard's text as 8-bit text (Latin-1; characters outside it
// become '?'), cut at its first NUL. Empty when it holds no text. False
// when there is no clipboard to read.
bool xp_clip_get_text(std::string& out);
// The clipboard := the text (bytes up to the first NUL, as Latin-1). False
// when the system did not take it (another program keeps the clipboard).
bool xp_clip_put_text(const std::string& text);

enum class xp_clip_picture {
    ok,         // `out` holds the picture
    none,       // the clipboard holds no picture (or none that can be read)
    too_large,  // it holds one whose packed bitmap would pass max_bytes
};
// The clipboard's picture as a packed bitmap. A packed bitmap of 1, 4, 8
// (with a colours-used count) or 24 bits per pixel offered as image/bmp
// comes as it is; any other picture comes as 24 bits per pixel, bottom-up,
// with no colour table. Nothing bigger than max_bytes is made.
xp_clip_picture xp_clip_get_dib(std::vector<uint8_t>& out, size_t max_bytes);
// The clipboard := the picture in the n bytes of a packed bitmap. False,
// with the clipboard emptied, when Qt cannot read it as a bitmap.
bool xp_clip_put_dib(const uint8_t* p, size_t n);

// Empties the clipboard (tests).
void xp_clip_clear();
