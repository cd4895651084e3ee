// The run-time's message box: information box, error box, error box and stop.
//
// The text is formatted printf-style and cut to its first 255 characters.
// Headless runs write it to standard error instead (see window/toolkit/xp.h).
#pragma once

#include <cstdarg>
#include <string>

#include "base/process.h"

constexpr size_t msgbox_max_text = box_text_max;

// Formats into at most 255 characters.
std::string msgbox_vformat(const char* fmt, va_list ap);

void msgbox_info(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void msgbox_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The error box, then the process ends as a fatal stop.
[[noreturn]] void msgbox_error_stop(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
