// The window toolkit layer: plain C++ operations over Qt 6 Widgets.
//
// Everything outside src/window/toolkit talks to the window system through
// these functions and never includes a Qt header. Callbacks that Qt starts
// (events, closing, quitting) reach the run-time through the toolkit's
// delivery point, which catches every exception: an exception must never
// unwind through Qt code. A caught exception is kept and rethrown as soon as
// Qt hands control back to the run-time (see xp_pump_events).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// --- handles, rectangles, colours ---------------------------------------------

// Every toolkit object is named by a 32-bit id into a table the toolkit
// keeps; VM memory holds these ids, never pointers. Ids are never reused
// within a run, so a freed id is recognised: an operation on it does
// nothing and reports failure (false, -1 or an empty result).
using xp_id = int32_t;
constexpr xp_id xp_no_id = -1;

// Windows and pixmaps are both drawables and share one id space: every
// xp_dwin_* operation takes either.

// Rectangles are left, top, right, bottom; right and bottom are outside.
struct xp_rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool empty() const { return right <= left || bottom <= top; }
    bool operator==(const xp_rect&) const = default;
};

// A colour is 24 bits, red in bits 16..23, green 8..15, blue 0..7. The top
// byte is ignored on input and 0 on output.
using xp_color = uint32_t;

// --- events ------------------------------------------------------------------

// Event kinds.
enum : int {
    xp_e_create = 0, xp_e_destroy = 1, xp_e_focus = 2, xp_e_size = 3, xp_e_update = 4,
    xp_e_close = 5, xp_e_mouse_down = 6, xp_e_mouse_up = 7, xp_e_mouse_move = 8,
    xp_e_mouse_dbl = 9, xp_e_char = 10, xp_e_vscroll = 11, xp_e_hscroll = 12,
    xp_e_command = 13, xp_e_help = 14, xp_e_control = 15, xp_e_timer = 16, xp_e_quit = 17,
};

// Scroll parts of events 11 and 12.
enum : int {
    xp_sc_line_up = 1, xp_sc_line_down = 2, xp_sc_page_up = 3, xp_sc_page_down = 4,
    xp_sc_thumb_track = 5, xp_sc_thumb = 6,
};

// Key codes of character events beside the characters themselves (Latin-1
// text, 8 Backspace, 9 Tab, 13 Enter, 27 Escape, control letters 1..26).
enum : int {
    xp_key_up = 301, xp_key_down = 302, xp_key_right = 303, xp_key_left = 304,
    xp_key_page_up = 305, xp_key_page_down = 306, xp_key_home = 307, xp_key_end = 308,
    xp_key_insert = 312, xp_key_delete = 127,
    xp_key_f2 = 332,  // F2..F9 are 332..339
    xp_key_f11 = 341, xp_key_f12 = 342,
};

struct xp_event {
    int kind = 0;
    xp_id win = xp_no_id;   // the window the event is for (application events: none)
    // Key (10), command id (13), control id (15), timer id (16); for the
    // mouse (6..9) the position in client pixels is y, x.
    int32_t y = 0;
    int32_t x = 0;
    bool shift = false;
    bool control = false;
    int button = 0;         // 0 left, 1 right, 2 middle
    int scroll_part = 0;    // events 11, 12: xp_sc_*
    int32_t thumb = 0;      // events 11, 12: the bar's position after the action
    // Focus (2): true when the window gains the focus, false when it loses it.
    bool active = false;
    // Size (3): the new client width and height. Update (4): the part of the
    // client area to repaint; while the callback runs, the window's clip is
    // that rectangle.
    int32_t width = 0, height = 0;
    xp_rect rect;
    // Control (15): what the control reports (the control issue fills it).
    int32_t control_action = 0;
    // Quit request (17): true while the system only asks whether it may go
    // on; false when the session is ending now.
    bool query = false;
};

// Application callback. Returns 0 unless an operation says otherwise.
using xp_event_fn = long (*)(const xp_event& ev);
// Window callback: `data` is the 32-bit user value given at creation (the
// window number); ev.win is the window. Returns 0.
using xp_win_fn = long (*)(int32_t data, const xp_event& ev);

// --- application -------------------------------------------------------------

