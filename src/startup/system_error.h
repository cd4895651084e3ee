// The system-error callback the toolkit calls with its own errors
// (toolkit attribute 13).
#pragma once

struct xp_error_record;

// Set by linking once the interpreter has started; before that the
// callback leaves the toolkit's errors to the toolkit.
extern bool interpreter_started;

// 0 (not handled) before the interpreter has started; afterwards six lines
// in the debug log and 1 (handled).
long system_error_callback(const xp_error_record& err);
