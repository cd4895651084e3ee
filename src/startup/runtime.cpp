#include "startup/runtime.h"

#include "base/process.h"
#include "bifs/bifs.h"
#include "bifs/program.h"
#include "bifs/register.h"
#include "bifs/sound.h"
#include "startup/link.h"
#include "startup/startup.h"
#include "vm/code_cache.h"
#include "vm/exceptions.h"
#include "vm/interp.h"
#include "vm/state.h"
#include "vm/values/string.h"
#include "objects/events.h"
#include "objects/objects.h"
#include "window/batch.h"
#include "window/install.h"
#include "window/draw.h"
#include "window/print.h"
#include "window/splash.h"
#include "window/window.h"
#include "window/msgbox.h"
#include "window/text.h"
#include "window/print_text.h"
#include "window/toolkit/xp.h"
#include "window/toolkit/xp_dialogs.h"

namespace {

// The text goes in through %s, so a percent sign inside it is not read as a conversion.
void show_error_box(const std::string& text) { msgbox_error("%s", text.c_str()); }

// Every process end: the sound player is stopped and joined (no thread
// outlives the run, and no tone is cut off mid-wave), then the toolkit closes.
void teardown() {
    sound_reset();
    xp_app_teardown();
}

}  // namespace

void runtime_install() {
    process_hook.error_box = show_error_box;
    process_hook.teardown = teardown;
    process_hook.fatal_stop_context = fatal_stop_position;
    window_install();
    text_install();
    install_layers();
    bifs_install();
    text_bifs_install();
    replace_image_hook = link_replace_image;
}

void runtime_reset_program() {
    // The sound player may be writing into VM memory: it ends first.
    sound_reset();
    // Memory first: the empty string and the caches live in it.
    vm_memory_reset();
    vm = vm_state{};
    strings_init();
    exceptions_reset();
    next_cache_clear();
    bif_table_reset();
}

void runtime_reset() {
    // base
    process_reset();
    // vm
    runtime_reset_program();
    code_cache_off = false;
    interp_hook = interp_hooks{};
    keep_memory_at_end = false;
    // toolkit (every window, pixmap, font, palette and timer, the box and
    // pump hooks), window, objects
    xp_reset();
    xp_dialogs_reset();
    window_reset();
    print_text_hook = print_text_hooks{};
    splash_reset();
    text_reset();
    draw_reset();
    print_reset();
    batch_reset();
    event_queue_reset();
    objects_reset();
    // bifs, startup
    bifs_reset();
    startup_reset();
    runtime_install();
}
