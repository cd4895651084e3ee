// Printing: the toolkit's printers, print settings and print jobs, Qt-free.
//
// A printer is the system's default CUPS printer, a CUPS printer chosen in
// the print setup dialog, or a PDF file: YB_PRINT_PDF=FILE.pdf forces that
// file, and with no CUPS default printer every job becomes a PDF file in
// the current directory named after the document. A PDF is written to a
// temporary file beside it and renamed only when the document is complete,
// so a job that fails leaves no file claiming to be whole.
//
// A print job is a drawable (its id is one of the toolkit's ids): every
// xp_dwin_* drawing operation draws on its current page, a white surface of
// the printable area at xp_print_dpi pixels per inch. Fonts mapped to a job
// (xp_font_map) are sized for that resolution, so a 10-point font is 10
// points on paper.
#pragma once

#include <string>
#include <vector>

#include "window/toolkit/xp.h"

// What a window's print record holds: the printer and its page setup.
struct xp_print_settings {
    bool present = false;      // names a printer; false: there is none
    bool valid = false;        // a page setup (confirmed or cancelled) chose them
    bool to_pdf = false;       // the printer is a PDF file
    std::string printer;       // the CUPS queue (empty for a PDF file)
    std::string pdf_file;      // the PDF file; empty: one per job, named after the document
    int scale = 100;           // percent the PRINT of a window applies (0 counts as 100)
    bool landscape = false;
    std::string page_size;     // the page size's key ("A4", "Letter"); empty: the printer's own
    // The system's default printer, not asked yet (xp_print_default_later):
    // printer, to_pdf and pdf_file are filled in when the settings are used.
    bool deferred = false;
    bool operator==(const xp_print_settings&) const = default;
};

// Pixels per inch of every job's pages.
constexpr int xp_print_dpi = 300;
// Documents open at once: each holds a page of some 33 MB (A4 at 300
// pixels per inch), so a program that opens printer windows in a loop is
// refused before it exhausts memory.
constexpr int xp_print_max_jobs = 4;

// The default printer's settings, taken without a dialog: YB_PRINT_PDF is
// read each time, the CUPS default once per run (xp_reset forgets it).
// False when there is no printer at all.
bool xp_print_default_settings(xp_print_settings& s);

// The same, except that the system's default CUPS printer is asked only
// when the settings are first used (available, start, setup dialog): what
// every window takes when it is made, since asking loads libcups and talks
// to the scheduler, which no program that never prints should pay for.
void xp_print_default_later(xp_print_settings& s);

// The print setup dialog, showing s: the printer, the page size and the
// orientation chosen replace them and they become valid. Returns whether
// it was confirmed. Headless (or with no person to answer) it takes the
// default printer's settings, says so on standard error, and counts as
// cancelled.
bool xp_print_setup_dialog(xp_print_settings& s);
// Tests: the dialog is not shown; the hook edits the settings and says
// whether it was confirmed. nullptr restores the dialog.
using xp_print_dialog_fn = bool (*)(xp_print_settings& s);
void xp_set_print_dialog_hook(xp_print_dialog_fn hook);

// Whether the printer the settings name can be opened now: a CUPS queue
// that exists, or a PDF file (its folder is checked when the job starts).
bool xp_print_available(const xp_print_settings& s);

// Starts a document named `doc_name` on the settings' printer and shows
// the abort dialog (not headless). The first page is not started yet.
// xp_no_id when the document cannot be started (the printer is gone, the
// PDF file's folder cannot be written, no memory for a page, as many
// documents open as xp_print_max_jobs).
xp_id xp_print_start(const xp_print_settings& s, const std::string& doc_name);
// True while `job` names a job that has not been ended.
bool xp_print_is_job(xp_id job);
// The printable area in page pixels: (0, 0, width, height); empty for a
// freed id.
xp_rect xp_print_page_rect(xp_id job);
// Starts a page (white, the drawing tools kept) / ends it (the page goes to
// the printer). False when the job can no longer go on: the printer went
// away, the abort dialog was answered, a page is (not) open.
bool xp_print_start_page(xp_id job);
bool xp_print_end_page(xp_id job);
// Ends the document (an open page is ended first) and releases the job:
// true when the whole document reached the printer or its PDF file is in
// place. False otherwise, and then nothing of it is left behind.
bool xp_print_end(xp_id job);
// Abandons the job: nothing is printed, no file is left.
void xp_print_abort(xp_id job);

// The picture of a window's client area as it is shown: the pixels of
// `from` (its backing pixmap, or the window itself) with the window's
// visible controls painted over them, in a new pixmap the caller destroys;
// xp_no_id when either id is not live.
xp_id xp_print_window_picture(xp_id win, xp_id from);

// The font families that can be named (the screen's and the printers' are
// the same fontconfig families), sorted, at most `max`.
std::vector<std::string> xp_font_families(int max);

// Tests: the job's printer goes away (as a CUPS queue that is deleted
// mid-job), or the abort dialog's button is pressed.
void xp_test_print_lose_printer(xp_id job);
void xp_test_print_cancel(xp_id job);