// What the run-time tells the toolkit about itself.
struct xp_app_desc {
    int menu_bar_id = 0;        // menu-bar resource number
    int menu_bar_field = 0;     // second 16-bit field of the descriptor
    std::string task_title;     // title of the main frame window
    std::string second_name;
    std::string app_name;
};

// Attributes.
enum : int {
    xp_attr_error_handler = 13,
    // 23, 28 and 30 are accepted and ignored.
    // Read-only (xp_get_attr):
    xp_attr_screen_width = 40,   // pixels
    xp_attr_screen_height = 41,
    xp_attr_frame_width = 42,    // a sizing frame's left (= right) border width
    xp_attr_frame_height = 43,   // a sizing frame's bottom border height
    xp_attr_title_height = 44,   // title bar height (above the client area)
    xp_attr_menu_height = 45,    // a menu bar's height
    xp_attr_scroll_width = 46,   // a vertical scroll bar's width (= horizontal bar's height)
    xp_attr_display_bits = 47,   // display class: bits per pixel, always 24 (true colour)
    xp_attr_display_colors = 48, // colours the display shows (1 << 24)
    xp_attr_caret_width = 49,    // the system's default caret width
};

// A toolkit error as the error handler sees it.
struct xp_error_record {
    std::string api_name;
    std::string category;
    uint32_t message_id = 0;
    std::string message_text;
};
// Returns 1 when it handled the error, 0 to let the toolkit report it.
using xp_error_fn = long (*)(const xp_error_record& err);

void xp_set_attr(int attr, long value);
// Attribute 13 takes a function rather than a number.
void xp_set_attr_handler(int attr, xp_error_fn handler);
long xp_get_attr(int attr);
xp_error_fn xp_error_handler();

// Where the toolkit's own notes (Qt warnings) go; none by default.
using xp_log_fn = void (*)(const char* line);
void xp_set_log_sink(xp_log_fn sink);

// Starts the application: makes sure Qt runs (on its offscreen platform when
// there is no display), creates the hidden main frame window titled
// desc.task_title and delivers the creation event (0) to `callback`. The
// creation event is delivered directly, not from inside a Qt callback, so the
// run-time's code below it (the whole program run) has no Qt frames under it
// and exceptions from it reach the caller. If the callback returns, the event
// loop runs while a visible window is left, and then xp_app_create returns.
// `argc`/`argv` are the program's: Qt never sees them, so no program
// argument can be taken as a Qt option.
int xp_app_create(int argc, char** argv, unsigned long flags, xp_event_fn callback,
                  const xp_app_desc& desc);
// Replaces the application callback without starting anything (no creation
// event, no event loop). xp_reset leaves none: a run-time that starts afresh
// names its own.
void xp_app_set_callback(xp_event_fn callback);

// The answer to a quit request (17) that asks: the application callback, or
// code it calls, says whether the session may end. Allowed unless refused.
void xp_app_allow_quit(bool allow);

// Processes the pending events of the window system, then rethrows an
// exception that a callback raised meanwhile.
void xp_pump_events();
// The same for the interpreter's yield points, made cheap for the common
// case of nothing to do: after any toolkit operation it pumps in full, as
// xp_pump_events; otherwise the window system, timers and sockets are asked
// about once a millisecond.
void xp_pump_events_at_yield();

// Quit message: posting one makes the next pump (xp_pump_events,
// xp_pump_events_at_yield, xp_wait_events) hand its exit code, once Qt has
// returned, to the quit handler, which ends the process. Without a handler
// the message stays until xp_take_quit takes it.
void xp_post_quit(int exit_code);
using xp_quit_fn = void (*)(int exit_code);
void xp_set_quit_handler(xp_quit_fn handler);
// Takes a posted quit message: true and its exit code, or false.
bool xp_take_quit(int& exit_code);

// Called after every pump that asked the window system for events, with
// no Qt code on the stack (the run-time's post-dispatch work). nullptr
// removes it. The toolkit itself repeats the last mouse move to a window
// that traps the pointer every 200 ms while the button is held.
using xp_post_dispatch_fn = void (*)();
void xp_set_post_dispatch_hook(xp_post_dispatch_fn hook);

// Makes the toolkit run on the offscreen platform even with a display
// (batch mode). Only effective before the first toolkit operation.
void xp_use_offscreen();

