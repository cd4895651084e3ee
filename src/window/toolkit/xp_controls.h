// Native controls: Qt widgets placed in a window's client area.
//
// A control is a child widget of the window's client area, in the
// desktop's style, named by an id from the toolkit's one id space (never
// reused in a run). Its rectangle is in client pixels. What a user does to
// it reaches the window's callback as a control event (xp_e_control) with
// the control's own id number (`cid`, the run-time's object id) in y and
// the action in control_action; scroll bars add scroll_part and thumb as
// window bars do, and a field left by a key carries that key in x (-1 when
// the focus went another way).
//
// The toolkit never changes what the run-time owns: a click on a check box
// or a radio button does not toggle it (the program sets states), a radio
// button is never exclusive by itself (xp_ctl_check_radio is).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "window/toolkit/xp.h"

// Control types, numbered as the Object interface numbers them.
enum : int {
    xp_ctl_push_button = 12, xp_ctl_radio = 13, xp_ctl_check = 14, xp_ctl_hscroll = 15,
    xp_ctl_vscroll = 16, xp_ctl_edit = 17, xp_ctl_static = 18, xp_ctl_list_box = 19,
    xp_ctl_list_button = 20, xp_ctl_list_edit = 21, xp_ctl_group_box = 22, xp_ctl_text_edit = 23,
};

// Actions of control events.
enum : int {
    xp_ca_click = 1,        // a button or box was pressed and released
    xp_ca_focus_in = 2,     // an edit field (or a list edit's edit part) got the focus
    xp_ca_focus_out = 3,    // ... lost it; x: the key that moved it out, or -1
    xp_ca_scroll = 4,       // a scroll bar: scroll_part (xp_sc_*) and thumb (the position)
    xp_ca_list_single = 5,  // a list item was chosen (click, or keys that move the choice)
    xp_ca_list_double = 6,  // a list box item was double-clicked
    xp_ca_list_action = 7,  // a list edit's list was used
};

// Justification and list selection modes.
enum : int { xp_just_left = 0, xp_just_centre = 1, xp_just_right = 2 };
enum : int { xp_sel_single = 0, xp_sel_multiple = 1, xp_sel_extended = 2 };

struct xp_ctl_desc {
    int type = xp_ctl_push_button;
    xp_rect rect;               // client pixels of the window
    int32_t cid = 0;            // reported in the events' y
    std::string title;          // buttons, boxes, edit fields, static text, group boxes
    bool disabled = false;
    int justify = xp_just_left;
    bool default_button = false;
    int select_mode = xp_sel_single;
    bool hidden = false;        // made invisible (shown later with xp_ctl_set_visible)
};

// Makes a control of types 12..22 in window `win`'s client area. Returns
// its id, or xp_no_id for a freed window or another type.
xp_id xp_ctl_create(xp_id win, const xp_ctl_desc& desc);
// Destroys it (no event follows, not even a focus-out). A freed id does nothing.
void xp_ctl_destroy(xp_id ctl);
bool xp_ctl_valid(xp_id ctl);

void xp_ctl_move(xp_id ctl, const xp_rect& r);
xp_rect xp_ctl_get_rect(xp_id ctl);
void xp_ctl_set_visible(xp_id ctl, bool visible);
bool xp_ctl_is_visible(xp_id ctl);
void xp_ctl_set_enabled(xp_id ctl, bool enabled);
bool xp_ctl_is_enabled(xp_id ctl);
// Gives it the keyboard focus (the window is activated first); an edit
// field's caret goes to the end of its text.
void xp_ctl_set_focus(xp_id ctl);
// The control that has the keyboard focus, or xp_no_id.
xp_id xp_ctl_get_focus();

// Title: a button's or box's text, an edit field's or a list edit's text,
// static text, a group box's title.
void xp_ctl_set_title(xp_id ctl, const std::string& title);
std::string xp_ctl_get_title(xp_id ctl);

// Check boxes and radio buttons.
void xp_ctl_set_checked(xp_id ctl, bool checked);
bool xp_ctl_is_checked(xp_id ctl);
// Checks `which` and clears every other control of `group` (radio buttons).
void xp_ctl_check_radio(const std::vector<xp_id>& group, xp_id which);

// Scroll bars: range min..max with a thumb of `proportion` positions,
// clamped as window bars are (xp_win_set_scroll_range); a line moves by
// `single` (at least 1), a page by `page` (not at all for 0 or less).
void xp_ctl_set_scroll(xp_id ctl, int32_t min, int32_t max, int32_t proportion, int32_t single, int32_t page);
void xp_ctl_set_scroll_pos(xp_id ctl, int32_t pos);
int32_t xp_ctl_get_scroll_pos(xp_id ctl);

// Edit fields: the selected characters [start, end), and the keys besides
// Tab, Enter and Escape that end editing (the focus goes back to the window).
void xp_ctl_set_text_selection(xp_id ctl, int start, int end);
void xp_ctl_set_exit_keys(xp_id ctl, const std::vector<int32_t>& keys);

// Lists (list boxes, list buttons, list edits): the items replace the old
// ones in one step, however many there are.
void xp_ctl_list_set(xp_id ctl, const std::vector<std::string>& items);
std::vector<std::string> xp_ctl_list_items(xp_id ctl);
// Selects (or, list boxes only, deselects) item n (0-based); out of range does nothing.
void xp_ctl_list_select(xp_id ctl, int n, bool select = true);
// The selected items in order (a list button or list edit: at most one).
std::vector<int> xp_ctl_list_selected(xp_id ctl);

// Paints the window's visible controls over `onto` (a pixmap of the
// window's client size): screenshots show the form as the screen does.
void xp_ctl_paint_over(xp_id win, xp_id onto);

// --- test interface ----------------------------------------------------------
// Posted to the control's widget as Qt input; delivered at the next pump.

// A left click in the middle of the control (a list item: xp_test_ctl_list).
void xp_test_ctl_click(xp_id ctl);
// A key press to the control (it takes the focus first).
void xp_test_ctl_key(xp_id ctl, int key, bool shift = false, bool control = false);
// Text typed into the control, one key per character.
void xp_test_ctl_type(xp_id ctl, const std::string& text);
// A scroll bar action as a user's click or drag does it (thumb for the
// xp_sc_thumb_track and xp_sc_thumb parts).
void xp_test_ctl_scroll(xp_id ctl, int part, int32_t thumb = 0);
// A click (or double click) on item n of a list box, or the choice of
// item n in a list button's or list edit's drop-down list.
void xp_test_ctl_list(xp_id ctl, int n, bool double_click = false);
// Moves the focus to the window's client area (as a click there would).
void xp_test_ctl_focus_window(xp_id win);
