// The value stack, the routine prologue, frame removal, shared frames and
// channel parameters. Layout: see frames.h.
#include "vm/frames.h"

#include <cstring>

#include "base/process.h"
#include "vm/errors.h"
#include "vm/operands.h"
#include "vm/prologue_items.h"
#include "vm/routines.h"
#include "vm/state.h"
#include "vm/values/array.h"
#include "vm/values/number.h"
#include "vm/values/string.h"

namespace {


constexpr uint64_t int_zero_bits = uint64_t(int_tag) << 32;

// Every call and return runs the prologue and frame removal, so they work
// through a local copy of the region's base and keep the registers they
// use in locals: a store through vm_wr* may alias anything as far as the
// compiler knows, so it would read vm_base and every vm field again after
// each one. The vm registers are written where the plain code wrote them
// and read again after any call that may change them.
// (host_rd32 and the others, memory.h; header fields at a frame's host
// address have negative offsets).

[[noreturn]] void frame_error() { fatal_stop("stack frame error"); }
// The same, with the caller's IP where the plain readers would have left it.
[[noreturn, gnu::cold, gnu::noinline]] void frame_error_at(vmaddr ip) {
    vm.ip = ip;
    frame_error();
}

// The stream's unsigned number, read from the prologue at p.
inline uint32_t prologue_unsigned(const uint8_t* m, vmaddr& p) {
    uint32_t b0 = m[p];
    if (b0 < 0x80) { p += 1; return b0; }
    if (b0 < 0xC0) { uint32_t v = ((b0 & 0x3F) << 8) | m[p + 1]; p += 2; return v; }
    uint32_t v = ((b0 & 0x3F) << 16) | (uint32_t(m[p + 1]) << 8) | m[p + 2];
    p += 3;
    return v;
}

inline int32_t prologue_be32(vmaddr& p) {
    int32_t v = int32_t(read_be32_at(p));
    p += 4;
    return v;
}

// A caller operand at ip through `table`, resolved as the operand readers
// do: frame cells, reference slots and the table's usual literals here,
// anything else (extended operands, the other kinds) by the readers.
template <uint32_t literal_kind>
inline vmaddr caller_operand(const uint8_t* m, vmaddr table, vmaddr& ip, vmaddr fp) {
    uint32_t w = host_rd32(m + (table + 4 * uint32_t(m[ip])));
    uint32_t kind = w & 0xFFFF, off = w >> 16;
    if (kind == 8) { ip += 1; return fp - off; }
    if (kind == 24) { ip += 1; return host_rd32(m + (fp - off)); }
    if (kind == literal_kind) {
        ip += 1;
        return (literal_kind == 32 ? vm.number_base1 : vm.string_ptr_base) + off;
    }
    vm.ip = ip;
    vmaddr a = resolve_operand(table);
    ip = vm.ip;
    return a;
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
        // The links lead up to the caller; a damaged one passes it by.
        if (caller != 0 && (r == 0 || r > caller)) frame_error();
        uint32_t k = vm_rd32(q + 4);
        if (k < 3) vm.shared_frames[k] = vm_rd32(q + 8);
        release_frame_contents(r);
        q = r;
        r = frame_prev(r);
    }
    vm.top = q;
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

// The descriptor tables of routine i are current already: the running
// routine is i and its record has not moved since it was selected.
inline bool routine_is_selected(uint32_t i) {
    return vm.routine_index == i && vm.routine == routine_record(i) && vm.routines != 0;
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

namespace {

// A frame under construction. The prologue keeps it in locals; the items
// that are rare in compiled code run out of line on a copy of it.
struct frame_build {
    vmaddr p;      // next prologue byte
    vmaddr ip;     // next caller operand
    vmaddr t;      // the frame's FP
    vmaddr cells;  // next cell (grows up)
    vmaddr slots;  // just above the next slot (grows down)
    int32_t refs;  // reference slots so far (owned slots must all come first)
    int32_t owned; // owned slots so far, also in vm.pending_owned
};

// Owned slots are claimed after anything that could raise, so a counted
// slot is always a complete one; the pending count makes a raise between
// items remove the frame with what it already owns. An owned slot after a
// reference would have frame removal release a caller's cell as a block.
inline void owned_room(const frame_build& f) {
    if (f.refs != 0 || f.slots - f.cells < 8) frame_error_at(f.ip);
}
inline void add_owned(uint8_t* m, frame_build& f, vmaddr block, uint32_t second) {
    owned_room(f);
    f.slots -= 8;
    host_wr64(m + f.slots, uint64_t(second) << 32 | block);
    vm.pending_owned = ++f.owned;
}
inline void add_ref(uint8_t* m, frame_build& f, vmaddr target) {
    if (f.slots - f.cells < 8) frame_error_at(f.ip);
    f.slots -= 8;
    host_wr64(m + f.slots, target);
    f.refs += 1;
}
inline vmaddr next_cell(frame_build& f) {
    if (f.slots - f.cells < 8) frame_error_at(f.ip);
    vmaddr c = f.cells;
    f.cells += 8;
    return c;
}

// The items compiled code seldom uses (arrays, array parameters, string
// results, channels, reservations). Caller operands go through the shared
// readers, with vm.ip written back first; so does anything that may raise.
[[gnu::noinline]] void rare_item(uint8_t item, frame_build& f, vmaddr caller) {
    uint8_t* const m = vm_base;
    switch (item) {
    case item_num_array:
    case item_str_array: {
        owned_room(f);
        vm.ip = f.ip;
        vmaddr a = prologue_array(f.p, item == item_num_array ? array_numbers : array_strings);
        add_owned(m, f, a, 0);
        return;
    }
    case item_val_num_array:
    case item_val_str_array: {
        vm.ip = f.ip;
        vmaddr holder = item == item_val_num_array ? number_array_operand() : string_array_operand();
        f.ip = vm.ip;
        owned_room(f);
        vmaddr a = array_copy(vm_rd32(holder));
        add_owned(m, f, a, 0);
        return;
    }
    case item_ref_num_array:
        add_ref(m, f, caller_operand<32>(m, vm.num_arr_desc, f.ip, caller));
        return;
    case item_ref_str_array:
        add_ref(m, f, caller_operand<32>(m, vm.str_arr_desc, f.ip, caller));
        return;
    case item_result_str: {
        vmaddr cell = caller_operand<40>(m, vm.str_desc, f.ip, caller);
        string_release(vm_rd32(cell));
        vm_wr32(cell, empty_string);
        add_ref(m, f, cell);
        return;
    }
    case item_channel: {
        int32_t local = int32_t(prologue_unsigned(m, f.p));
        vm.ip = f.ip;
        channel_ref ch = resolve_channel(read_int_operand(), caller);
        f.ip = vm.ip;
        vmaddr e = next_cell(f);
        vm_wr32(e, ch.owner);
        // Kept to 16 bits: in 32 bits the sums can overflow for a damaged number.
        vm_wr16(e + 4, uint16_t(uint32_t(ch.number) + channel_bias));
        vm_wr16(e + 6, uint16_t(uint32_t(local) + channel_bias));
        vm_wr16(f.t + fh_channels, uint16_t(vm_rds16(f.t + fh_channels) + 1));
        return;
    }
    case item_reserve: {
        uint32_t k = prologue_unsigned(m, f.p);
        if (k > (f.slots - f.cells) / 8) frame_error_at(f.ip);
        f.slots -= 8 * k;
        f.refs += int32_t(k);
        return;
    }
    default:
        frame_error_at(f.ip);
    }
}

// ---- decoded prologues ---------------------------------------------------
//
// Most prologues are a few bytes of counts and by-value, reference and
// result parameters. Such a prologue is decoded once into a summary, kept
// with a copy of the 16 bytes at its entry: a call whose entry and bytes
// match runs from the summary, which is a function of those bytes alone,
// so a program that rewrites its code or chains to another image simply
// misses. A summarised prologue cannot raise or stop once its room is
// checked, so it builds the frame without the pending count.

struct alignas(64) prologue_summary {
    vmaddr entry;        // the entry pointer
    uint32_t size;       // frame size; 0: this prologue is not summarised
    uint64_t bytes[2];   // the 16 bytes at entry
    vmaddr after;        // the first instruction after the prologue
    uint32_t counts;     // fh_owned | fh_refs << 16
    uint16_t numbers;    // declared number locals
    uint16_t strings;    // declared string locals
    bool unit;           // ends with item 32
    bool four_cells;     // at most 4 number locals and at least 4 entries in all
    uint64_t items;      // up to 8 of the items 8, 10, 16, 18 and 24, first in the low byte
};

constexpr uint32_t summary_slots = 256;
prologue_summary summaries[summary_slots];

inline prologue_summary& summary_slot(vmaddr entry) {
    return summaries[entry & (summary_slots - 1)];
}

// Decodes the prologue at entry into s, or leaves s.size 0 when it has
// other items, is longer than 16 bytes or would stop with a frame error
// (the general path then meets every case).
[[gnu::noinline, gnu::cold]] void summarise(const uint8_t* m, vmaddr entry, prologue_summary& s) {
    s.entry = entry;
    s.bytes[0] = host_rd64(m + entry);
    s.bytes[1] = host_rd64(m + (entry + 8));
    s.size = 0;
    vmaddr p = entry;
    uint32_t size = 2 * prologue_unsigned(m, p);
    uint32_t numbers = prologue_unsigned(m, p);
    uint32_t strings = prologue_unsigned(m, p);
    if (size < frame_header_size || (size - frame_header_size) % 8 != 0) return;
    uint64_t entries = uint64_t(numbers) + strings;
    uint32_t owned = strings, refs = 0, count = 0;
    uint64_t items = 0;
    for (;;) {
        if (p - entry >= 16) return;
        uint8_t item = m[p++];
        if (item == item_none) continue;
        if (item == item_end || item == item_end_unit) {
            if (p - entry > 16 || entries != (size - frame_header_size) / 8) return;
            s.unit = item == item_end_unit;
            break;
        }
        if (count == 8) return;
        switch (item) {
        case item_val_str:
            if (refs != 0) return;
            owned += 1;
            break;
        case item_ref_num:
        case item_ref_str:
        case item_result_num:
            refs += 1;
            break;
        case item_val_num:
            break;
        default:
            return;
        }
        items |= uint64_t(item) << (8 * count++);
        entries += 1;
    }
    if (numbers > 0xFFFF || strings > 0xFFFF) return;
    s.after = p;
    s.counts = (owned & 0xFFFF) | refs << 16;
    s.four_cells = numbers <= 4 && (size - frame_header_size) / 8 >= 4;
    s.numbers = uint16_t(numbers);
    s.strings = uint16_t(strings);
    s.items = items;
    s.size = size;
}

// Builds the frame of a summarised prologue at vm.top, which has room.
// The summary is read into locals first: it lies in memory that the
// stores below may alias as far as the compiler knows.
inline void enter_summarised(const prologue_summary& s, uint32_t routine_index) {
    uint8_t* const m = vm_base;
    const uint32_t size = s.size, numbers = s.numbers, strings = s.strings, counts = s.counts;
    const vmaddr after = s.after;
    const bool unit = s.unit;
    uint64_t items = s.items;
    const vmaddr caller = vm.fp;
    const vmaddr t = vm.top;
    const vmaddr nd = vm.num_desc, sd = vm.str_desc;
    vmaddr ip = vm.ip;
    uint8_t* const h = m + t;
    host_wr32(h + fh_saved_unit, vm.unit_frame);
    host_wr32(h + fh_prev, caller);
    host_wr32(h + fh_error_pos, 0);
    host_wr64(h + fh_error_text, 0);  // and fh_error_code
    host_wr32(h + fh_channels, 0);    // and fh_gosub_depth
    host_wr32(h + fh_owned, counts);  // and fh_refs
    vmaddr cells = t - size + 4;
    // A few number locals are the rule: four cells are zeroed at once when
    // the frame has them (what lies past the locals is written below).
    static const uint64_t zero_cells[4] = {int_zero_bits, int_zero_bits, int_zero_bits, int_zero_bits};
    if (s.four_cells) {
        std::memcpy(m + cells, zero_cells, sizeof zero_cells);
    } else {
        for (uint32_t i = 0; i < numbers; i++) host_wr64(m + (cells + 8 * i), int_zero_bits);
    }
    cells += 8 * numbers;
    vmaddr slots = t - 32;
    if (strings != 0) {
        const uint64_t empty = uint64_t(uint32_t(maxlen_undeclared)) << 32 | empty_string;
        for (uint8_t *c = m + slots, *e = c - 8 * strings; c != e;) {
            c -= 8;
            host_wr64(c + (0), empty);
        }
        slots -= 8 * strings;
    }
    for (; items != 0; items >>= 8) {
        switch (uint8_t(items)) {
        case item_val_num:
            host_wr64(m + cells, host_rd64(m + (caller_operand<32>(m, nd, ip, caller))));
            cells += 8;
            break;
        case item_val_str: {
            vmaddr b = host_rd32(m + (caller_operand<40>(m, sd, ip, caller)));
            host_wr32(m + b, host_rd32(m + b) + 1);  // string_retain
            slots -= 8;
            host_wr64(m + slots, uint64_t(uint32_t(maxlen_undeclared)) << 32 | b);
            break;
        }
        case item_ref_num:
            slots -= 8;
            host_wr64(m + slots, caller_operand<32>(m, nd, ip, caller));
            break;
        case item_ref_str:
            slots -= 8;
            host_wr64(m + slots, caller_operand<40>(m, sd, ip, caller));
            break;
        default: {  // item_result_num
            vmaddr cell = caller_operand<32>(m, nd, ip, caller);
            host_wr64(m + cell, int_zero_bits);
            slots -= 8;
            host_wr64(m + slots, cell);
            break;
        }
        }
    }
    if (caller != 0) host_wr64(m + (caller + fh_resume_ip), uint64_t(vm.routine_index) << 32 | ip);
    vm.pending_owned = -1;
    vm.fp = t;
    vm.top = t - size;
    vm.ip = after;
    if (unit) vm.unit_frame = t;
    // A call within one routine (recursion) finds its tables current: with
    // a caller the records cannot have been rebuilt since they were
    // selected (linking starts without a frame).
    if (caller == 0 || vm.routine_index != routine_index || vm.routine != routine_record(routine_index))
        select_routine(routine_index);
}

// The prologue in full: every item, shared frames, raises and stops.
void enter_general(uint32_t routine_index, vmaddr entry_pointer);

}  // namespace

// Caller operands resolve through the caller's tables and frame, which
// stay current until activation; vm.ip is written back before anything
// that reads it or may raise.
void enter_routine(uint32_t routine_index, vmaddr entry_pointer) {
    const uint8_t* const m = vm_base;
    prologue_summary& s = summary_slot(entry_pointer);
    if (__builtin_expect(s.entry != entry_pointer || host_rd64(m + entry_pointer) != s.bytes[0] ||
                             host_rd64(m + (entry_pointer + 8)) != s.bytes[1], 0))
        summarise(m, entry_pointer, s);
    // Room for the frame (a size of 0 never passes).
    if (__builtin_expect(s.size - 1 < vm.top - vm.stack_base, 1)) enter_summarised(s, routine_index);
    else enter_general(routine_index, entry_pointer);
}

const call_site call_site_general{};

void call_site_prepare(call_site& site, vmaddr entry_pointer, vmaddr operands) {
    site = call_site{};
    const uint8_t* const m = vm_base;
    prologue_summary s;
    summarise(m, entry_pointer, s);
    // The loop compares the 16 bytes at the entry in one load.
    if (s.size == 0 || entry_pointer > 0xFFFFFFF0u) return;
    call_site c;
    call_site::call_param param[8];  // in item order
    vmaddr ip = operands;
    for (uint64_t items = s.items; items != 0; items >>= 8) {
        uint8_t item = uint8_t(items);
        bool string = item == item_val_str || item == item_ref_str;
        if (!string && item != item_val_num && item != item_ref_num && item != item_result_num) return;
        // The caller operand as caller_operand reads it: frame cells and
        // the table's literals only.
        uint32_t w = host_rd32(m + ((string ? vm.str_desc : vm.num_desc) + 4 * uint32_t(m[ip])));
        uint32_t kind = w & 0xFFFF, off = w >> 16;
        call_site::call_param& p = param[c.params++];
        p.item = item;
        if (kind == 8) {
            p.mask = ~0u;
            p.v = 0u - off;
        } else if (kind == (string ? 40u : 32u)) {
            p.mask = 0;
            p.v = (string ? vm.string_ptr_base : vm.number_base1) + off;
        } else {
            return;
        }
        ip += 1;
    }
    // Where each parameter goes, as enter_summarised fills the frame:
    // cells upward after the number locals, slots downward after the
    // string locals.
    int32_t cell = 4 - int32_t(s.size) + 8 * int32_t(s.numbers), slot = -32 - 8 * int32_t(s.strings);
    call_site::call_param* const b = c.backward;
    for (int i = 0; i < c.params; i++) {
        if (param[i].item == item_val_num) {
            param[i].to = cell;
            cell += 8;
        } else {
            slot -= 8;
            param[i].to = slot;
        }
        b[c.params - 1 - i] = param[i];
    }
    c.fast = true;
    c.unit = s.unit;
    c.four_cells = s.four_cells;
    c.plain = s.numbers <= 4 && (s.size - frame_header_size) / 8 >= 2 && s.strings == 0 && !s.unit;
    c.cells = 4 - int32_t(s.size);
    c.numbers = s.numbers;
    c.strings = s.strings;
    c.size = s.size;
    c.counts = s.counts;
    c.bytes[0] = s.bytes[0];
    c.bytes[1] = s.bytes[1];
    c.after = s.after;
    c.resume = ip;
    c.resume_word = uint64_t(vm.routine_index) << 32 | ip;  // the record's routine: the caller
    site = c;
}

namespace {

[[gnu::noinline]] void enter_general(uint32_t routine_index, vmaddr entry_pointer) {
    uint8_t* const m = vm_base;
    const vmaddr caller = vm.fp;
    vmaddr link = caller;  // becomes the newest shared frame after item 36
    frame_build f;
    f.p = entry_pointer;
    f.ip = vm.ip;
    vmaddr top = vm.top;
    for (;;) {
        // Room, header, declared locals. The three counts are mostly one
        // byte each.
        uint32_t size, n, strings;
        uint32_t w = host_rd32(m + f.p);
        if ((w & 0x808080u) == 0) {
            size = 2 * (w & 0xFF);
            n = (w >> 8) & 0xFF;
            strings = (w >> 16) & 0xFF;
            f.p += 3;
        } else {
            size = 2 * prologue_unsigned(m, f.p);
            n = prologue_unsigned(m, f.p);
            strings = prologue_unsigned(m, f.p);
        }
        if (top - vm.stack_base < size) {
            vm.ip = f.ip;
            if (link != caller) drop_new_shared_frames(top, link, caller);
            raise_error(err_out_of_memory);
        }
        // Too small for the header: the areas could never meet.
        if (size < frame_header_size) frame_error_at(f.ip);
        f.t = top;
        // The frame lies inside the stack block: its host addresses are too.
        uint8_t* const h = m + f.t;
        host_wr32(h + fh_saved_unit, vm.unit_frame);
        host_wr32(h + fh_prev, link);
        host_wr32(h + fh_error_pos, 0);
        host_wr64(h + fh_error_text, 0);      // and fh_error_code
        host_wr32(h + fh_channels, 0);        // and fh_gosub_depth
        f.cells = f.t - size + 4;
        f.slots = f.t - 32;
        f.refs = 0;
        if (n > (f.slots - f.cells) / 8) frame_error_at(f.ip);
        for (uint32_t i = 0; i < n; i++, f.cells += 8) host_wr64(m + f.cells, int_zero_bits);
        if (strings > (f.slots - f.cells) / 8) frame_error_at(f.ip);
        for (uint32_t i = 0; i < strings; i++) {
            f.slots -= 8;
            host_wr64(m + f.slots, uint64_t(uint32_t(maxlen_undeclared)) << 32 | empty_string);
        }
        f.owned = int32_t(strings);
        vm.pending_owned = f.owned;

        for (;;) {
            uint8_t item = m[f.p++];
            switch (item) {
            case item_none:
                continue;
            case item_str_len: {
                uint32_t maxlen = (uint32_t(m[f.p]) << 16) | (uint32_t(m[f.p + 1]) << 8) | m[f.p + 2];
                f.p += 3;
                add_owned(m, f, empty_string, maxlen);
                continue;
            }
            case item_val_num: {
                vmaddr c = next_cell(f);
                host_wr64(m + c, host_rd64(m + (caller_operand<32>(m, vm.num_desc, f.ip, caller))));
                continue;
            }
            case item_val_str: {
                vmaddr b = host_rd32(m + (caller_operand<40>(m, vm.str_desc, f.ip, caller)));
                owned_room(f);
                host_wr32(m + b, host_rd32(m + b) + 1);  // string_retain
                add_owned(m, f, b, uint32_t(maxlen_undeclared));
                continue;
            }
            case item_ref_num:
                add_ref(m, f, caller_operand<32>(m, vm.num_desc, f.ip, caller));
                continue;
            case item_ref_str:
                add_ref(m, f, caller_operand<40>(m, vm.str_desc, f.ip, caller));
                continue;
            case item_result_num: {
                vmaddr cell = caller_operand<32>(m, vm.num_desc, f.ip, caller);
                host_wr64(m + cell, int_zero_bits);
                add_ref(m, f, cell);
                continue;
            }
            case item_end_unit:
            case item_end: {
                if (f.cells != f.slots) frame_error_at(f.ip);
                host_wr32(h + fh_owned, uint32_t(uint16_t(f.owned)) | uint32_t(f.refs) << 16);  // and fh_refs
                vm.pending_owned = -1;
                if (caller != 0) {
                    // fh_resume_ip, then fh_routine
                    host_wr64(m + (caller + fh_resume_ip), uint64_t(vm.routine_index) << 32 | f.ip);
                }
                vm.fp = f.t;
                vm.top = f.t - size;
                vm.ip = f.p;
                if (item == item_end_unit) vm.unit_frame = f.t;
                // A call within one routine (recursion) finds its tables current.
                if (caller == 0 || !routine_is_selected(routine_index)) select_routine(routine_index);
                return;
            }
            case item_shared: {
                uint32_t kind = m[f.p++];
                if (f.cells != f.slots) frame_error_at(f.ip);
                if (kind < 9 || kind > 11) {
                    vm.ip = f.ip;
                    fatal_stop("shared stack error");
                }
                uint32_t k = kind - 9;
                vmaddr new_top = f.t - size;
                // Room for the two words below it; still a partial frame if not.
                if (new_top - vm.stack_base < 8) {
                    vm.ip = f.ip;
                    raise_error(err_out_of_memory);
                }
                host_wr32(h + fh_saved_unit, 0);
                host_wr32(h + fh_resume_ip, 0);
                host_wr32(h + fh_routine, 0);
                vm_wr16(f.t + fh_owned, uint16_t(f.owned));
                vm_wr16(f.t + fh_refs, uint16_t(f.refs));
                vm.pending_owned = -1;
                vm_wr32(new_top, vm.shared_frames[k]);
                vm_wr32(new_top - 4, k);
                vm.shared_frames[k] = f.t;
                top = new_top - 8;
                vm.top = top;
                link = f.t;
                break;
            }
            case item_end_none: {
                // No frame: release what this prologue made, including any
                // shared frames, and put top back where it was. The caller
                // operands read stay read.
                vm.ip = f.ip;
                vm_wr16(f.t + fh_owned, uint16_t(f.owned));
                vm.pending_owned = -1;
                release_frame_contents(f.t);
                vm.top = f.t;
                if (link != caller) drop_new_shared_frames(f.t, link, caller);
                return;
            }
            default: {
                frame_build g = f;
                rare_item(item, g, caller);
                f = g;
                continue;
            }
            }
            break;  // item 36: build the routine's own frame
        }
    }
}

}  // namespace

vmaddr frame_prev(vmaddr f) {
    vmaddr r = vm_rd32(f + fh_prev);
    if (r != 0 && (r <= f || r > vm.stack_base + vm_stack_size - 4)) frame_error();
    return r;
}

void leave_routine() {
    vmaddr q = vm.fp;
    if (q == 0) return;
    const uint8_t* const m = vm_base;
    vm.unit_frame = host_rd32(m + (q + fh_saved_unit));
    for (;;) {
        // Most frames own nothing: no error text, no owned slot.
        if (host_rd32(m + (q + fh_error_text)) != 0 || host_rds16(m + (q + fh_owned)) != 0) release_frame_contents(q);
        vm.top = q;
        vmaddr r = host_rd32(m + (q + fh_prev));
        // Up the stack only (frame_prev): a damaged link must not send the
        // removal of shared frames round for ever.
        if (r != 0 && (r <= q || r > vm.stack_base + vm_stack_size - 4)) frame_error();
        vm.fp = r;
        if (r == 0) return;
        if (host_rd32(m + (r + fh_saved_unit)) != 0) {
            vm.ip = host_rd32(m + (r + fh_resume_ip));
            uint32_t i = host_rd32(m + (r + fh_routine));
            // A return within one routine (recursion) finds its tables current.
            if (!routine_is_selected(i)) select_routine(i);
            return;
        }
        // A shared frame goes with the frame that created it.
        uint32_t k = host_rd32(m + (q + 4));
        if (k < 3) vm.shared_frames[k] = host_rd32(m + (q + 8));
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