// Between runs in one process (the test harness's reset): every window,
// pixmap, font, palette and timer is released without events, the caret
// and pointer capture end; a posted quit message, a kept exception and the
// quit, post-dispatch and box hooks are forgotten. The Qt application, the
// attributes, the error handler and the log sink stay. Ids stay unique.
void xp_reset();

// Rethrows a kept exception, if any (the delivery point calls this whenever
// Qt returns to the run-time).
void xp_rethrow_pending();

// Hands an application event to the application callback through the same
// delivery point Qt events use (tests; and the window code's close and quit
// handling). Exceptions are kept and rethrown by the next pump.
void xp_post_app_event(const xp_event& ev);

// True when no person can see the screen: Qt runs on the offscreen (or
// minimal) platform.
bool xp_headless();

// Screen size in pixels.
void xp_screen_size(int& width, int& height);

// Before the process ends: destroys the main frame window (unless Qt code is
// running below the caller, which may still use it). The Qt application
// itself is left to the process end.
void xp_app_teardown();

// --- message box -------------------------------------------------------------

enum class xp_box_kind { information, error };

// What a message box shows, read back from the dialog's widgets.
struct xp_box_view {
    xp_box_kind kind = xp_box_kind::information;
    std::string title;
    std::string text;
    std::string button;
    xp_rect dialog;   // in screen pixels
    xp_rect icon;     // the rest in the dialog's own pixels
    xp_rect label;
    xp_rect ok;
    bool modal = false;
};

// Shows `text` (already cut to its length by the caller) in the modal
// message box and returns when it is closed. Headless, the text goes to
// standard error and the box counts as confirmed at once.
void xp_message_box(xp_box_kind kind, const std::string& text);

// Tests: when set, each message box is built as usual, handed to the hook
// instead of being shown, and counts as confirmed. nullptr restores.
using xp_box_answer_fn = void (*)(const xp_box_view& box);
void xp_set_box_answer_hook(xp_box_answer_fn hook);


// --- windows -----------------------------------------------------------------

// Window kinds: 1 top-level window with a sizing frame (a dialog frame when
// not resizable), 2 window with a dialog frame (kept above its parent, or
// the task window), 3 top-level window with a sizing frame, 7 borderless
// window placed inside its parent's client area (window 0's when none).
enum : int { xp_wk_document = 1, xp_wk_dialog = 2, xp_wk_top = 3, xp_wk_plain = 7 };

struct xp_win_desc {
    int kind = xp_wk_document;
    // Outer rectangle in screen pixels (kind 7: in the parent's client
    // pixels, with no frame).
    xp_rect rect;
    std::string title;
    bool menu_bar = true;       // room for a menu bar (empty until menus are set)
    bool resizable = true;
    bool close_box = true;
    bool iconizable = true;
    bool vscroll = false;
    bool hscroll = false;
    bool hidden = true;
    bool on_top = false;        // kept above the other windows (a splash screen)
    xp_id parent = xp_no_id;    // kinds 2 and 7
    xp_win_fn callback = nullptr;
    int32_t data = 0;           // handed to every call of the callback
};

// Creates the window and delivers its creation event (0) and a size event
// (3) to the callback before returning (directly: exceptions reach the
// caller). Returns its id, or xp_no_id when it cannot be made (no
// callback, a kind other than 1, 2, 3, 7, a bad parent).
xp_id xp_win_create_def(const xp_win_desc& desc);

// Destroys a window (or a pixmap): its timers, caret and pixmap-like state
// go with it; the callback gets the destroy event (1) as the last event.
// Called from inside that window's own callback, the destruction happens
// when the callback returns. A freed id does nothing.
void xp_vobj_destroy(xp_id win);

// True while `id` names a live window (or, for xp_pmap_valid, pixmap).
bool xp_win_valid(xp_id win);

