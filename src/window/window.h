// The window table, the default window and the colours.
//
// Every window the program can draw in is described by a record in the
// table of 100: window 0 is the default window, made by the run-time
// (hidden) before the program is linked; windows 1..99 are made through the
// Object interface. All drawing and text bifs act on the current window.
// Toolkit handles (windows, pixmaps, fonts, palettes, timers) are the
// toolkit's 32-bit ids; -1 (or 0 where said) means none. No host pointer is
// ever kept in VM memory: the records live here, in the run-time.
//
// Positions are client pixels, x across, y down. Rectangles are left, top,
// right, bottom, right and bottom one beyond the last pixel.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "vm/memory.h"
#include "window/toolkit/xp.h"
#include "window/toolkit/xp_print.h"

constexpr int window_table_size = 100;

// The toolkit-window field: a record in use holds the toolkit's handle;
// a window object not shown yet holds 0; a free record holds -1.
constexpr int32_t window_free = -1;
constexpr int32_t window_unshown = 0;

// Mouse states.
enum : int32_t {
    mouse_idle = 0, mouse_held = 1, mouse_left_down = 2, mouse_left_up = 3, mouse_left_down_shift = 4,
};

// Window flags.
enum : int32_t {
    wflag_screen_pixmap = 0x1,     // backing pixmap as large as the screen
    wflag_palette_match = 0x40,    // colours matched to the display's palette
    wflag_no_hide = 0x80,          // close does not hide
    wflag_mouse_move = 0x100,      // mouse moves are reported
    wflag_opaque_plot = 0x200,     // text of bif 119 is opaque
};

// Show states.
enum : int32_t { show_never = 0, show_shown = 1, show_hidden = 2 };

// System cursor ids.
enum : int32_t { cursor_arrow = 32512, cursor_wait = 32514 };

struct pen_record {
    int16_t width = 1;
    int32_t colour = -1;    // colour number
    int32_t style = 0;      // 0 solid, 1 dot, 2 dash
    int32_t pattern = 0;    // 0 solid, 1 hollow
};

struct brush_record {
    int32_t colour = -1;    // colour number
    int32_t pattern = 1;    // 0, 1 hollow, 2 solid, 3..8 hatches
};

struct font_record {
    int32_t font = -1;        // toolkit font
    int32_t char_width = 0;   // width of "W"
    int32_t line_height = 0;  // leading + ascent + descent
    int32_t unset = 0;        // the word bif 473 selector 3 reads: nothing sets it
    int32_t ascent = 0;
    int32_t descent = 0;
    int32_t leading = 0;
    int32_t size = 0;
    int32_t style = 0;
    char family[13] = {};     // up to 12 bytes and the terminator
    // False while the metrics above are still to be measured (the default
    // window's, until window_font first reads them).
    bool measured = true;
};

// One window scroll bar, and the same shape inside a scroll-bar control.
struct scroll_record {
    int32_t single = 1, page = 10, position = 0, start = 0, end = 100, proportion = 1;
    int32_t text_edit = -1;
    int32_t bar_kind = 16;    // 16 vertical, 15 horizontal
};

// Redraw list entries (16 bytes each, in a VM block): entry size 16, entry
// kind, the object's id as an 8-byte number cell.
enum : int32_t { redraw_graphic = 10, redraw_control = 15 };

