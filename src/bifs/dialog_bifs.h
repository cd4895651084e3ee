// The dialog bif's pieces that stand on their own: the file dialogs' type
// list, the check of a chosen file's name, the font style words, and the
// print-lines pagination.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "window/print_text.h"
#include "window/toolkit/xp_dialogs.h"

enum : int32_t {
    err_dialog_no_buttons = -11300,   // a dialog that names no buttons
    err_dialog_invalid = -11301,      // an unknown dialog kind, or a malformed request
    err_print_failed = 9002,
};

// The type list for an extension: none gives "All files" alone; otherwise
// "Files" for "*." and the extension (several extensions separated by ";"
// each give a pattern), then "All files", unless the extension begins with
// "*". "*.*" is written "*", which on Linux matches names without a dot
// too. -11301 for an extension no pattern can hold (brackets, a blank, a
// slash or backslash, a control character, an empty part).
std::vector<xp_file_filter> dialog_filters(const std::string& extension);

// Why a program could not open the chosen file `path` (absolute, host
// bytes) by the name it gets back, or "" when it can: `bare` returns the
// name without its directory, `multiple` joins several names with "|".
std::string dialog_unusable_name(const std::string& path, bool bare, bool multiple);

// "Italic", "Bold", "Underline", "Strikeout" joined by blanks, or "Plain";
// and the style bits (xp_fs_*) in words, matched without regard to case.
std::string dialog_style_words(int style);
int dialog_style_of(const std::string& words);

// Prints the lines on `p` (see bif 450): false when a page could not be
// started or finished.
bool print_lines_on(text_printer& p, const std::vector<std::string>& lines);
