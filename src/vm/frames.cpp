// The value stack, the routine prologue, frame removal, shared frames and
// channel parameters. Layout: see frames.h.
#include "vm/frames.h"

#include "startup/process.h"
#include "vm/errors.h"
#include "vm/operands.h"
#include "vm/routines.h"
#include "vm/state.h"
#include "vm/values/array.h"
#include "vm/values/number.h"
#include "vm/values/string.h"

namespace {

// Prologue items.
enum : uint8_t {
    pi_none = 0,
    pi_string_local = 2,
    pi_number_array = 4,
    pi_string_array = 6,
    pi_number_value = 8,
    pi_string_value = 10,
    pi_number_array_value = 12,
    pi_string_array_value = 14,
    pi_number_ref = 16,
    pi_string_ref = 18,
    pi_number_array_ref = 20,
    pi_string_array_ref = 22,
    pi_number_result = 24,
    pi_string_result = 26,
    pi_channel = 28,
    pi_reserve = 30,
    pi_end_unit = 32,
    pi_end = 34,
    pi_shared = 36,
    pi_cancel = 38,
};

[[noreturn]] void frame_error() { fatal_stop("stack frame error"); }

// The stream's unsigned number, read from the prologue at p.
inline uint32_t prologue_unsigned(vmaddr& p) {
    uint32_t b0 = vm_rd8(p);
    if (b0 < 0x80) { p += 1; return b0; }
    if (b0 < 0xC0) { uint32_t v = ((b0 & 0x3F) << 8) | vm_rd8(p + 1); p += 2; return v; }
    uint32_t v = ((b0 & 0x3F) << 16) | (uint32_t(vm_rd8(p + 1)) << 8) | vm_rd8(p + 2);
    p += 3;
    return v;
}

inline int32_t prologue_be32(vmaddr& p) {
    int32_t v = int32_t(read_be32_at(p));
    p += 4;
    return v;
}

// Releases what a frame owns: its error text and its owned slots. A slot
// whose block has a negative second word holds an array (the element type),
// anything else a string block.
void release_frame_contents(vmaddr q) {
    vmaddr text = vm_rd32(q + fh_error_text);
    if (text != 0) string_release(text);
    int32_t owned = vm_rds16(q + fh_owned);
    vmaddr slot = q + fh_first_slot;
    for (int32_t i = 0; i < owned; i++, slot -= 8) {
        vmaddr b = vm_rd32(slot);
        if (vm_rds32(b + 4) < 0) array_free(b);
        else string_release(b);
    }
}

// Removes the shared frames that the prologue in progress made, newest
// first: q is where the next frame starts (the two words of the newest
// shared frame lie at q + 4 and q + 8), r is that shared frame, caller the
// frame the prologue was entered from. Leaves top where the prologue began.
void drop_new_shared_frames(vmaddr q, vmaddr r, vmaddr caller) {
    while (r != caller) {
        uint32_t k = vm_rd32(q + 4);
        if (k < 3) vm.shared_frames[k] = vm_rd32(q + 8);
        release_frame_contents(r);
        q = r;
        r = vm_rd32(r + fh_prev);
    }
    vm.top = q;
}

// One frame under construction: T, the two pointers that must meet, and
// whether a reference slot exists yet (owned slots must all come first).
struct frame_build {
    vmaddr t;
    uint32_t size;
    vmaddr cells;  // next cell (grows up)
    vmaddr slots;  // just above the next slot (grows down)
    int32_t refs;
};

inline vmaddr next_cell(frame_build& f) {
    if (f.slots - f.cells < 8) frame_error();
    vmaddr c = f.cells;
    f.cells += 8;
    return c;
}

// Owned slots are claimed after anything that could raise, so a counted
// slot is always a complete one; the pending count makes a raise between
// items remove the frame with what it already owns.
inline void check_slot_room(const frame_build& f) {
    if (f.slots - f.cells < 8) frame_error();
}
inline void add_owned(frame_build& f, vmaddr block, uint32_t second) {
    // An owned slot after a reference would have frame removal release a
    // caller's cell as a block.
    if (f.refs != 0) frame_error();
    check_slot_room(f);
    f.slots -= 8;
    vm_wr32(f.slots, block);
    vm_wr32(f.slots + 4, second);
    vm.pending_owned += 1;
}
inline void add_ref(frame_build& f, vmaddr target) {
    check_slot_room(f);
    f.slots -= 8;
    vm_wr32(f.slots, target);
    vm_wr32(f.slots + 4, 0);
    f.refs += 1;
}

// Item 4 and 6: d, then d (lower bound, count) pairs, then maxlen.
vmaddr prologue_array(vmaddr& p, int32_t type) {
    uint32_t d = vm_rd8(p++);
    if (d > uint32_t(array_max_dims)) raise_error(err_array_too_large);
    int32_t bounds[2 * array_max_dims];
    for (uint32_t k = 0; k < 2 * d; k++) bounds[k] = prologue_be32(p);
    int32_t maxlen = prologue_be32(p);
    return array_new(type, int32_t(d), bounds, maxlen);
}

// Searches a frame's channel parameters, the last cells below the meeting
// point, from the last to the first.
bool frame_channel(vmaddr f, int32_t n, channel_ref& out) {
    if (f == 0) return false;
    int32_t count = vm_rds16(f + fh_channels);
    if (count <= 0) return false;
    int32_t slots = vm_rds16(f + fh_owned) + vm_rds16(f + fh_refs);
    vmaddr e = f - 32 - 8 * uint32_t(slots);
    for (int32_t i = 0; i < count; i++) {
        e -= 8;
        if (int32_t(vm_rd16(e + 6)) - channel_bias == n) {
            out.number = int32_t(vm_rd16(e + 4)) - channel_bias;
            out.owner = vm_rd32(e);
            return true;
        }
    }
    return false;
}

}  // namespace

