// The system-error callback the toolkit calls with its own errors
// (toolkit attribute 13).
#pragma once

struct xp_error_record;

// 0 (not handled) before the interpreter has started (vm.started, set by
// linking); afterwards six lines in the debug log and 1 (handled).
long system_error_callback(const xp_error_record& err);