// The client area in client pixels: (0, 0, width, height).
xp_rect xp_vobj_get_client_rect(xp_id win);
// The outer rectangle (frame included) in screen pixels; kind 7: in the
// parent's client pixels.
xp_rect xp_vobj_get_outer_rect(xp_id win);
// Moves and sizes the window to an outer rectangle.
void xp_vobj_move(xp_id win, const xp_rect& outer);
void xp_vobj_set_title(xp_id win, const std::string& title);
std::string xp_vobj_get_title(xp_id win);
void xp_vobj_set_visible(xp_id win, bool visible);
bool xp_vobj_is_visible(xp_id win);
void xp_vobj_raise(xp_id win);
// Gives the keyboard focus to the window (the focus event follows from the
// pump).
void xp_scr_set_focus_vobj(xp_id win);
// The window with the focus, or xp_no_id.
xp_id xp_scr_get_focus_vobj();
// The user value given at creation (0 for a freed id).
int32_t xp_vobj_get_data(xp_id win);
// A palette for the window: kept for the programs that ask for it (the
// display is true colour, so pixels do not change). xp_no_id removes it.
void xp_vobj_set_palet(xp_id win, xp_id palet);
xp_id xp_vobj_get_palet(xp_id win);
// Captures the pointer for the window (mouse events keep coming to it
// while the button is held outside it); xp_no_id releases it.
void xp_win_trap_pointer(xp_id win);
// Minimises (true) or restores (false) a top-level window.
void xp_win_iconize(xp_id win, bool iconic);
bool xp_win_is_iconic(xp_id win);
// Enables or disables the close box.
void xp_win_set_close_box(xp_id win, bool enabled);
// The cursor shape: 0 arrow, 1 wait (busy), 2 cross, 3 I-beam.
void xp_win_set_cursor(xp_id win, int shape);

// Window scroll bars: which is 0 for the vertical bar, 1 for the
// horizontal one. The range is min..max; the thumb covers `proportion`
// positions. Position is clamped into min..max - proportion
// when max - min >= proportion, else into min..max. No effect on a window
// without that bar.
void xp_win_set_scroll_range(xp_id win, int which, int32_t min, int32_t max);
void xp_win_set_scroll_proportion(xp_id win, int which, int32_t proportion);
void xp_win_set_scroll_pos(xp_id win, int which, int32_t pos);
// What a line and a page action move the thumb by (a line at least 1; a
// page of 0 or less does not move it). Until set: 1 and 10.
void xp_win_set_scroll_steps(xp_id win, int which, int32_t single, int32_t page);
// The bar's live position (0 for none).
int32_t xp_win_get_scroll_pos(xp_id win, int which);

// The task window: the hidden main frame (kind 2 windows without a parent
// are kept above it).
void xp_task_set_title(const std::string& title);
std::string xp_task_get_title();

// --- drawing tools -----------------------------------------------------------

// Patterns: pens use hollow and solid; brushes 0 or 1 hollow, 2 solid,
// 3..8 the hatches: horizontal, vertical, forward diagonal (top left to
// bottom right), backward diagonal, cross, diagonal cross. Hatch gaps are
// left alone with transparent text and filled with the back colour with
// opaque text.
enum : int {
    xp_pat_none = 0, xp_pat_hollow = 1, xp_pat_solid = 2, xp_pat_horz = 3, xp_pat_vert = 4,
    xp_pat_fdiag = 5, xp_pat_bdiag = 6, xp_pat_cross = 7, xp_pat_diagcross = 8,
};
// Pen styles.
enum : int { xp_style_solid = 0, xp_style_dot = 1, xp_style_dash = 2 };
// Draw modes: exact bitwise operations of the pen or brush colour (source)
// with the pixel (destination) on 24 bits.
enum : int {
    xp_mode_copy = 0, xp_mode_and = 1, xp_mode_xor = 2, xp_mode_white = 3, xp_mode_not_copy = 4,
    xp_mode_not_and = 5,   // (NOT source) AND destination
    xp_mode_not_xor = 6,   // (NOT source) XOR destination
    xp_mode_black = 7,
};

struct xp_ctools {
    int pen_width = 1;              // 0 draws as 1
    int pen_pat = xp_pat_solid;
    int pen_style = xp_style_solid;
    xp_color pen_color = 0x000000;
    int brush_pat = xp_pat_solid;
    xp_color brush_color = 0xFFFFFF;
    int mode = xp_mode_copy;
    xp_color fore_color = 0x000000; // text colour
    xp_color back_color = 0xFFFFFF;
    bool opaque_text = false;       // text boxes (and hatch and pen-style gaps) filled with back_color
    bool operator==(const xp_ctools&) const = default;
};

