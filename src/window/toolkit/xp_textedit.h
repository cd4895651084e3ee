// Text edits: multi-paragraph text editors inside a window (a QPlainTextEdit
// child of the window's client area), Qt-free.
//
// The text is a list of paragraphs (numbered from 0); with wrap on a
// paragraph is laid out in one or more lines. A position is (paragraph,
// line within the paragraph, character within the line). Texts are
// Latin-1; a paragraph's text never holds a paragraph mark: a lone CR or
// LF inside it is kept as a character (shown as a control picture) and
// read back as it went in.
//
// Keys do not reach the editor on their own: a key typed into it goes to
// its window's callback as a character event (10), as if typed into the
// window, and the run-time hands it on with xp_tx_process_event when the
// editor is to get it. Mouse presses, double clicks and releases over it
// go to the window's callback first too (client coordinates of the
// window); the editor then gets them unless it is suspended. Drags and
// the wheel stay with the editor.
//
// Every operation on a freed id (or the id of a text edit whose window is
// gone) does nothing and reports failure (false, -1, empty).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "window/toolkit/xp.h"

struct xp_tx_pos {
    int32_t par = 0, line = 0, ch = 0;
    bool operator==(const xp_tx_pos&) const = default;
};
struct xp_tx_sel {
    xp_tx_pos start, end;   // start at or before end; equal: an insertion point
    bool operator==(const xp_tx_sel&) const = default;
    bool empty() const { return start == end; }
};

// Attributes (bits).
enum : int {
    xp_tx_border = 1, xp_tx_wrap = 2, xp_tx_readonly = 4, xp_tx_overtype = 8,
};

// The paragraph index that appends (xp_tx_add_par).
constexpr int32_t xp_tx_append_par = 0xFFFF;

struct xp_tx_desc {
    xp_rect rect;             // in the window's client pixels
    int attrs = xp_tx_border;
    xp_id font = xp_no_id;    // none: the toolkit's default font
    int32_t margin = 0;       // wrap width in pixels; 0 or less: the editor's width
    int32_t limit = 0;        // characters a user may type in all; 0 or less: no limit
    int32_t data = 0;         // user value (xp_tx_get_data)
};

// Creates a text edit in `win`, shown and suspended (xp_tx_resume makes it
// take input and paint). xp_no_id when the window is freed.
xp_id xp_tx_create(xp_id win, const xp_tx_desc& desc);
void xp_tx_destroy(xp_id tx);
bool xp_tx_valid(xp_id tx);
void xp_tx_set_data(xp_id tx, int32_t data);
int32_t xp_tx_get_data(xp_id tx);
// The window it lives in.
xp_id xp_tx_get_view(xp_id tx);
// The text edit of `win` whose rectangle holds client point (x, y), or none.
xp_id xp_tx_at(xp_id win, int x, int y);

// Paragraphs. The character limit governs typing only: the program's own
// texts always go in (as an edit field's limit does).
// Inserts a paragraph before paragraph `index` (0..count; xp_tx_append_par
// appends). False for an index beyond the count.
bool xp_tx_add_par(xp_id tx, int32_t index, const std::string& text);
// Adds text to the end of paragraph `par`. False when there is none.
bool xp_tx_append(xp_id tx, int32_t par, const std::string& text);
bool xp_tx_rem_par(xp_id tx, int32_t par);
// Removes every paragraph.
bool xp_tx_clear(xp_id tx);
// Replaces the whole text by these paragraphs at once (faster than adding
// them one by one).
bool xp_tx_set_pars(xp_id tx, const std::vector<std::string>& pars);
int32_t xp_tx_get_num_pars(xp_id tx);
// With wrap on, the lines of all paragraphs; else the paragraph count.
int32_t xp_tx_get_num_lines(xp_id tx);
// Lines of one paragraph (-1 when there is no such paragraph).
int32_t xp_tx_get_num_par_lines(xp_id tx, int32_t par);
// Characters of one line (-1 when there is no such line).
int32_t xp_tx_get_num_chars(xp_id tx, int32_t par, int32_t line);
// Characters of every paragraph together (no paragraph marks).
int64_t xp_tx_get_total_chars(xp_id tx);
std::string xp_tx_get_line(xp_id tx, int32_t par, int32_t line);
std::string xp_tx_get_par(xp_id tx, int32_t par);
// Pixel width of the widest line.
int32_t xp_tx_get_max_width(xp_id tx);

