// Controls: objects of kind 2 (push buttons, radio buttons, check boxes,
// scroll bars, edit fields, static text, list boxes, list buttons, list
// edits, group boxes; text-edit controls plug in through textedit_ops).
//
// A control is an object-table entry (objects.h) whose record is a
// control_record. SET stores values in the record until the first SHOW
// makes the native control from them (xp_controls.h); afterwards SET
// changes the native control too. What the user does to a native control
// comes back through the window callback as a control event and becomes
// event records (events.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "objects/objects.h"
#include "window/window.h"

// Control types (attribute "control type").
enum : int32_t {
    ctl_push_button = 12, ctl_radio = 13, ctl_check = 14, ctl_hscroll = 15, ctl_vscroll = 16,
    ctl_edit = 17, ctl_static = 18, ctl_list_box = 19, ctl_list_button = 20, ctl_list_edit = 21,
    ctl_group_box = 22, ctl_text_edit = 23,
};

constexpr int32_t err_ctl_exit_chars = -11241;   // "Too many EXIT CHARS for Edit Field."
constexpr int exit_char_slots = 10;
constexpr size_t control_text_limit = 1024;      // text read back from a native field

// What a kind of control keeps beyond the shared fields (the text edit's
// own record); cloned for COPY.
struct control_type_data {
    virtual ~control_type_data() = default;
    virtual std::unique_ptr<control_type_data> clone() const = 0;
};

struct control_record : object_record {
    // sub_type (object_record) is the control type: -1, or 12..23.
    int32_t tk_window = -1;         // the owning window's toolkit window, from the first SHOW
    int32_t control_id = 0;         // the object id, also the toolkit's control id number
    int32_t tk_control = -1;        // the native control, -1 before the first SHOW
    int32_t placed[4] = {0, 0, 0, 0};   // left, top, right, bottom last given to the toolkit

    // Buttons and boxes, edit fields, static text, list edits.
    std::string text;
    int32_t justify = 0;            // 0 left, 1 centred, 2 right
    int32_t state = 0;              // 1 on, 0 off, -1 (a negative value set)
    int32_t is_default = 0;
    int32_t button_group = 0;       // radio buttons' button group, 0 none
    // Scroll bars.
    scroll_record scroll;
    // Edit fields and list edits.
    std::string format;
    int32_t exit_chars[exit_char_slots] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    int32_t exit_count = 0;         // slots ever used (free slots inside hold -1)
    // Lists.
    int32_t select_mode = 0;        // 0 single, 1 multiple, 2 extended
    std::vector<std::string> items;
    int32_t selected = -1;          // the selected item, -1 none
    // Group boxes.
    std::string title;
    // Control type 23: the text edit's own record.
    std::unique_ptr<control_type_data> extra;

    control_record() = default;
    control_record(const control_record& o);
    std::unique_ptr<object_record> clone() const override { return std::make_unique<control_record>(*this); }
};

// The control record of an object entry (nullptr for anything else).
control_record* control_of(object_entry& e);
const control_record* control_of(const object_entry& e);

// What a control type adds beyond the shared handling: the text edit fills
// textedit_ops in textedit_install() (textedit.cpp). Empty entries mean
// the type does without; an attribute it does not take raises -11223.
struct control_type_ops {
    // SET "control type" chose this type: its defaults.
    void (*typed)(object_entry& e, control_record& c) = nullptr;
    // SET and GET of attribute a (12 control type and 13 cid are shared,
    // as are the core attributes 1..11 but 3 sensitive); false: not taken.
    bool (*set_attr)(object_entry& e, control_record& c, int32_t a, attr_input& in) = nullptr;
    bool (*get_attr)(const object_entry& e, control_record& c, int32_t a, attr_output& out) = nullptr;
    // SET "sensitive" on a realised control.
    void (*sensitive)(object_entry& e, control_record& c, bool on) = nullptr;
    // The first SHOW: makes the native control in the window (c.tk_window
    // is set) and stores its handle in c.tk_control.
    void (*realise)(object_entry& e, control_record& c, window_record& w) = nullptr;
    // SELECT on a shown control.
    void (*select)(object_entry& e, control_record& c) = nullptr;
    // Methods 20..26.
    void (*method)(const object_call& call, object_entry& e, control_record& c) = nullptr;
    // A control event of this control (c is realised).
    void (*event)(object_entry& e, control_record& c, const xp_event& ev) = nullptr;
    // Another control of window `window` had an event (the active text edit
    // gives up being active unless `control` is one of its own bars).
    void (*other_event)(int32_t window, int32_t control) = nullptr;
    // SHOW again (true) and ERASE (false) of a realised control.
    void (*visible)(object_entry& e, control_record& c, bool on) = nullptr;
    // The placed rectangle changed (SET rectangle, relative placement).
    void (*moved)(object_entry& e, control_record& c, const xp_rect& r) = nullptr;
    // FREE: destroys the native control and releases the type's own data.
    void (*freeing)(object_entry& e, control_record& c) = nullptr;
    // A scroll-bar control's position moved (the user's action, or SET
    // "position" on a shown bar): the text edits it is linked to follow.
    void (*bar_moved)(const object_entry& bar, const control_record& c) = nullptr;
};
// A bar linked to a text edit follows it: range 0..end, thumb size
// proportion (1 at least), position; applied to the native bar when there
// is one. No event.
void control_scroll_follow(control_record& c, int32_t end, int32_t proportion, int32_t position);
extern control_type_ops textedit_ops;
void textedit_install();
void textedit_reset();

// The window's list of controls is its focus order (window_record).
struct control_state {
    int32_t current_edit = 0;                   // the current edit field's id, 0 none
};
extern control_state controls;

void controls_reset();
// Fills control_ops and the window hooks for control events.
void controls_install();

// The native control follows the record's placement: relative placement
// recomputed against the window's client size (the redraw list replay).
void control_place(object_entry& e);
// Radio buttons in a button group: `on` becomes the checked one natively,
// every other member's state 0 (groups.cpp calls this too).
void control_check_in_group(object_entry& on);