// The drawing tools of a drawable, read and written whole. Values out of
// range read back clamped (mode 0..7, pen width 0..1000, patterns 0..8).
xp_ctools xp_dwin_get_draw_ctools(xp_id dw);
void xp_dwin_set_draw_ctools(xp_id dw, const xp_ctools& tools);
void xp_dwin_set_back_color(xp_id dw, xp_color color);
// Font of a drawable (a font id; text and metrics use it).
void xp_dwin_set_font(xp_id dw, xp_id font);
xp_id xp_dwin_get_font(xp_id dw);

// The sixteen raster combinations of a source and a destination pixel, as a
// truth table: bit 0 gives the result bit for source 1 and destination 1,
// bit 1 for source 1 and destination 0, bit 2 for 0 and 1, bit 3 for 0 and 0
// (3 copy, 6 XOR, 7 OR, 1 AND, 12 NOT source, 0 black, 15 white, 5 keep).
xp_color xp_rop(int rop, xp_color source, xp_color dest);
// The raster combination of a draw mode (0..7).
int xp_mode_rop(int mode);

// --- drawing -----------------------------------------------------------------
// Every drawing operation draws inside the drawable's clip rectangle, in its
// tools' draw mode (text: always the text and back colours as they are),
// and marks what it touched for the next repaint (windows). Coordinates may
// be anything; what falls outside is clipped away.

// Fills the clip rectangle with `color`, mode copy.
void xp_dwin_clear(xp_id dw, xp_color color);
// The pen position used by xp_dwin_draw_line.
void xp_dwin_draw_set_pos(xp_id dw, int x, int y);
// Line from the pen position to (x, y), leaving out (x, y) itself; the pen
// position becomes (x, y). A hollow pen draws nothing.
void xp_dwin_draw_line(xp_id dw, int x, int y);
// Rectangle: filled with the brush, outlined with the pen inside the
// rectangle; the right and bottom edges (r.right, r.bottom) are outside.
void xp_dwin_draw_rect(xp_id dw, const xp_rect& r);
// As xp_dwin_draw_rect with the pen, brush and text colours `color` and a
// solid brush, the drawable's tools left as they are.
void xp_dwin_fill_rect_color(xp_id dw, const xp_rect& r, xp_color color);
// Ellipse inscribed in r (right and bottom outside), brush and pen.
void xp_dwin_draw_oval(xp_id dw, const xp_rect& r);
// Lines through the points; the last point is left out. Fewer than two
// points draw nothing.
void xp_dwin_draw_polyline(xp_id dw, const int32_t* xy, int npoints);
// Closed polygon filled with the brush (alternate rule), outlined with the
// pen. Fewer than two points draw nothing.
void xp_dwin_draw_polygon(xp_id dw, const int32_t* xy, int npoints);
// Text in the drawable's font with its baseline at y, starting at x, in the
// text colour; with opaque text its box (x .. x + width, y - ascent .. y +
// descent) is first filled with the back colour. Text is Latin-1.
void xp_dwin_draw_text(xp_id dw, int x, int y, const std::string& text);
// Clip rectangle: nullptr (or an empty get) means the whole drawable.
void xp_dwin_set_clip(xp_id dw, const xp_rect* r);
xp_rect xp_dwin_get_clip(xp_id dw);
// Asks for an update event (4) of that part of a window's client area
// (nullptr: all of it); requests are merged until the next pump.
void xp_dwin_invalidate_rect(xp_id win, const xp_rect* r);
// Moves the pixels inside r by (dx, dy); what moves out of r is lost,
// pixels outside r are untouched. On a window the uncovered part of r is
// invalidated (an update event repaints it); on a pixmap it keeps its old
// pixels.
void xp_dwin_scroll_rect(xp_id dw, const xp_rect& r, int dx, int dy);
// Copies src (a part of pixmap or window `from`) onto dst of `dw`,
// stretched when the sizes differ (nearest pixel), combined by raster
// combination `rop` (0..15, see xp_rop), or by the destination's draw
// mode when rop is -1.
void xp_dwin_draw_pmap(xp_id dw, xp_id from, const xp_rect& dst, const xp_rect& src, int rop = -1);

// --- raster services ---------------------------------------------------------