void stack_reset() {
    // Frames start out holding the empty string, so it must be in place.
    strings_init();
    if (vm.stack_base == 0) vm.stack_base = block_alloc(vm_stack_size);
    vm.fp = 0;
    vm.call_boundary = 0;
    vm.top = vm.stack_base + vm_stack_size - 4;
    vm.unit_frame = vm.main_frame = vm.watch_frame = vm.top;
    for (vmaddr& s : vm.shared_frames) s = 0;
    vm.pending_owned = -1;
}

void stack_release() {
    block_free(vm.stack_base);
    vm.stack_base = 0;
}

void select_routine(uint32_t i) {
    vmaddr r = routine_record(i);
    vm.routine = r;
    vm.routine_index = i;
    vm.num_desc = vm_rd32(r + rr_num_desc);
    vm.str_desc = vm_rd32(r + rr_str_desc);
    vm.num_arr_desc = vm_rd32(r + rr_num_arr_desc);
    vm.str_arr_desc = vm_rd32(r + rr_str_arr_desc);
}

void enter_routine(uint32_t routine_index, vmaddr entry_pointer) {
    vmaddr p = entry_pointer;
    const vmaddr caller = vm.fp;
    vmaddr link = caller;  // becomes the newest shared frame after item 36
    for (;;) {
        // Room, header, declared locals.
        uint32_t c = prologue_unsigned(p);
        frame_build f;
        f.size = 2 * c;
        if (vm.top - vm.stack_base < f.size) {
            if (link != caller) drop_new_shared_frames(vm.top, link, caller);
            raise_error(err_out_of_memory);
        }
        // Too small for the header: the areas could never meet.
        if (f.size < frame_header_size) frame_error();
        f.t = vm.top;
        vm_wr32(f.t + fh_saved_unit, vm.unit_frame);
        vm_wr32(f.t + fh_prev, link);
        vm_wr32(f.t + fh_error_pos, 0);
        vm_wr32(f.t + fh_error_code, 0);
        vm_wr32(f.t + fh_error_text, 0);
        vm_wr16(f.t + fh_gosub_depth, 0);
        vm_wr16(f.t + fh_channels, 0);
        f.cells = f.t - f.size + 4;
        f.slots = f.t - 32;
        f.refs = 0;

        uint32_t n = prologue_unsigned(p);
        if (n > (f.slots - f.cells) / 8) frame_error();
        for (uint32_t i = 0; i < n; i++, f.cells += 8) set_integer(f.cells, 0);
        uint32_t m = prologue_unsigned(p);
        if (m > (f.slots - f.cells) / 8) frame_error();
        for (uint32_t i = 0; i < m; i++) {
            f.slots -= 8;
            vm_wr32(f.slots, empty_string);
            vm_wr32(f.slots + 4, uint32_t(maxlen_undeclared));
        }
        vm.pending_owned = int32_t(m);

        // The items. Caller operands resolve through the caller's
        // tables and frame, which stay current until activation.
        for (;;) {
            uint8_t item = vm_rd8(p++);
            switch (item) {
            case pi_none:
                continue;
            case pi_string_local: {
                uint32_t maxlen = (uint32_t(vm_rd8(p)) << 16) | (uint32_t(vm_rd8(p + 1)) << 8) | vm_rd8(p + 2);
                p += 3;
                add_owned(f, empty_string, maxlen);
                continue;
            }
            case pi_number_array:
            case pi_string_array: {
                if (f.refs != 0) frame_error();
                check_slot_room(f);
                vmaddr a = prologue_array(p, item == pi_number_array ? array_numbers : array_strings);
                add_owned(f, a, 0);
                continue;
            }
            case pi_number_value:
                num_copy(next_cell(f), number_operand());
                continue;
            case pi_string_value: {
                vmaddr b = cell_block(string_operand());
                if (f.refs != 0) frame_error();
                check_slot_room(f);
                string_retain(b);
                add_owned(f, b, uint32_t(maxlen_undeclared));
                continue;
            }
            case pi_number_array_value:
            case pi_string_array_value: {
                vmaddr holder = item == pi_number_array_value ? number_array_operand() : string_array_operand();
                if (f.refs != 0) frame_error();
                check_slot_room(f);
                add_owned(f, array_copy(vm_rd32(holder)), 0);
                continue;
            }
            case pi_number_ref:
                add_ref(f, number_operand());
                continue;
            case pi_string_ref:
                add_ref(f, string_operand());
                continue;
            case pi_number_array_ref:
                add_ref(f, number_array_operand());
                continue;
            case pi_string_array_ref:
                add_ref(f, string_array_operand());
                continue;
            case pi_number_result: {
                vmaddr cell = number_operand();
                set_integer(cell, 0);
                add_ref(f, cell);
                continue;
            }
            case pi_string_result: {
                vmaddr cell = string_operand();
                string_release(cell_block(cell));
                vm_wr32(cell, empty_string);
                add_ref(f, cell);
                continue;
            }
            case pi_channel: {
                int32_t local = int32_t(prologue_unsigned(p));
                channel_ref ch = resolve_channel(read_int_operand(), caller);
                vmaddr e = next_cell(f);
                vm_wr32(e, ch.owner);
                vm_wr16(e + 4, uint16_t(ch.number + channel_bias));
                vm_wr16(e + 6, uint16_t(local + channel_bias));
                vm_wr16(f.t + fh_channels, uint16_t(vm_rds16(f.t + fh_channels) + 1));
                continue;
            }
            case pi_reserve: {
                uint32_t k = prologue_unsigned(p);
                if (k > (f.slots - f.cells) / 8) frame_error();
                f.slots -= 8 * k;
                f.refs += int32_t(k);
                continue;
            }
            case pi_end_unit:
            case pi_end: {
                if (f.cells != f.slots) frame_error();
                vm_wr16(f.t + fh_owned, uint16_t(vm.pending_owned));
                vm_wr16(f.t + fh_refs, uint16_t(f.refs));
                vm.pending_owned = -1;
                if (caller != 0) {
                    vm_wr32(caller + fh_resume_ip, vm.ip);
                    vm_wr32(caller + fh_routine, vm.routine_index);
                }
                vm.fp = f.t;
                vm.top = f.t - f.size;
                vm.ip = p;
                if (item == pi_end_unit) vm.unit_frame = f.t;
                select_routine(routine_index);
                return;
            }
            case pi_shared: {
                uint32_t kind = vm_rd8(p++);
                if (f.cells != f.slots) frame_error();
                if (kind < 9 || kind > 11) fatal_stop("shared stack error");
                uint32_t k = kind - 9;
                vmaddr new_top = f.t - f.size;
                // Room for the two words below it; still a partial frame if not.
                if (new_top - vm.stack_base < 8) raise_error(err_out_of_memory);
                vm_wr32(f.t + fh_saved_unit, 0);
                vm_wr32(f.t + fh_resume_ip, 0);
                vm_wr32(f.t + fh_routine, 0);
                vm_wr16(f.t + fh_owned, uint16_t(vm.pending_owned));
                vm_wr16(f.t + fh_refs, uint16_t(f.refs));
                vm.pending_owned = -1;
                vm_wr32(new_top, vm.shared_frames[k]);
                vm_wr32(new_top - 4, k);
                vm.shared_frames[k] = f.t;
                vm.top = new_top - 8;
                link = f.t;
                break;
            }
            case pi_cancel: {
                // No frame: release what this prologue made, including any
                // shared frames, and put top back where it was.
                vm_wr16(f.t + fh_owned, uint16_t(vm.pending_owned));
                vm.pending_owned = -1;
                release_frame_contents(f.t);
                vm.top = f.t;
                if (link != caller) drop_new_shared_frames(f.t, link, caller);
                return;
            }
            default:
                frame_error();
            }
            break;  // item 36: build the routine's own frame
        }
    }
}

