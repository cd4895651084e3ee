// Menu bars: the Qt-free face of a window's menu bar (QMenuBar, QMenu).
//
// The run-time hands over a whole tree at once; choosing an item gives the
// window's callback a command event (13) with the item's tag in y, and
// shift and control as they were held. Items with children open a submenu;
// a bar title with no children is an item of its own. An ampersand in a
// text marks the letter that opens the menu with Alt (or chooses the item
// while its menu is open).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "window/toolkit/xp.h"

struct xp_menu_item {
    int32_t tag = 0;            // the command event's y
    std::string text;           // Latin-1
    int mkey = 0;               // shortcut: a character with Control, or xp_key_f2 .. xp_key_f12; 0 none
    bool enabled = true;
    bool checked = false;       // shows a check mark (choosing the item does not change it)
    bool separator = false;     // a line; text, tag and children unused
    std::vector<xp_menu_item> children;
};

// Replaces the window's menu bar by these titles; an empty list leaves no
// bar (the client area takes its room, and a size event follows). False
// for a freed id or a window without room for a bar (kind 7).
bool xp_menu_bar_set(xp_id win, const std::vector<xp_menu_item>& titles);
// Changes the text, enabled state and check mark of the item (or title)
// tagged item.tag in the window's bar. False when no item has that tag.
bool xp_menu_item_update(xp_id win, const xp_menu_item& item);

// --- test interface ----------------------------------------------------------

struct xp_menu_view {
    std::string text;
    std::string shortcut;       // as the menu shows it, e.g. "Ctrl+S"
    bool enabled = false;
    bool checked = false;
    bool submenu = false;
    int children = 0;           // items of its submenu (separators included)
};
// What the bar shows for the item tagged `tag`; false when there is none.
bool xp_test_menu_view(xp_id win, int32_t tag, xp_menu_view& out);
// The number of titles on the window's bar (0: no bar shown).
int xp_test_menu_titles(xp_id win);
// Chooses the item as a click on it does: the command event arrives at the
// next pump, unless the item is disabled. False when there is no such item.
bool xp_test_menu_choose(xp_id win, int32_t tag);
