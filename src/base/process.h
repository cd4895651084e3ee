// The three ways the process ends, and the debug log.
//
// Every process end goes through one replaceable hook so that in-process
// tests can run a whole program to its end and then look at what it did.
// This is the lowest layer: it includes nothing of the run-time. What a
// process end needs from above (the error box, the toolkit's teardown)
// reaches it through hooks that start-up installs (process_hooks).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

// immediate_exit: the process ends at once with the given code and no
// clean-up (program execution, exit code 44).
enum class end_path { fatal_stop, program_exit, exit_code_1, immediate_exit };

using process_end_fn = void (*)(end_path path, int code, const std::string& text);
[[noreturn]] void process_end_default(end_path path, int code, const std::string& text);

// The process end's hooks. error_box and teardown are what the higher
// layers lend it: empty (nullptr) until start-up installs them, and the end
// then does without. process_reset puts every field back to the values
// shown.
struct process_hooks {
    // Called last by every process end with the path taken, the exit code
    // and, for a fatal stop, its text. The default flushes and exits the
    // process. A test hook throws instead (it must not return); its
    // exception type should not derive from std::exception, so that no
    // catch-all for run-time failures takes it for one.
    process_end_fn end = process_end_default;
    // Tests: when set, receives every debug-log line (without its newline),
    // whether or not the log file is enabled.
    void (*log_capture)(const char* line) = nullptr;
    void (*error_box)(const std::string& text) = nullptr;  // fatal stop: the error box
    void (*teardown)() = nullptr;                          // default end: closes the toolkit
    // Where the program stood, appended to the fatal stop's debug-log line
    // ("" before a program runs).
    std::string (*fatal_stop_context)() = nullptr;
};
extern process_hooks process_hook;

// The hooks as above, the debug log disabled, no fatal stop in progress.
void process_reset();

// The text of a box or a fatal stop: formatted printf-style, cut to its
// first 255 characters.
constexpr size_t box_text_max = 255;
std::string format_box_text(const char* fmt, va_list ap);

// Shows `text` in the error box, then ends with exit code 1 (a fatal stop
// is a failure, and a caller must be able to see it). The debug log gets
// one line for it: "fatal stop: TEXT" and what fatal_stop_context adds.
[[noreturn]] void fatal_stop(const char* text);
[[noreturn]] void fatal_stopf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Ends the run normally: exit code 0.
[[noreturn]] void program_exit();
// Ends with exit code 1 (after the duplicate-bif box, or when the toolkit's
// application loop returns).
[[noreturn]] void exit_code_1();

// One line in the file "debug" beside the executable, when it existed at
// start; otherwise nothing. At most 255 characters per line.
void debug_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Enables the debug log when a file named "debug" exists in the directory
// of `exe_path`, and empties it; otherwise the log stays disabled.
void debug_log_setup(const std::string& exe_path);
// The log file's path; empty while the log is disabled.
const std::string& debug_log_path();
void debug_log_disable();

// process_end_default, the hook's default: writes the debug-log line
// "end: exit code N", tears down the toolkit and exits with `code` (stdio
// buffers flushed). Test hooks may call it to end for real.
