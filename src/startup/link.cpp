// Linking: routine records, the duplicate-bif check, the first frame, and
// image replacement, which links a new image on the same stack.
#include "startup/link.h"

#include <fenv.h>

#include <algorithm>

#include "base/process.h"
#include "base/reset.h"
#include "bifs/sound.h"
#include "startup/image.h"
#include "vm/bifcall.h"
#include "vm/exceptions.h"
#include "vm/frames.h"
#include "vm/interp.h"
#include "vm/operands.h"
#include "vm/routines.h"
#include "vm/state.h"
#include "vm/values/number.h"
#include "vm/values/string.h"
#include "window/msgbox.h"

namespace {

// A routine without a channel-sharing table gets this one: count 0.
vmaddr empty_channel_table;

// Image record fields, as offsets from the record start.
enum : uint32_t {
    ir_num_desc = 4,
    ir_str_desc = 6,
    ir_num_arr_desc = 8,
    ir_str_arr_desc = 10,
    ir_callees = 12,
    ir_line_table = 14,
    ir_channel_table = 16,
};

void build_routine_records() {
    vm.routines = block_alloc(rr_size * vm.routine_count);
    for (uint32_t i = 0; i < vm.routine_count; i++) {
        vmaddr rec = vm.image + vm_rd32(vm.routine_table + 4 * i);
        vmaddr base = rec + 4;
        vmaddr r = routine_record(i);
        vm_wr32(r + rr_code_base, base);
        vm_wr32(r + rr_num_desc, base + vm_rd16(rec + ir_num_desc));
        vm_wr32(r + rr_str_desc, base + vm_rd16(rec + ir_str_desc));
        vm_wr32(r + rr_num_arr_desc, base + vm_rd16(rec + ir_num_arr_desc));
        vm_wr32(r + rr_str_arr_desc, base + vm_rd16(rec + ir_str_arr_desc));
        vm_wr32(r + rr_callees, base + vm_rd16(rec + ir_callees));
        vm_wr32(r + rr_line_table, base + vm_rd16(rec + ir_line_table));
        uint32_t ch = vm_rd16(rec + ir_channel_table);
        vm_wr32(r + rr_channel_table, ch ? base + ch : empty_channel_table);
    }
}

// The image must not bring B-code for a bif the run-time has natively,
// except the four that exist in both forms.
void check_duplicate_bifs() {
    for (uint32_t n = 0; n < 512; n++) {
        if (n == 13 || n == 14 || n == 94 || n == 356) continue;
        if (vm_rd16(vm.bif_usage + 4 * n) != 0 && bif_is_native(n)) {
            msgbox_info("DUP %d\n", int(n));
            exit_code_1();
        }
    }
}

// Floating point: every trap stays off. Instead of a signal handler that
// raises 1002 (which would throw from inside a signal handler), each
// operation that can overflow checks its result: store_double raises 1002
// for an infinity, and NaNs are stored as they are.
void floating_point_setup() {
    feclearexcept(FE_ALL_EXCEPT);
    fedisableexcept(FE_ALL_EXCEPT);
    divmod_limit = 100000000000000.5;
}

}  // namespace

void link_image() {
    image_check_and_relocate();
    build_routine_records();
    check_duplicate_bifs();

    vm.fp = 0;
    vm.call_boundary = 0;
    vm.top = vm.stack_base + vm_stack_size - 4;
    vm.unit_frame = vm.main_frame = vm.watch_frame = vm.top;
    vm.shared_frames[0] = vm.shared_frames[1] = vm.shared_frames[2] = 0;
    vm.pending_owned = -1;
    next_cache_clear();

    vm.callee_index = image_entry_routine();
    vm.callee_entry = routine_field(vm.callee_index, rr_code_base) + image_entry_offset();
    enter_routine(vm.callee_index, vm.callee_entry);
    vm.main_frame = vm.fp;

    floating_point_setup();
    run_link_resets();
    vm.started = true;
}

void link_release_memory() {
    // The sound player may still hold one of the program's strings.
    sound_stop();
    release_program_memory();
}

void link_replace_image(vmaddr text, uint32_t len) {
    // Never shorter than a header, zero-filled: a short string then fails
    // the version check on zeros, not on whatever lay behind it.
    vmaddr image = block_alloc_zeroed(1, std::max(len, uint32_t(image_header_size)));
    vm_move_bytes(image, text, len);

    // The frames go first, with everything they own; the new program
    // begins at its entry as after start-up.
    while (vm.fp != 0) leave_routine();
    block_free(vm.routines);
    vm.routines = 0;
    block_free(vm.image);  // the previous replacement, or the image read from the file
    vm.image = image;
    vm.image_len = len;
    vm.replacement_image = image;
    link_image();
}

void link_and_start() {
    interp_reset();
    try {
        stack_reset();
    } catch (const vm_raise&) {
        fatal_stop("Couldn't allocate stack.");
    }
    try {
        next_cache_attach();
        empty_channel_table = block_alloc_zeroed(1, 8);
        link_image();
    } catch (const vm_raise& r) {
        // Out of memory before the first frame exists, or the entry
        // prologue failed (5000, 5001): there is no frame to handle it.
        land_exception(r);
    }
    run_main_loop();
}
