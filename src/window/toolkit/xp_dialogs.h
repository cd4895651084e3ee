// Dialogs of the toolkit layer: the run-time's own message and list
// dialogs, the file dialogs and the font dialog. Plain C++, no Qt.
//
// Every dialog runs modally and returns what the user chose. Headless (no
// person to click) a dialog takes its default answer at once and writes a
// line saying so to standard error: the default button for the message
// and list dialogs, Cancel for the file and font dialogs. Tests answer a
// dialog through its answer hook instead: the dialog is built as usual,
// the hook sees what it shows and says what the user does, and the answer
// is read back from the dialog's widgets as after a real run.
//
// File and directory names are the file system's bytes as they are.
//
// A dialog may be opened while another is open (from code that runs while
// the first waits): it opens above it, and each returns its own answer.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "window/toolkit/xp.h"

// --- message and list dialogs ---------------------------------------------------

struct xp_dlg_font {
    std::string family = "System";
    int style = 0;      // xp_fs_* bits
    int size = 10;
};

// The message dialog (buttons, message lines, prompts and edit fields) or
// the list dialog (message lines, one list, buttons). The layout follows
// the rules of docs/dialogs.md from these values.
struct xp_built_dialog {
    bool list = false;
    // The dialog's client rectangle in screen pixels; -1 places that edge
    // automatically (centred over `owner`).
    int left = -1, right = -1, bottom = -1, top = -1;
    xp_rect owner;                      // the current window's client area, screen pixels
    std::string title;
    std::vector<std::string> message;   // lines, word-wrapped to the message width
    std::vector<std::string> buttons;   // the first four are used: ids 1..4
    std::vector<std::string> prompts;   // message dialog: static texts beside the fields
    std::vector<std::string> texts;     // message dialog: one edit field each, ids 5..
    std::vector<std::string> items;     // list dialog: the list, id 99
    bool multiple = false;              // list dialog: several items may be chosen
    std::vector<int> selected;          // list dialog: items selected at opening, 0-based
    int default_button = 1;             // 1..4; the focus and the answer to a time-out
    int timeout_ms = 0;                 // 0: none
    int max_length = 0;                 // > 0: the message width at most this
    int message_justify = 0;            // 0 left, 1 centred, 2 right
    int button_justify = 1;
    bool has_font = false;              // message lines in `font` (else the system font)
    xp_dlg_font font;
    int metric_w = 0;                   // width of "o" in the system font at size 10
};

enum { xp_dlg_list_id = 99, xp_dlg_first_edit_id = 5 };

struct xp_built_answer {
    // 1..4 the button pressed; 0 closed, timed out, or ended by a double
    // click on a list item.
    int button = 0;
    std::vector<std::string> texts;     // each edit field's text, in order
    std::vector<int> chosen;            // list dialog: chosen items, 0-based, in list order
};

xp_built_answer xp_dialog_built(const xp_built_dialog& d);

// What a built dialog shows, read back from its widgets (tests).
enum class xp_ctl { button, text, edit, list };
struct xp_dialog_control {
    int id = 0;                 // buttons 1..4, edit fields 5.., list 99, static texts 0
    xp_ctl type = xp_ctl::text;
    std::string text;           // label, line or field text
    xp_rect rect;               // in the dialog's client pixels
    int align = 0;              // static texts: 0 left, 1 centred, 2 right
    bool is_default = false;    // buttons
    std::vector<std::string> items;  // list
    std::vector<int> selected;       // list, 0-based
    bool multiple = false;           // list
};
struct xp_dialog_view {
    std::string title;
    xp_rect dialog;             // client rectangle, screen pixels
    std::vector<xp_dialog_control> controls;
    int focus = 0;              // id of the control with the focus first
    bool text_selected = false; // the focused field's text is selected
    bool modal = false;
    int timeout_ms = 0;
    std::string font_family;    // of the message lines
    int font_size = 0;
    int metric = 0;             // the layout's w and C (see docs/dialogs.md)
    int caption = 0;
};
// What the user does: edits fields and the list, then presses a button,
// closes the dialog, lets it time out or double-clicks an item.
struct xp_dialog_action {
    enum { press, close, timeout, double_click } how = press;
    int button = 1;                                 // press
    std::vector<std::pair<int, std::string>> edits; // (field id, new text)
    bool set_selection = false;
    std::vector<int> select;                        // the list's new selection, 0-based
    int item = -1;                                  // double_click: the item, 0-based
};
using xp_dialog_answer_fn = std::function<xp_dialog_action(const xp_dialog_view&)>;
// nullptr restores the screen (or the headless default).
void xp_set_dialog_answer_hook(xp_dialog_answer_fn hook);

