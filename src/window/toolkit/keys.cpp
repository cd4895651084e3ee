// The key-code translation table and its hook into the windows' key presses.
#include <QCoreApplication>
#include <QKeyEvent>
#include <QWidget>

#include "window/toolkit/keys.h"
#include "window/toolkit/qt_app.h"
#include "window/toolkit/tables.h"
#include "window/toolkit/xp_keys.h"

using namespace xp_detail;

namespace {

struct key_entry {
    Qt::Key qt;
    xp_key_row row;
};

// Shift-Tab arrives from Qt as its own key, Backtab.
const key_entry entries[] = {
    {Qt::Key_Tab, {"Tab", 9, 15}},         {Qt::Key_Escape, {"Esc", 27, 27}},
    {Qt::Key_PageUp, {"Page Up", 73, 73}}, {Qt::Key_PageDown, {"Page Down", 81, 81}},
    {Qt::Key_End, {"End", 79, 79}},        {Qt::Key_Home, {"Home", 71, 71}},
    {Qt::Key_Left, {"Left", 75, 75}},      {Qt::Key_Up, {"Up", 72, 72}},
    {Qt::Key_Right, {"Right", 77, 77}},    {Qt::Key_Down, {"Down", 80, 80}},
    {Qt::Key_Insert, {"Insert", 82, 82}},  {Qt::Key_Delete, {"Delete", 83, 83}},
    {Qt::Key_Help, {"Help", 59, 84}},      {Qt::Key_F1, {"F1", 59, 84}},
    {Qt::Key_F2, {"F2", 60, 85}},          {Qt::Key_F3, {"F3", 61, 86}},
    {Qt::Key_F4, {"F4", 62, 87}},          {Qt::Key_F5, {"F5", 63, 88}},
    {Qt::Key_F6, {"F6", 64, 89}},          {Qt::Key_F7, {"F7", 65, 90}},
    {Qt::Key_F8, {"F8", 66, 91}},          {Qt::Key_F9, {"F9", 67, 92}},
    {Qt::Key_F10, {"F10", 68, 93}},        {Qt::Key_F11, {"F11", 133, 135}},
    {Qt::Key_F12, {"F12", 134, 136}},
};

struct key_state {
    bool on = false;
};
key_state keys;

}  // namespace

const std::vector<xp_key_row>& xp_key_table() {
    static const std::vector<xp_key_row> rows = [] {
        std::vector<xp_key_row> r;
        for (const key_entry& e : entries) r.push_back(e.row);
        return r;
    }();
    return rows;
}

void xp_set_key_translation(bool on) { keys.on = on; }
bool xp_key_translation() { return keys.on; }

int xp_detail::translated_key(const QKeyEvent* e) {
    if (!keys.on) return -1;
    const bool shift = e->modifiers() & Qt::ShiftModifier;
    const int k = e->key() == Qt::Key_Backtab ? Qt::Key_Tab : e->key();
    for (const key_entry& en : entries)
        if (en.qt == k) return shift || e->key() == Qt::Key_Backtab ? en.row.shift_code : en.row.code;
    return -1;
}

void xp_test_named_key(xp_id win, const std::string& key, bool shift, bool control) {
    QWidget* to = key_target(win);
    if (!to) return;
    ensure_app();
    for (const key_entry& en : entries)
        if (key == en.row.key) {
            Qt::KeyboardModifiers m;
            if (shift) m |= Qt::ShiftModifier;
            if (control) m |= Qt::ControlModifier;
            // Qt reports shift-Tab as Backtab, as a keyboard does.
            const int qk = en.qt == Qt::Key_Tab && shift ? int(Qt::Key_Backtab) : int(en.qt);
            QCoreApplication::postEvent(to,
                                        new QKeyEvent(QEvent::KeyPress, qk, m));
            return;
        }
}
