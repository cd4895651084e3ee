// The three ways the process ends, and the debug log.
//
// Every process end goes through one replaceable hook so that in-process
// tests can run a whole program to its end and then look at what it did.
#pragma once

#include <string>

// immediate_exit: the process ends at once with the given code and no
// clean-up (program execution, exit code 44).
enum class end_path { fatal_stop, program_exit, exit_code_1, immediate_exit };

// Called last by every process end with the path taken, the exit code and,
// for a fatal stop, its text. The default flushes and exits the process.
// A test hook throws instead (it must not return); its exception type should
// not derive from std::exception, so that no catch-all for run-time failures
// takes it for one.
using process_end_fn = void (*)(end_path path, int code, const std::string& text);
extern process_end_fn process_end_hook;

// Shows `text` in the error box, then ends with exit code 1 (a fatal stop
// is a failure, and a caller must be able to see it).
// The debug log gets one line for it: "fatal stop: TEXT" and what
// fatal_stop_context adds (where the program stood).
[[noreturn]] void fatal_stop(const char* text);
// Installed by start-up once a program runs; nullptr before.
extern std::string (*fatal_stop_context)();
[[noreturn]] void fatal_stopf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Ends the run normally: exit code 0.
[[noreturn]] void program_exit();
// Ends with exit code 1 (after the duplicate-bif box, or when the toolkit's
// application loop returns).
[[noreturn]] void exit_code_1();

// One line in the file "debug" beside the executable, when it existed at
// start; otherwise nothing. At most 255 characters per line.
void debug_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Tests: when set, receives every debug-log line (without its newline),
// whether or not the log file is enabled.
extern void (*debug_log_capture)(const char* line);

// Enables the debug log when a file named "debug" exists in the directory
// of `exe_path`, and empties it; otherwise the log stays disabled.
void debug_log_setup(const std::string& exe_path);
// The log file's path; empty while the log is disabled.
const std::string& debug_log_path();
void debug_log_disable();

// The default process end: tears down the toolkit and exits with `code`
// (stdio buffers flushed), after the debug-log line "end: exit code N".
// Test hooks may call it to end for real.
[[noreturn]] void process_end_default(end_path path, int code, const std::string& text);