// Reads one pixel; false outside the drawable or its clip rectangle.
bool xp_dwin_get_pixel(xp_id dw, int x, int y, xp_color& color);
// Sets one pixel in the draw mode (inside the clip).
void xp_dwin_set_pixel(xp_id dw, int x, int y, xp_color color);
// Fills, from (x, y), the 4-connected area of pixels of exactly the colour
// of (x, y), with `color` (mode copy), inside the clip rectangle. False
// when (x, y) is outside the drawable or the clip.
bool xp_dwin_flood_fill(xp_id dw, int x, int y, xp_color color);
// The colour the display shows for `color` (true colour: itself, top byte 0).
xp_color xp_nearest_color(xp_color color);

// A bitmap of 24-bit rows: blue, green, red per pixel, each row padded with
// zeros to a multiple of 4 bytes; bottom-up unless top_down.
struct xp_bits {
    int width = 0;
    int height = 0;
    bool top_down = false;
    const uint8_t* data = nullptr;
    size_t size = 0;    // bytes at data; too few for the rows: nothing is drawn
};
// Row length in bytes of a 24-bit bitmap of that width.
size_t xp_bits_stride(int width);
// Reads r of a drawable as bottom-up 24-bit rows (stride * height bytes;
// pixels outside the drawable read as black). Empty for a bad id or rect.
std::vector<uint8_t> xp_dwin_read_bits(xp_id dw, const xp_rect& r);
// Draws a bitmap with its top left at (x, y), combined by `rop` (0..15),
// inside the clip. False when the bitmap's sizes and bytes disagree.
bool xp_dwin_write_bits(xp_id dw, int x, int y, const xp_bits& bits, int rop);
// Draws the part src of a bitmap (in the bitmap's own top-down pixels)
// stretched onto dst (nearest pixel), combined by `rop`, inside the clip.
bool xp_dwin_stretch_bits(xp_id dw, const xp_rect& dst, const xp_bits& bits, const xp_rect& src,
                          int rop);

// --- fonts -------------------------------------------------------------------

// Styles (bits).
enum : int { xp_fs_bold = 1, xp_fs_italic = 2, xp_fs_underline = 4, xp_fs_strikeout = 8 };

// A new font: family "System", size 10, style 0. Sizes are points at 96
// pixels per inch (size 10 is 13 pixels), 1..1000 (clamped). Families map
// to installed fonts: "Courier New", "Courier", "Fixedsys", "Terminal" to
// Liberation Mono; "Arial", "Helvetica", "MS Sans Serif", "System" to
// Liberation Sans; "Times New Roman" to Liberation Serif (case ignored);
// others to fontconfig's best match. Never antialiased.
xp_id xp_font_create();
void xp_font_destroy(xp_id font);
void xp_font_set_family(xp_id font, const std::string& family);
std::string xp_font_get_family(xp_id font);
void xp_font_set_size(xp_id font, int size);
int xp_font_get_size(xp_id font);
void xp_font_set_style(xp_id font, int style);
int xp_font_get_style(xp_id font);
// Resolves the font for a drawable (done by the first use otherwise).
void xp_font_map(xp_id font, xp_id dw);

struct xp_font_metrics {
    int leading = 0;    // external leading: the space between two lines
    int ascent = 0;     // baseline to the top of the cell
    int descent = 0;    // baseline to the bottom
};
// Metrics of the drawable's font.
xp_font_metrics xp_dwin_get_font_metrics(xp_id dw);
// Width of `text` in the drawable's font, in pixels.
int xp_dwin_get_text_width(xp_id dw, const std::string& text);

// --- pixmaps -----------------------------------------------------------------

// An off-screen drawable of width x height pixels (1..16384 each), white,
// with default tools and the System font. xp_no_id when it cannot be made.
xp_id xp_pmap_create(int width, int height);
void xp_pmap_destroy(xp_id pmap);
bool xp_pmap_valid(xp_id pmap);
// Width and height of a pixmap (or a window's client area): (0, 0, w, h).
xp_rect xp_pmap_get_rect(xp_id pmap);

// --- palettes ----------------------------------------------------------------

