// Inside the toolkit layer only: the table behind the control ids of
// xp_controls.h. A unit that makes a control kind of its own (the text
// edit) puts its widget here with control_register, and the shared
// operations (move, show, enable, focus, destroy) then work on it too.
#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>
#include <unordered_map>

#include "window/toolkit/xp_controls.h"

class QKeyEvent;

namespace xp_detail {

struct control_rec {
    xp_id id = xp_no_id;
    xp_id win = xp_no_id;         // the window whose client area holds it
    int type = 0;
    int32_t cid = 0;
    QPointer<QWidget> widget;
    bool dying = false;           // destroyed: no events any more
    std::vector<int32_t> exit_keys;
    // The key that is ending the editing now (for the focus-out), or -1.
    int32_t leaving_key = -1;
};

struct control_table {
    std::unordered_map<xp_id, std::unique_ptr<control_rec>> controls;
};
extern control_table ctl;

// The record of a live control (its window alive, its widget there), or nullptr.
control_rec* find_control(xp_id id);
// The widget controls of window `win` are children of (its client area),
// or nullptr (windows.cpp).
QWidget* control_parent(xp_id win);
// Enters a widget made as a child of control_parent(win) into the table,
// placed at r; returns its id (`id` when given, else a new one).
xp_id control_register(xp_id win, int type, int32_t cid, QWidget* w, const xp_rect& r, xp_id id = xp_no_id);
// Hands a control event (kind xp_e_control, y = cid) to the window's
// callback through the delivery point (deliver_window_event, tables.h).
void control_deliver(const control_rec& c, xp_event ev);
// The toolkit's key code of a Qt key press (0: none a program can take).
int key_code_of(const QKeyEvent* e);
// The font controls use: the system font at size 10, as the control
// metrics are measured.
QFont control_font();

// Parts of xp_reset kept by the units that own the state.
void controls_reset();

}  // namespace xp_detail
