// Text-edit controls (control type 23): a multi-paragraph editor in a
// window. The program fills and reads it paragraph by paragraph, selects,
// colours, scrolls it and traps chosen keys; the editing itself is the
// toolkit's (xp_textedit.h).
//
// Before the first SHOW a text edit is data only: the text waits as the
// pending text (paragraphs separated by CR LF) and the selection as six
// pending numbers. The first SHOW realises it as a toolkit text edit;
// afterwards most attributes act on the toolkit object.
//
// Keys, clicks and releases of the window reach the text edits first
// (window_hook.text_edit_event): an active text edit gets the keys its
// trap table lets through, and "TXE KEYPRESS" (with three "SELECTION"
// records when the selection is not empty), "TXE MOUSE", "TXE VSCROLL",
// "TXE HSCROLL", "CONTROL SELECT" and "CONTROL DESELECTED" go to the
// queue (events.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "objects/controls.h"
#include "window/toolkit/xp_textedit.h"

// Error codes of text-edit controls.
enum : int32_t {
    err_tx_add_par = -11232,      // "Error adding paragraph."
    err_tx_par_too_large = -11233,// "Paragraph number is too large."
    err_tx_del_par = -11234,      // "Error deleting paragraph."
    err_tx_append = -11235,       // "Error appending paragraph."
    err_tx_active_unshown = -11242,   // "Can't set ACTIVE until object is visible."
    err_tx_set_num_lines = -11243, err_tx_set_num_pars = -11244, err_tx_set_num_chars = -11245,
    err_tx_set_lines_in_par = -11246, err_tx_set_max_width = -11248, err_tx_set_font_metrics = -11249,
    err_tx_traps = -11250,        // "Too many trap chars for TextEdit."
    err_tx_colour = -11251,       // "Color must be >= 0."
    err_tx_get_par = -11252,      // "Paragraph out of range for GET LINE."
    err_tx_get_line = -11253,     // "Line out of range for GET LINE."
};

// Flags of a text edit.
enum : int32_t {
    txf_border = 0x1, txf_active = 0x2, txf_auto = 0x4, txf_readonly = 0x20, txf_wrap = 0x40,
    txf_key_events = 0x80, txf_mouse_events = 0x100, txf_overtype = 0x200,
};

constexpr int trap_slots = 20;

// The text edit's part of the control record.
struct textedit_data : control_type_data {
    int32_t flags = txf_border | txf_auto;
    bool suspended = false;          // by the program or by a trap key
    int32_t vscroll = 0, hscroll = 0;   // linked scroll-bar controls
    int32_t margin = 0;              // wrap width in pixels; 0 or less: none
    int32_t char_limit = 0;
    int32_t trap_key[trap_slots], trap_action[trap_slots];
    int32_t trap_count = 0;          // slots ever used (free slots inside hold -1)
    int32_t fore = -1, back = -2, border = -1;   // colour numbers
    bool fore_set = false, back_set = false, border_set = false;
    std::string font_name = "helvetica";   // up to 9 characters
    int32_t font_size = 10, font_style = 0;
    int32_t font = -1;               // the toolkit font, -1 none
    std::string pending;             // the text before realisation
    uint16_t pending_sel[6] = {0, 0, 0, 0, 0, 0};
    int32_t tx = -1;                 // the toolkit text edit, -1 before realisation

    textedit_data();
    std::unique_ptr<control_type_data> clone() const override;
};

struct textedit_state {
    // While set, scroll notifications queue nothing (the program's own
    // scrolls and the realisation).
    bool scroll_silence = false;
    // The text edit that took the last press, for the drag that follows.
    int32_t pressed = 0;
};
extern textedit_state textedit;

// The string forms: a text split at each CR LF into paragraphs (the empty
// text is no paragraph), and paragraphs joined with CR LF.
std::vector<std::string> textedit_split(const std::string& text);
std::string textedit_join(const std::vector<std::string>& pars);
