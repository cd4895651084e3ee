// From the process entry to the interpreter's first instruction.
#include "startup/startup.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "base/process.h"
#include "bifs/exec.h"
#include "bifs/paths.h"
#include "startup/args.h"
#include "startup/image.h"
#include "startup/link.h"
#include "startup/runtime.h"
#include "objects/events.h"
#include "objects/objects.h"
#include "startup/system_error.h"
#include "startup/version.h"
#include "vm/errors.h"
#include "vm/memory.h"
#include "vm/state.h"
#include "window/batch.h"
#include "window/splash.h"
#include "window/text.h"
#include "window/window.h"

namespace {

void default_quit(const xp_event& ev) {
    if (!ev.query) program_exit();
}

void log_toolkit_note(const char* line) { debug_log("%s", line); }

// yb run as it is, with no program bound: the version check stops it as
// it must, and one line more tells a user what to do instead. Installed
// only by yb_main, whose process ends by the default.
[[noreturn]] void explain_no_image(end_path path, int code, const std::string& text) {
    if (path == end_path::fatal_stop)
        std::fputs("yb: no program is bound to this run-time; bind one with 'ybbind IMAGE -o PROGRAM'\n", stderr);
    process_end_default(path, code, text);
}

// What a user's report needs first: which run-time, which program, where.
void log_start_line() {
    utsname u{};
    uname(&u);
    debug_log("start: Yarrow BASIC run-time %s, image %u bytes, %s %s %s", runtime_version, vm.image_len,
              u.sysname, u.release, u.machine);
}

// The splash picture: "YBSPLASH.BMP" in the current directory, else beside
// the program.
void show_splash() {
    std::string path = host_path("YBSPLASH.BMP");
    if (access(path.c_str(), R_OK) != 0) {
        std::string exe = self_exe_path("");
        size_t slash = exe.rfind('/');
        if (slash == std::string::npos) return;
        path = host_path(exe.substr(0, slash + 1) + "YBSPLASH.BMP");
    }
    splash_show(path);
}

}  // namespace

app_quit_fn app_quit_handler = default_quit;

void startup_reset() { app_quit_handler = default_quit; }

void start_program() {
    show_splash();
    window_create_default();
    text_batch_start();
    event_queue_flush();
    link_and_start();
}

void install_layers() {
    events_install();
    objects_install();
    app_quit_handler = window_quit_request;
}

long app_event(const xp_event& ev) {
    switch (ev.kind) {
    case xp_e_create:
        // The default window comes first (the splash screen before it, once
        // it exists); then the program runs inside this call until it ends.
        start_program();
        break;
    case xp_e_close:
        program_exit();
    case xp_e_quit:
        app_quit_handler(ev);
        break;
    default:
        break;
    }
    return 0;
}

int yb_main(int argc, char** argv) {
    batch_guard_standard_streams();
    batch_configure_platform();
    vm_memory_init();
    runtime_install();

    const std::string exe = self_exe_path(argc > 0 ? argv[0] : nullptr);
    std::vector<std::string> args;
    try {
        args = build_argument_vector(exe, join_arguments(argc, argv));
    } catch (const std::bad_alloc&) {
        return 1;  // nothing has been started yet
    }
    debug_log_setup(exe);

    try {
        load_bound_image(exe);
        if (vm.image == no_image_marker) process_hook.end = explain_no_image;
        record_program_args(args);
        log_start_line();

        xp_set_attr(28, 0);
        xp_set_attr(30, 1);
        xp_set_attr(23, 1);
        xp_set_attr_handler(xp_attr_error_handler, system_error_callback);
        xp_set_log_sink(log_toolkit_note);

        xp_app_desc desc;
        desc.menu_bar_id = 500;
        desc.menu_bar_field = 0;
        desc.task_title = exe;
        desc.second_name = exe;
        desc.app_name = "Yarrow BASIC/2G";
        std::vector<char*> av;
        for (auto& a : args) av.push_back(a.data());
        av.push_back(nullptr);
        xp_app_create(int(args.size()), av.data(), 0, app_event, desc);
    } catch (const vm_raise&) {
        // A raise that no landing point took.
        fatal_stop("uncaught exception");
    } catch (const std::exception& e) {
        fatal_stopf("internal error: %s", e.what());
    }
    exit_code_1();
}