struct window_record {
    int32_t tk_window = window_free;
    int32_t client_width = 0, client_height = 0;
    int16_t mouse_y = 0, mouse_x = 0;
    int32_t mouse_state = mouse_idle;
    bool caret_on = false;
    int32_t caret_column = 1, caret_row = 1;
    vmaddr redraw_list = 0;         // block of 16-byte entries, or 0
    uint32_t redraw_length = 0;     // bytes in use
    bool replaying = false;
    uint32_t replay_cursor = 0;
    bool full_repaint = false;      // set when a window 1..99 loses the focus
    bool resized = false;           // read and cleared by bif 399
    int32_t update_skip = 0;        // pending update events to ignore
    bool suspended = false;         // scrolling and control replay skipped
    xp_rect rect;                   // window rectangle, screen pixels
    double user_window[4] = {0, 1, 0, 1};   // left, right, bottom, top
    int32_t flags = 0;
    int32_t kind = 0;               // 1 the default window (others: window objects)
    pen_record pen;
    brush_record brush;
    int32_t fore_colour = -1, back_colour = -2;   // colour numbers
    uint32_t back_rgb = 0;          // the colour value of back_colour
    int32_t draw_mode = 0;
    font_record font;
    bool has_font = false;          // the font record exists
    std::string title;
    bool keep_pixmap = false;       // keep a backing pixmap
    int32_t show_state = show_never;
    int16_t cursor = cursor_arrow;
    int32_t pixmap = -1;            // backing pixmap, -1 none
    int32_t palette = -1;           // toolkit palette given to the window, -1 none

    // Window objects (Object interface) keep these here too.
    std::string name;
    bool has_name = false;
    int32_t attr_flags = 0;         // resize box, close box, visible, ... (window objects)
    int32_t window_type = 1;
    scroll_record vscroll, hscroll{1, 10, 0, 0, 100, 1, -1, 15};
    int32_t parent = -1;
    std::vector<int32_t> focus_order;
    // Associated channels: pairs of channel record and channel-area offset.
    std::vector<std::pair<int32_t, int32_t>> channels;

    // Printing (print.h): the print record the window fetched at creation
    // (or a page setup chose). A printer window (type 4) draws on its
    // job: tk_window holds the job's id, and it has no backing pixmap.
    xp_print_settings print;
    bool printer_window = false;
    bool band_given = false;        // NEXT BAND answered 1 since the page started
    bool page_failed = false;       // a page of its job could not be started or ended
};

// Hooks into the layers above window (objects installs them). Each is empty
// until installed; the window code then does without.
struct window_hooks {
    // Hands a toolkit event to the event queue (source: which scroll bar or
    // text edit the event concerns, else 0). May raise 5000.
    void (*queue_event)(int32_t tk_window, int32_t window, const xp_event& ev, int32_t source);
    // Redraws an object of the redraw list: kind 10 graphic object, 15
    // control. The owner skips ids above its highest and freed objects.
    void (*redraw_object)(int32_t window, int32_t kind, int32_t id);
    // A control event (kind 15) for a window: the control handling.
    void (*control_event)(int32_t window, const xp_event& ev);
    // Frees window 1..99 as window method 6 does (closing at the end).
    void (*free_window)(int32_t window);
    // A window record is being emptied (destroy): menus, print record.
    void (*window_destroyed)(int32_t window);
    // A fill over the whole client area (bif 51): every graphic object of
    // the window is marked not shown.
    void (*graphics_not_shown)(int32_t window);
    // Text edits: a key (10) or a mouse event (6..9) of window n, offered
    // before the window's own handling; true when a text edit took it
    // (nothing more is done with it then).
    bool (*text_edit_event)(int32_t window, const xp_event& ev);
};
extern window_hooks window_hook;

// The timers the window callback knows by handle (-1 none): each stops
// only itself when it fires.
struct window_timers {
    int32_t input_timeout = -1;     // key waits with a time-out (text)
    bool timeout_expired = false;   // set when the input time-out fired
    int32_t pause = -1;             // the PAUSE wait (text)
    int32_t event_wait = -1;        // bif 442's wait
    bool event_wait_fired = false;
    int32_t other[2] = {-1, -1};    // dialogs and the like
};

struct window_state {
    window_record win[window_table_size];
    int32_t current = 0;            // the current window number
    int32_t saved = 0;              // window to return to after a handler
    int32_t highest = 0;            // highest window number in use
    bool default_not_shown = false; // the default window waits for its first output
    bool closing = false;           // the end-of-run closing runs
    bool created = false;           // the default window exists
    bool event_mode = false;        // event-handling mode (events.h)
    // Set around a text edit's realisation and resumes: window updates then
    // only go to the text edit.
    bool text_edit_busy = false;