// The selection. Setting clamps each position into the text: the
// paragraph to the last one, the line to the paragraph's last, the
// character to the line's length; start and end may come in either order.
xp_tx_sel xp_tx_get_sel(xp_id tx);
void xp_tx_set_sel(xp_id tx, const xp_tx_sel& sel);

// The position shown at the top left, and the horizontal scroll in pixels.
struct xp_tx_origin {
    xp_tx_pos pos;
    int32_t pixel = 0;
};
xp_tx_origin xp_tx_get_origin(xp_id tx);
// Scrolls by lines (positive: towards the end) or by pixels across.
void xp_tx_scroll_vert(xp_id tx, int32_t lines);
void xp_tx_scroll_hor(xp_id tx, int32_t pixels);
// The first line shown (counting the lines of all paragraphs from 0) and
// the horizontal scroll in pixels: the positions the scroll callback reports.
int32_t xp_tx_get_vert_pos(xp_id tx);
int32_t xp_tx_get_hor_pos(xp_id tx);
// What a scroll bar that follows the editor shows: lines in all (as the
// editor's own scrolling counts them) and lines that fit in the view, the
// first line shown; the text's width and the view's width in pixels, the
// horizontal scroll. All 0 for a freed id.
struct xp_tx_scroll_info {
    int32_t lines = 0, shown = 0, first = 0;
    int32_t width = 0, view_width = 0, pixel = 0;
};
xp_tx_scroll_info xp_tx_get_scroll_info(xp_id tx);

// Text, border and background colours.
void xp_tx_set_colors(xp_id tx, xp_color text, xp_color border, xp_color back);
void xp_tx_set_font(xp_id tx, xp_id font);
// Wrap width in pixels (0 or less: the editor's width).
void xp_tx_set_margin(xp_id tx, int32_t margin);
void xp_tx_set_limit(xp_id tx, int32_t limit);
int32_t xp_tx_get_limit(xp_id tx);
bool xp_tx_get_attr(xp_id tx, int attr);
void xp_tx_set_attr(xp_id tx, int attr, bool on);

// A suspended text edit takes no input and its picture stands still;
// resuming repaints it.
void xp_tx_suspend(xp_id tx);
void xp_tx_resume(xp_id tx);
bool xp_tx_is_suspended(xp_id tx);
// The active text edit of its window gets the keyboard focus (and keeps
// it until another one is made active, or xp_no_id is given for the
// window with xp_tx_clear_active).
void xp_tx_set_active(xp_id tx);
void xp_tx_clear_active(xp_id win);
xp_id xp_tx_get_active(xp_id win);

void xp_tx_move(xp_id tx, const xp_rect& r);
xp_rect xp_tx_get_rect(xp_id tx);
void xp_tx_set_visible(xp_id tx, bool visible);

// Called when the editor scrolls (the user's wheel, the caret moving out
// of view, xp_tx_scroll_*): the new first line (-1 when it did not change)
// and the new horizontal position (-1 likewise). Runs through the toolkit's
// delivery point.
using xp_tx_scroll_fn = void (*)(xp_id tx, int32_t data, int32_t vert, int32_t hor);
void xp_tx_set_scroll_callback(xp_id tx, xp_tx_scroll_fn fn);

// Hands an event of the editor's window to the editor: a character event
// (10) is typed into it (key codes as xp.h has them; Enter always starts a
// new paragraph); mouse events (6, 7, 8, 9, client coordinates of the
// window) press, release, move or double click there. False when the
// editor did not take it (suspended, another kind, a freed id).
bool xp_tx_process_event(xp_id tx, const xp_event& ev);
// True while the toolkit's own text-edit handling runs (a window update
// then only goes to the text edit).
bool xp_tx_processing();

// Paints the visible text edits of `win` over drawable `onto` (a copy of
// its client area), as the screen shows them: for screenshots.
void xp_tx_paint_over(xp_id win, xp_id onto);

// Test interface: a click (press and release) or a double click (9) at a
// client position of the editor's window, delivered to the editor's widget
// as a real one is, at the next pump.
void xp_test_tx_mouse(xp_id tx, int kind, int x, int y, bool shift = false);
// A key typed while the editor has the keyboard focus (as xp_test_key).
void xp_test_tx_key(xp_id tx, int key, bool shift = false, bool control = false);
// A turn of the mouse wheel over the editor (positive: towards the end).
void xp_test_tx_wheel(xp_id tx, int notches);
