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

// --- events ------------------------------------------------------------------

// Event kinds.
enum : int {
    xp_e_create = 0, xp_e_destroy = 1, xp_e_focus = 2, xp_e_size = 3, xp_e_update = 4,
    xp_e_close = 5, xp_e_mouse_down = 6, xp_e_mouse_up = 7, xp_e_mouse_move = 8,
    xp_e_mouse_dbl = 9, xp_e_char = 10, xp_e_vscroll = 11, xp_e_hscroll = 12,
    xp_e_command = 13, xp_e_help = 14, xp_e_control = 15, xp_e_timer = 16, xp_e_quit = 17,
};

struct xp_event {
    int kind = 0;
    int32_t y = 0;          // or key, command or control id
    int32_t x = 0;
    bool shift = false;
    bool control = false;
    int button = 0;         // 0 left, 1 right, 2 middle
    int scroll_part = 0;
    int32_t thumb = 0;
    // Quit request (17): true while the system only asks whether it may go
    // on; false when the session is ending now.
    bool query = false;
};

// Application and window callbacks. Return 0 unless an operation says otherwise.
using xp_event_fn = long (*)(const xp_event& ev);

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

// Rectangles here are left, top, right, bottom; right and bottom are outside.
struct xp_rect {
    int left = 0, top = 0, right = 0, bottom = 0;
};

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