    // Colours.
    int32_t max_colour = 255;       // M
    std::vector<uint32_t> colours;  // the colour table: max(16, M + 1) entries
    uint32_t standard[16] = {};     // after matching to the display
    uint32_t named[10] = {};        // entries 1..9 BLACK .. BROWN; 0 white
    int32_t palette = -1;           // palette built from the colour table

    // Control metrics: 9w, 2w and w, w the width of "o" in "system" 10.
    int32_t control_w9 = 0, control_w2 = 0, control_w1 = 0;

    window_timers timers;

    // Quit state: 2 waiting for the program's answer, 1 allowed, 0 refused.
    int32_t quit_state = 1;
    // Saved values of the pump-enabled switch (1000 at most).
    std::vector<uint8_t> pump_stack;
    int32_t quit_depth = 0;         // nested shutdown query loops running

    int32_t stop_key_setting = 0;   // kept by bif 437 "CHECK STOP KEY"; nothing reads it
};
extern window_state windows;

// Empties the table (no toolkit call: tests and runtime_reset; the toolkit
// is reset on its own).
void window_reset();

// The record of window n, or nullptr when n is outside 0..99.
window_record* window_at(int32_t n);
// The record of window n when it is in use (not free), else nullptr.
window_record* window_in_use(int32_t n);
inline window_record& current_window() { return windows.win[windows.current]; }
// The window's text font record with its metrics measured. The default
// window's are measured on first use, with the control metrics: the first
// measurement starts the font system (reading its configuration), some
// milliseconds that a program writing no text would pay at start-up.
font_record& window_font(window_record& w);
// The control metric w (width of "o" in "system" 10), measured on first use.
int32_t window_control_width();

// Creates the hidden default window (at the application's create event,
// before linking). Ends the run through fatal_stop when the toolkit refuses.
void window_create_default();
// Shows the default window on first use: if the current window is 0 and it
// has not been shown since it was made or hidden by a close. Every output
// bif calls this first, after reading all of its operands: showing the
// window pumps, and a callback may start a handler at the next instruction.
void window_check_default();
inline void window_first_use() {
    if (windows.default_not_shown && windows.current == 0) window_check_default();
}

// The refresh step after drawing: with `copy`, the client area is copied
// from the backing pixmap to the window; then the redraw list is replayed.
void window_refresh(int32_t window, bool copy = false);
// Appends an entry to a window's redraw list (objects, when an object is
// first shown). Raises 5000 when memory runs out.
void window_redraw_append(int32_t window, int32_t kind, int32_t id);

// Closes every window at the end of the run: windows highest .. 1 as by
// window method 6, then window 0 and its toolkit window. Writes the
// screenshots YB_SCREENSHOT asks for first.
void window_close_all();
// YB_SCREENSHOT=FILE.png: the default window's backing image to FILE.png,
// every other open window's to FILE-N.png. Returns the files written.
std::vector<std::string> window_write_screenshots(const std::string& file);

// Colour value (24 bits, red highest) of colour number n: n >= 0 indexes
// the colour table, -1 .. -9 the named colours. Numbers outside both are
// not checked by the bifs; they give black here.
uint32_t colour_value(int32_t n);
// Builds M and the colour table from the display class the toolkit reports
// (bits per pixel); with match_display, the standard and named colours are
// first replaced by the nearest the display shows.
void colours_build(int display_bits, bool match_display);

// The window whose toolkit window has this handle, or -1.
int32_t window_of_tk(int32_t tk_window);

// The window event callback every run-time window gets (data = the window
// number).
long window_event(int32_t window, const xp_event& ev);

// Waits, pumping, until `done` says so or `ms` milliseconds have passed
// (a toolkit timer on the current window, bif 442's wait timer).
void window_wait(int64_t ms, bool (*done)());

// The system asks to quit (application event 17), and the program's answer
// (window methods 14 and 15).
void window_quit_request(const xp_event& ev);
void window_answer_quit(bool allow);

// The pump-enabled stack.
void pump_enabled_push();
void pump_enabled_pop();

// A quit message: ends the process with its exit code, from wherever the
// pump ran (window_install, window/install.h, gives it to the toolkit).
[[noreturn]] void window_quit_message(int exit_code);