// --- file dialogs ------------------------------------------------------------------

enum class xp_file_kind { open, save, open_extra };

// One entry of the type list: a name and Linux wildcard patterns ("*.txt").
struct xp_file_filter {
    std::string name;
    std::vector<std::string> patterns;
};

struct xp_file_dialog {
    xp_file_kind kind = xp_file_kind::open;
    std::string title;                  // empty: the dialog's own
    std::vector<xp_file_filter> filters;
    std::string directory;              // host directory it opens in (empty: the current one)
    std::string name;                   // the file name it proposes
    bool multiple = false;              // open: several existing files may be chosen
    // open_extra: four buttons beside the standard ones, labelled here (an
    // empty label leaves its button out); a press of button k ends the dialog
    // with extra k, as a cancel when cancels[k - 1], else as a confirm of
    // the file selected then.
    std::vector<std::string> extra;
    std::vector<bool> cancels;
    // Says why the program could not use a chosen file (its host path), or
    // "" when it can; a refused choice is shown to the user and the dialog
    // stays open. None: every choice is taken.
    std::function<std::string(const std::string& path)> check;
};

struct xp_file_answer {
    int result = 0;                     // 1 confirmed, 0 cancelled or closed
    int extra = 0;                      // open_extra: the extra button pressed (1..4), else 0
    std::vector<std::string> files;     // on confirmation: absolute host paths
};

xp_file_answer xp_dialog_file(const xp_file_dialog& d);

struct xp_file_view {
    xp_file_kind kind = xp_file_kind::open;
    std::string title;
    std::vector<std::string> filters;   // as the type list shows them: "Files (*.txt)"
    std::string directory;
    std::string name;
    bool multiple = false;
    bool confirm_overwrite = false;
    bool read_only_box = false;
    bool must_exist = false;            // the chosen files must exist (open)
    std::vector<std::string> extra;     // the visible extra buttons' labels, in order
    std::string refused;                // why the last choice was refused ("" none)
};
struct xp_file_action {
    enum { accept, cancel, close, extra } how = accept;
    int button = 0;                     // extra: 1..4
    // accept and extra: the names typed or selected, relative to the
    // dialog's directory or absolute.
    std::vector<std::string> names;
};
// The hook is asked again, with `refused` set, after a refused choice.
using xp_file_answer_fn = std::function<xp_file_action(const xp_file_view&)>;
void xp_set_file_answer_hook(xp_file_answer_fn hook);

// --- font dialog ---------------------------------------------------------------------

struct xp_font_answer {
    bool ok = false;
    xp_dlg_font font;                   // the font chosen (on cancel: the one given)
};

// Opens the font dialog preset to `font`.
xp_font_answer xp_dialog_font(const std::string& title, const xp_dlg_font& font);

struct xp_font_view {
    std::string title;
    std::string family;                 // the preset as the dialog holds it
    int style = 0;
    int size = 0;
};
struct xp_font_action {
    bool ok = false;
    bool change = false;                // set the font below in the dialog first
    xp_dlg_font font;
};
using xp_font_answer_fn = std::function<xp_font_action(const xp_font_view&)>;
void xp_set_font_answer_hook(xp_font_answer_fn hook);

// How many dialogs are open now (nested ones count).
int xp_dialogs_open();

// Between runs: the answer hooks and the key translation are forgotten.
void xp_dialogs_reset();
