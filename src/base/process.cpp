// The process ends and the debug log.
#include "base/process.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

// The unit's own state.
struct process_state {
    std::string log_path;   // the debug log's file; empty while disabled
    bool stopping = false;  // a fatal stop is showing its box
};
process_state st;

[[noreturn]] void end_process(end_path path, int code, const std::string& text) {
    process_hook.end(path, code, text);
    // A hook must not return; if one does, the process still ends.
    process_end_default(path, code, text);
}

}  // namespace

process_hooks process_hook;

void process_reset() {
    process_hook = process_hooks{};
    st = process_state{};
}

std::string format_box_text(const char* fmt, va_list ap) {
    char buf[box_text_max + 1];
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    if (n < 0) return std::string();
    return std::string(buf, size_t(n) < sizeof buf ? size_t(n) : box_text_max);
}

void process_end_default(end_path, int code, const std::string&) {
    debug_log("end: exit code %d", code);
    if (process_hook.teardown) process_hook.teardown();
    std::fflush(nullptr);
    std::exit(code);
}


void fatal_stop(const char* text) {
    std::string t = text ? text : "";
    debug_log("fatal stop: %s%s", t.c_str(),
              process_hook.fatal_stop_context ? process_hook.fatal_stop_context().c_str() : "");
    // A failure while the box is up (or a second fatal stop from code the box
    // ran) must not show boxes for ever: the second one only ends.
    if (!st.stopping) {
        st.stopping = true;
        try {
            // Without a box (before start-up installs one) the text still
            // says why the run stopped.
            if (process_hook.error_box) process_hook.error_box(t);
            else std::fprintf(stderr, "%s\n", t.c_str());
        } catch (...) {
            st.stopping = false;
            throw;
        }
        st.stopping = false;
    }
    end_process(end_path::fatal_stop, 1, t);
}

void fatal_stopf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string text = format_box_text(fmt, ap);
    va_end(ap);
    fatal_stop(text.c_str());
}

void program_exit() { end_process(end_path::program_exit, 0, std::string()); }

void exit_code_1() { end_process(end_path::exit_code_1, 1, std::string()); }

// The log file is opened and closed for every line, so that it is complete
// whenever the process ends, however it ends.
void debug_log(const char* fmt, ...) {
    if (st.log_path.empty() && !process_hook.log_capture) return;
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (process_hook.log_capture) process_hook.log_capture(buf);
    if (st.log_path.empty()) return;
    FILE* f = std::fopen(st.log_path.c_str(), "a+");
    if (!f) return;
    std::fputs(buf, f);
    std::fputc('\n', f);
    std::fclose(f);
}

void debug_log_setup(const std::string& exe_path) {
    st.log_path.clear();
    size_t slash = exe_path.rfind('/');
    std::string path = (slash == std::string::npos ? std::string() : exe_path.substr(0, slash + 1)) + "debug";
    // Enabled only when the file is already there; each run starts it empty.
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return;
    std::fclose(f);
    f = std::fopen(path.c_str(), "w");
    if (!f) return;
    std::fclose(f);
    st.log_path = path;
}

const std::string& debug_log_path() { return st.log_path; }

void debug_log_disable() { st.log_path.clear(); }
