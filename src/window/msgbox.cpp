/*
 * Each variadic function formats its arguments into a finished string, then passes that to a
 * toolkit box or, for the stop variant, to the fatal stop.
 */
#include "window/msgbox.h"

#include <cstdio>

#include "base/process.h"
#include "window/toolkit/xp.h"

std::string msgbox_vformat(const char* fmt, va_list ap) { return format_box_text(fmt, ap); }

void msgbox_info(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string text = msgbox_vformat(fmt, ap);
    va_end(ap);
    xp_message_box(xp_box_kind::information, text);
}

void msgbox_error(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string text = msgbox_vformat(fmt, ap);
    va_end(ap);
    xp_message_box(xp_box_kind::error, text);
}

void msgbox_error_stop(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string text = msgbox_vformat(fmt, ap);
    // End the argument list before the stop, because control does not return from it.
    va_end(ap);
    fatal_stop(text.c_str());
}
