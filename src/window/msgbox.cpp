#include "window/msgbox.h"

#include <cstdio>

#include "startup/process.h"
#include "window/toolkit/xp.h"

std::string msgbox_vformat(const char* fmt, va_list ap) {
    char buf[msgbox_max_text + 1];
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    if (n < 0) return std::string();
    return std::string(buf, size_t(n) < sizeof buf ? size_t(n) : msgbox_max_text);
}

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
    va_end(ap);
    fatal_stop(text.c_str());
}
