// The event queue: what happens in the run-time's windows, waiting for the
// program to take it with the event bif (442) or the key reads.
//
// One doubly linked list of records in arrival order, head oldest, tail
// newest. Every record is its own block in VM memory (block_alloc), so a
// flood of events costs the program's memory, not the run-time's, and a
// failed allocation raises 5000 like any other. There is no cap: nothing is
// dropped on arrival.
//
// Record layout (offsets in bytes; 76 bytes in all):
//    0  toolkit window handle       4  window id      8  event code
//   12  source (scroll bar -1/-2, control or text-edit id, else 0)
//   16  key (16-bit; "CONTROL DESELECTED": the key that left the field, or -1)
//   20  detail: the toolkit event, eleven 32-bit words (44 bytes):
//       kind, y, x, shift, control, button, scroll part, thumb, focus
//       gained, 0, 0
//   64  selection flag ("TXE KEYPRESS": the selection was not empty)
//   68  next record (0 = none)     72  previous record (0 = none)
//
// What the detail carries for the codes that have no toolkit event of
// their own (controls and text edits queue them with event_queue_append):
//   9, 11, 23, 24   y = control id
//   12 ... 21       thumb = the position recorded for the bar; scroll part
//                   6 (thumb released) names "END VSCROLL"/"END HSCROLL"
//   35, 36          thumb = the new position
//   37              x, y = the mouse position
//   38              y = key code, shift, control
//   40              x = selection start, y = selection end
//   22              y = menu item id
#pragma once

#include <cstdint>

#include "vm/memory.h"
#include "window/toolkit/xp.h"

// Event codes as the program sees them.
enum : int32_t {
    ev_keypress = 1, ev_single = 2, ev_double = 3, ev_extend = 4, ev_size = 5,
    ev_refresh = 6, ev_select = 7, ev_hide = 8, ev_control_select = 9,
    ev_control_deselected = 11, ev_up = 12, ev_down = 13, ev_left = 14, ev_right = 15,
    ev_pageup = 16, ev_pagedown = 17, ev_pageleft = 18, ev_pageright = 19,
    ev_vscroll = 20, ev_hscroll = 21, ev_menu = 22, ev_control_single = 23,
    ev_control_double = 24, ev_quit = 25, ev_txe_vscroll = 35, ev_txe_hscroll = 36,
    ev_txe_mouse = 37, ev_txe_keypress = 38, ev_selection = 40, ev_mouse_move = 41,
    ev_mouse_up = 42,
};

// Toolkit event kinds the window callback hands over for its window scroll
// bars: 21 line up, 23 line down, 25 page up, 27 page down, 29 thumb; plus 1
// for the horizontal bar.
enum : int {
    xp_e_scroll_first = 21, xp_e_scroll_last = 30,
};

struct event_queue_state {
    vmaddr head = 0;            // oldest record
    vmaddr tail = 0;            // newest record
    int32_t pending_keys = 0;   // "KEYPRESS" and "TXE KEYPRESS" records queued
    int64_t length = 0;         // records queued (for the docs' measurements and tests)
};
extern event_queue_state event_queue;

// Empty queue and counters; records are not freed (the VM memory they live
// in is reset with them). Tests and runtime_reset.
void event_queue_reset();

// Event-handling mode: off at start-up; bif 442 with wait -1 switches it.
// The flag itself lives with the window state (the window callback reads
// it); these are the queue's names for it.
bool event_mode();
void event_mode_set(bool on);

// Queues a toolkit event as the window callback hands it over: works out
// the code from its kind (scroll kinds 21 ... 30 included) and appends a
// record. Raises 5000 when memory runs out.
void event_queue_toolkit_event(int32_t tk_window, int32_t window, const xp_event& ev,
                               int32_t source);
// Appends a record with the code given (controls, text edits, tests).
// Keys ("KEYPRESS", "TXE KEYPRESS") count as pending keys. Returns the record.
vmaddr event_queue_append(int32_t tk_window, int32_t window, int32_t code, int32_t source,
                          int16_t key, const xp_event& detail, bool selection = false);

// The oldest "KEYPRESS" or "TXE KEYPRESS" anywhere in the queue: removed,
// the pending-key count decremented, its key code returned (without
// modifiers). Stops the run with an internal error when the count and the
// queue disagree (see the Failure lines of events.cpp).
int32_t event_take_oldest_key();
// Number of key records in the queue.
inline int32_t event_pending_keys() { return event_queue.pending_keys; }

// Removes every record, pending keys 0. Once when the program starts.
void event_queue_flush();

// Installs the queue's hook into the window callback.
void events_install();

// Bif 442's outputs, as the bif hands them to the program.
struct event_delivery {
    bool touched = false;   // false: the outputs are left alone
    const char* name = "";  // the event type ("" for empty outputs)
    int32_t window = 0, x1 = 0, x2 = 0;
};
// Bif 442's work on its wait operand (the bif reads and writes operands).
event_delivery event_bif(int32_t wait);

// The name the program gets for a record's code and detail ("" when the
// code has no entry).
const char* event_name(int32_t code, const xp_event& detail);
