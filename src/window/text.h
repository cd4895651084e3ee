// Text in the current window: character cells, the caret, text at a pixel
// position, the mouse as GET MOUSE reads it, the input time-out, the pause
// wait and the end-of-run prompt.
//
// The cell grid comes from the window's font record: character width W
// (width of "W"), line height H = leading L + ascent A + descent D. Cell
// (row r, column c), both from 1, has its left edge at x = (c - 1) * W and
// its baseline at y = (r - 1) * H + A; text written there covers y - A to
// y + D + L. Rows and columns are not checked: what falls outside the
// window is clipped by the toolkit (positions too large for 32 bits draw
// nothing). Every drawing operation here draws on the window and on its
// backing pixmap alike and ends with the refresh step; the text operations
// on the default window also feed batch mode's grid (window/batch.h).
// Writing text (cells and pixel positions), GET MOUSE, the key wait and the
// end-of-run prompt show the default window on its first use; clearing and
// scrolling do not.
//
// The key waits themselves need the event queue, which lives in the layer
// above: they are in bifs/text_bifs.cpp, built on text_wait_step below.
#pragma once

#include <cstdint>

struct text_state {
    // Keys queued and not yet taken, for the end-of-run prompt (installed
    // by the layer that owns the event queue; none: no key ever waits).
    int32_t (*pending_keys)() = nullptr;
};
extern text_state text;

// Back to the start (runtime_reset; runtime_install fills the hook in again).
void text_reset();

// Bifs 43 and 44: writes `text` into cell (row, col): its box is filled
// with the window's background colour (pen and brush in that colour, tools
// restored afterwards), then the text is drawn in the window's font and
// text colour. A text longer than could ever be visible is cut, so a
// megabyte in one write costs what the visible part does.
void text_write_cell(int32_t row, int32_t col, const uint8_t* bytes, uint32_t n);
// Bif 45: fills left (c1 - 1) * W, top r1 * H - A - L, right c2 * W,
// bottom r2 * H + D (edges excluded) with the background colour.
void text_clear_cells(int32_t r1, int32_t c1, int32_t r2, int32_t c2);
// Bif 46: moves that same rectangle up by lines * H pixels (down for a
// negative count), on the window and the backing pixmap; nothing while the
// window is suspended. The strip uncovered on the window is repainted from
// the pixmap.
void text_scroll_cells(int32_t r1, int32_t c1, int32_t r2, int32_t c2, int32_t lines);
// Bif 47: the caret's cell; the caret moves there when it is on.
void text_set_caret_position(int32_t row, int32_t col);
// Bif 48: 1 shows the caret in its cell, anything else removes it.
void text_set_caret_on(int32_t on);
// Bif 119: text at a pixel position. With w its width, justification j:
// x - (w * (j % 4)) / 2 across; by j / 4 the baseline lies at y - D (0,
// text bottom at y), y (1), y + H / 2 - D (2), y + A (3 and 4: text top at
// y), else y. Opaque when window flag 0x200 is set.
void text_plot(int32_t x, int32_t y, int32_t justification, const uint8_t* bytes, uint32_t n);
// Bif 118: pending events processed, then the recorded mouse position and
// state; the state then moves on (2 and 4 become 1, 3 becomes 0).
void text_get_mouse(int32_t& x, int32_t& y, int32_t& state);

// Bif 335: a time-out of `seconds` on the current window for the key
// waits; raises 8402 for a negative count. Bif 336: forgets it.
void text_input_timeout_start(int32_t seconds);
void text_input_timeout_cancel();

// One step of a native wait: pending events processed, then, if `done`
// still says no, a sleep until an event arrives (at most `ms`).
void text_wait_step(bool (*done)(), int ms);

// The pause wait (PAUSE): nothing for 0 or less; otherwise a timer of `ms`
// on the current window, and events processed with the wait flag set
// until it has fired.
void text_pause_wait(int32_t ms);

// The end-of-run prompt (interp_hook.end_prompt): the default window shown
// on first use, `prompt` drawn with its baseline at x 1, y = client height
// - 10, then events processed with the wait flag set until a key waits
// (the key stays queued). Where nobody could press one (headless) it does
// not wait; in batch mode it is neither drawn nor waited for.
void text_end_prompt(const char* prompt);

// Installs the end-of-run prompt into the interpreter (at start and after
// every runtime_reset).
void text_install();
// After the default window exists: batch mode decides and takes its grid
// size from the window (window/batch.h).
void text_batch_start();