void leave_routine() {
    vmaddr q = vm.fp;
    if (q == 0) return;
    vm.unit_frame = vm_rd32(q + fh_saved_unit);
    for (;;) {
        release_frame_contents(q);
        vm.top = q;
        vmaddr r = vm_rd32(q + fh_prev);
        vm.fp = r;
        if (r == 0) return;
        if (!frame_is_shared(r)) {
            vm.ip = vm_rd32(r + fh_resume_ip);
            select_routine(vm_rd32(r + fh_routine));
            return;
        }
        // A shared frame goes with the frame that created it.
        uint32_t k = vm_rd32(q + 4);
        if (k < 3) vm.shared_frames[k] = vm_rd32(q + 8);
        q = r;
    }
}

void abandon_partial_frame() {
    if (vm.pending_owned < 0) return;
    vm_wr16(vm.top + fh_owned, uint16_t(vm.pending_owned));
    vm.pending_owned = -1;
    if (vm.fp != 0) {
        vm_wr32(vm.fp + fh_resume_ip, vm.ip);
        vm_wr32(vm.fp + fh_routine, vm.routine_index);
    }
    vm.fp = vm.top;
    leave_routine();
}

channel_ref resolve_channel(int32_t n, vmaddr frame) {
    channel_ref ch;
    if (frame_channel(frame, n, ch)) return ch;
    if (frame != vm.unit_frame && frame_channel(vm.unit_frame, n, ch)) return ch;
    vmaddr table = vm.routine != 0 ? vm_rd32(vm.routine + rr_channel_table) : 0;
    if (table != 0) {
        int32_t count = int8_t(vm_rd8(table));
        for (int32_t i = count - 1; i >= 0; i--) {
            if (vm_rds16(table + 4 + 2 * uint32_t(i)) != n) continue;
            uint32_t kind = vm_rd8(table + 1);
            if (kind < 9 || kind > 11) fatal_stop("Bad shared file display number");
            return {int32_t(vm_rd16(table + 2)) + i, vm.shared_frames[kind - 9]};
        }
    }
    return {n, vm.unit_frame};
}

void next_env(int32_t x) {
    int64_t d = int64_t(vm.fp) - int64_t(vm.stack_base);
    if (x < d || (x > 200000 && x < 1000000000))
        fatal_stopf("bogus next_env argument %ld %ld", long(x), long(d));
    vm.watch_frame = x > 200000 ? vm.main_frame : vm.stack_base + uint32_t(x);
}
