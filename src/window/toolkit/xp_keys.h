// Key-code translation: a keyboard hook that a program switches on (SYS_INFO
// "key codes"). While it is on, presses of the keys in the table reach the
// run-time's windows as character events with the table's codes (the
// second code with shift held) and with the shift and control states as
// pressed; other keys are converted as usual. Plain C++, no Qt.
#pragma once

#include <string>
#include <vector>

#include "window/toolkit/xp.h"

struct xp_key_row {
    const char* key;    // "Tab", "Esc", "Page Up", ..., "F1" .. "F12"
    int code;
    int shift_code;     // the code with shift held
};
// The table, in a fixed order.
const std::vector<xp_key_row>& xp_key_table();

void xp_set_key_translation(bool on);
bool xp_key_translation();

// Tests: a press of the key named as in the table ("F10", "Page Up"),
// posted to the window as a real one arrives. Unknown names do nothing.
void xp_test_named_key(xp_id win, const std::string& key, bool shift = false, bool control = false);