// Palette kinds for xp_palet_create: an empty palette, the system palette
// (the twenty static colours, then black up to 256), the fixed 16-entry
// palette, the fixed 256-entry palette A and the default 256-entry palette
// (the system palette).
enum : int {
    xp_pal_empty = 0, xp_pal_system = 1, xp_pal_16 = 2, xp_pal_256a = 3, xp_pal_default = 4,
};
xp_id xp_palet_create(int kind);
void xp_palet_destroy(xp_id palet);
// Its colours in order (empty for a freed id).
std::vector<xp_color> xp_palet_get_colors(xp_id palet);
// Adds the colours it does not hold yet, in order, up to 256 entries;
// returns how many it holds then (-1 for a freed id).
int xp_palet_set_colors(xp_id palet, const xp_color* colors, int n);

// --- timers ------------------------------------------------------------------

// A one-shot timer: after `ms` milliseconds (0 and less: at the next pump)
// the window's callback gets a timer event (16) carrying the timer id in y;
// the timer is then gone. xp_no_id for a freed window.
xp_id xp_timer_create(xp_id win, int ms);
// Stops a timer that has not fired; a fired or freed id does nothing.
void xp_timer_destroy(xp_id timer);

// --- caret -------------------------------------------------------------------

// The text caret of a window: a bar of width x height pixels (width 0: the
// system default) with its top left at (x, y), blinking at the desktop's
// cursor flash time. It is drawn over the window on the screen only, never
// into the window's pixels. One caret per window.
void xp_caret_show(xp_id win, int x, int y, int width, int height);
void xp_caret_hide(xp_id win);

// Drawing once for a window and its backing pixmap: what was just drawn
// in r on pmap (inside pmap's clip) stands for the same drawing on win,
// whose surface shows pmap at the same place. win copies that part from
// pmap before its pixels are next used, read or shown (and repaints it at
// the next pump), so the two stay the same pixels.
void xp_win_take_over(xp_id win, xp_id pmap, const xp_rect& r);

// --- test interface ----------------------------------------------------------
// Input enters where Qt's events enter: the event is posted to the
// window's widget and reaches the callback, converted as a real one is, at
// the next pump. Nothing here needs a display.

// A key press with that key code (xp_key_* or a Latin-1 character).
void xp_test_key(xp_id win, int key, bool shift = false, bool control = false);
// Mouse press (6), release (7), move (8) or double click (9) at client
// position (x, y) with button 0 left, 1 right, 2 middle.
void xp_test_mouse(xp_id win, int kind, int x, int y, int button = 0, bool shift = false,
                   bool control = false);
// A menu choice with that item id (event 13).
void xp_test_menu(xp_id win, int32_t id, bool shift = false, bool control = false);
// A control action (event 15) of control `id`.
void xp_test_control(xp_id win, int32_t id, int32_t action = 0);
// A scroll bar action (events 11, 12) as a user's click or drag does it;
// thumb is the position for xp_sc_thumb_track and xp_sc_thumb.
void xp_test_scroll(xp_id win, int which, int part, int32_t thumb = 0);
// Resizes the client area as a user's drag does (the size event follows).
void xp_test_resize(xp_id win, int width, int height);
// Whether a drawable's surface is still blank: allocated, not filled yet,
// all of it one colour until first read or drawn (tests of that path).
bool xp_test_blank(xp_id dw);
// A click on the close box (close event 5).
void xp_test_close(xp_id win);
// The system asks whether the session may end (query) or ends it: the
// application callback gets event 17 at the next pump. Returns at once.
void xp_test_quit_request(bool query);
// Whether the last quit request was allowed (xp_app_allow_quit).
bool xp_test_quit_allowed();
// The caret as the screen would show it: false when there is none or it
// is hidden; else its rectangle.
bool xp_test_caret(xp_id win, xp_rect& r);
// The pixels of r of a drawable, row by row from the top (0 outside it).
std::vector<xp_color> xp_test_pixels(xp_id dw, const xp_rect& r);

// Live toolkit handles and Qt widgets, for tests and soak runs that look
// for leaks.
struct xp_handle_counts {
    size_t drawables = 0;  // windows and pixmaps
    size_t fonts = 0, palettes = 0, timers = 0;
    size_t widgets = 0;    // every QWidget that exists
};
xp_handle_counts xp_test_handle_counts();

// Writes a drawable's pixels (a window's client area) as a PNG file.
bool xp_save_png(xp_id dw, const std::string& path);
