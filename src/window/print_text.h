// The printer as the print-lines bif sees it: pages of text lines in the
// current window's font. The printing service fills print_text_hook.open;
// while nothing fills it, there is no printer and the bif does nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct text_printer {
    virtual ~text_printer() = default;
    // Printer pixels from one line's top to the next's (ascent + descent +
    // leading of the window's font on the printer) and the page's
    // printable height.
    virtual int line_height() = 0;
    virtual int page_height() = 0;
    // False when the page cannot be started or finished.
    virtual bool start_page() = 0;
    virtual void draw_line(int top, const std::string& text) = 0;
    virtual bool end_page() = 0;
    // Ends the document (also after a failure).
    virtual void end_job() = 0;
};

struct print_text_hooks {
    // A job on the printer that window n's print settings name, in its
    // font; nullptr with `failed` false when the window has no print
    // settings or the printer is not available, with `failed` true when
    // the printer is there but the job cannot start.
    std::unique_ptr<text_printer> (*open)(int32_t window, bool& failed) = nullptr;
};
extern print_text_hooks print_text_hook;
