#include "startup/runtime.h"

#include "base/process.h"
#include "bifs/program.h"
#include "bifs/register.h"
#include "startup/link.h"
#include "vm/exceptions.h"
#include "vm/interp.h"
#include "vm/state.h"
#include "vm/values/string.h"
#include "window/install.h"
#include "window/msgbox.h"
#include "window/toolkit/xp.h"

namespace {

void show_error_box(const std::string& text) { msgbox_error("%s", text.c_str()); }

}  // namespace

void runtime_install() {
    process_hook.error_box = show_error_box;
    process_hook.teardown = xp_app_teardown;
    window_install();
    bifs_install();
    replace_image_hook = link_replace_image;
}

void runtime_reset() {
    vm_memory_reset();
    vm = vm_state{};
    strings_init();
    exceptions_reset();
    interp_hook = interp_hooks{};
    keep_memory_at_end = false;
    runtime_install();
}
