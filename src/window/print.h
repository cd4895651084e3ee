// Printing in the window layer: each window's print record, the PRINT of a
// window as a picture, the page setup, printer windows' jobs and pages,
// and printing lines of text.
//
// The printers themselves are the toolkit's (window/toolkit/xp_print.h):
// the default CUPS printer or a PDF file. A window fetches the default
// printer's settings when it is made; a printer window takes those of the
// window that was current, and its drawing goes to the pages of its job.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "window/toolkit/xp_print.h"
#include "window/window.h"

// 9002 "Trouble using disk or printer."
constexpr int32_t err_printer_trouble = 9002;

struct print_globals {
    int32_t job = -1;              // the job in progress (xp id), -1 none
    std::string doc_name;          // its document name
    int32_t printing_window = -1;  // the window a PRINT is drawing on its page now
    // Printer pixels per window pixel across and down, left by the last
    // PRINT (graphic objects redrawn while a window is printed scale by them).
    double scale_x = 1, scale_y = 1;
};
extern print_globals printing;

void print_reset();

// The default printer's settings into a window's print record (creation).
void print_fetch_default(window_record& w);

// Fitting a client area of cw x ch pixels into a printable area of pw x ph:
// the full width first, the full height when the height would not fit,
// proportions kept; then both sizes times scale percent / 100 (0 counts as
// 100). sx and sy are the page pixels per window pixel of the result.
struct print_fit {
    int32_t width = 0, height = 0;
    double sx = 1, sy = 1;
};
print_fit print_fit_area(int32_t cw, int32_t ch, int32_t pw, int32_t ph, int32_t scale);

// What a print operation came to.
enum class print_outcome {
    no_printer,   // no print settings, or their printer cannot be opened: nothing done
    done,         // the document reached the printer (or its PDF file)
    failed,       // the document could not be started or finished; nothing of it is left
};

// PRINT of window n: its backing pixmap (else its window) stretched onto
// one page, then its redraw list replayed on the page.
print_outcome print_window(int32_t n);

// The print setup dialog for window n's print record; whether confirmed.
bool print_page_setup(int32_t n);

// Printer windows. Starts the job named doc_name on the print settings s
// and its first page: the job's id, or -1 (see print_outcome).
int32_t print_job_begin(const xp_print_settings& s, const std::string& doc_name, print_outcome& why);
// Ends the page and starts the next; false when either failed.
bool print_job_next_page(int32_t job);
// Ends the job (its open page first): true when the document is complete.
bool print_job_end(int32_t job);

// Lines of text (the print-lines bif, window/print_text.h): fills
// print_text_hook.open with jobs on the printer of a window's print
// settings, in the window's font sized for the page. A document that
// cannot be finished raises 9002 from end_job.
void print_install();
