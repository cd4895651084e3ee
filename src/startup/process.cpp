// The process ends and the debug log.
#include "startup/process.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "window/msgbox.h"
#include "window/toolkit/xp.h"

namespace {

std::string log_path;
bool stopping = false;

[[noreturn]] void end_process(end_path path, int code, const std::string& text) {
    process_end_hook(path, code, text);
    // A hook must not return; if one does, the process still ends.
    process_end_default(path, code, text);
}

}  // namespace

void process_end_default(end_path, int code, const std::string&) {
    debug_log("end: exit code %d", code);
    xp_app_teardown();
    std::fflush(nullptr);
    std::exit(code);
}

process_end_fn process_end_hook = process_end_default;
std::string (*fatal_stop_context)() = nullptr;

void fatal_stop(const char* text) {
    std::string t = text ? text : "";
    debug_log("fatal stop: %s%s", t.c_str(), fatal_stop_context ? fatal_stop_context().c_str() : "");
    // A failure while the box is up (or a second fatal stop from code the box
    // ran) must not show boxes for ever: the second one only ends.
    if (!stopping) {
        stopping = true;
        try {
            msgbox_error("%s", t.c_str());
        } catch (...) {
            stopping = false;
            throw;
        }
        stopping = false;
    }
    end_process(end_path::fatal_stop, 1, t);
}

void fatal_stopf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string text = msgbox_vformat(fmt, ap);
    va_end(ap);
    fatal_stop(text.c_str());
}

void program_exit() { end_process(end_path::program_exit, 0, std::string()); }

void exit_code_1() { end_process(end_path::exit_code_1, 1, std::string()); }

// The log file is opened and closed for every line, so that it is complete
// whenever the process ends, however it ends.
void (*debug_log_capture)(const char* line) = nullptr;

void debug_log(const char* fmt, ...) {
    if (log_path.empty() && !debug_log_capture) return;
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (debug_log_capture) debug_log_capture(buf);
    if (log_path.empty()) return;
    FILE* f = std::fopen(log_path.c_str(), "a+");
    if (!f) return;
    std::fputs(buf, f);
    std::fputc('\n', f);
    std::fclose(f);
}

void debug_log_setup(const std::string& exe_path) {
    log_path.clear();
    size_t slash = exe_path.rfind('/');
    std::string path = (slash == std::string::npos ? std::string() : exe_path.substr(0, slash + 1)) + "debug";
    // Enabled only when the file is already there; each run starts it empty.
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return;
    std::fclose(f);
    f = std::fopen(path.c_str(), "w");
    if (!f) return;
    std::fclose(f);
    log_path = path;
}

const std::string& debug_log_path() { return log_path; }

void debug_log_disable() { log_path.clear(); }
