// The Object interface: bif 508 (attribute names and values$ as string
// arrays) and bif 487 (the same as delimited strings).
#include <cctype>
#include <string>

#include "bifs/args.h"
#include "bifs/arrays.h"
#include "bifs/bifs.h"
#include "objects/objects.h"
#include "vm/errors.h"
#include "vm/frames.h"
#include "vm/state.h"
#include "vm/values/array.h"
#include "window/window.h"

namespace {

// The item delimiter is the array bifs'; SYS_INFO "delimiter" changes it
// through the object layer's copy, which is kept in step around each call.
struct delimiter_sync {
    delimiter_sync() { window_objects.delimiter = array_bifs.item_delimiter; }
    ~delimiter_sync() { array_bifs.item_delimiter = window_objects.delimiter; }
};

// A fresh one-dimensional string array in a scratch holder, owned here and
// freed when the call ends (also when it raises).
struct scratch_array {
    vmaddr holder = 0;
    scratch_array() {
        holder = block_alloc(4);
        vm_wr32(holder, 0);
        const int32_t bounds[2] = {1, 0};
        vm_wr32(holder, array_new(array_strings, 1, bounds, 0x7FFFFFFF));
    }
    ~scratch_array() {
        array_free(vm_rd32(holder));
        block_free(holder);
    }
    scratch_array(const scratch_array&) = delete;
    scratch_array& operator=(const scratch_array&) = delete;
};

bool is_prefix_of(const std::string& s, const char* word) {
    return !s.empty() && std::string(word).compare(0, s.size(), s) == 0 && s.size() <= std::string(word).size();
}

}  // namespace

// method, id (in, or out for CREATE), attributes, values$, values
void bif_object_interface() {
    object_call c;
    c.method = read_int_operand();
    c.id_cell = number_operand();
    c.attrs = string_array_operand();
    c.strs = string_array_operand();
    c.nums = number_array_operand();
    delimiter_sync sync;
    object_interface(c);
}

// The string form: attribute names and values$ are single strings, split
// at the delimiter (or taken whole for text and line attributes and the
// text-edit methods 22 and 24), then joined back after the call.
void bif_object_interface_string() {
    object_call c;
    c.method = read_int_operand();
    c.id_cell = number_operand();
    vmaddr attr_cell = string_operand();
    vmaddr strs_cell = string_operand();
    c.nums = number_array_operand();
    delimiter_sync sync;
    str_bytes ab = cell_bytes(attr_cell);
    std::string lower(reinterpret_cast<const char*>(ab.p), ab.n);
    for (char& ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));

    scratch_array attrs, strs;
    // The lower-cased names, in a scratch cell of their own.
    scratch_array lowered;
    {
        const int32_t bounds[2] = {1, 1};
        array_free(vm_rd32(lowered.holder));
        vm_wr32(lowered.holder, array_new(array_strings, 1, bounds, 0x7FFFFFFF));
    }
    vmaddr lower_cell = array_elements(vm_rd32(lowered.holder));
    string_set_bytes(lower_cell, lower.data(), int32_t(lower.size()));

    bool whole = is_prefix_of(lower, "line") || is_prefix_of(lower, "text") || c.method == 22 || c.method == 24;
    if (whole) {
        const int32_t bounds[2] = {1, 1};
        array_free(vm_rd32(attrs.holder));
        vm_wr32(attrs.holder, array_new(array_strings, 1, bounds, 0x7FFFFFFF));
        string_assign(array_elements(vm_rd32(attrs.holder)), cell_block(lower_cell));
        array_free(vm_rd32(strs.holder));
        vm_wr32(strs.holder, array_new(array_strings, 1, bounds, 0x7FFFFFFF));
        string_assign(array_elements(vm_rd32(strs.holder)), cell_block(strs_cell));
    } else {
        split_items(lower_cell, attrs.holder);
        split_items(strs_cell, strs.holder);
    }
    c.attrs = attrs.holder;
    c.strs = strs.holder;
    object_interface(c);
    join_items(strs_cell, strs.holder);
}

// --- the channels associated with a window (bifs 488 to 492) ---------------

namespace {

// The record of window n for the channel bifs: -11220 above the highest
// window in use (or below 0), -11221 for a free record.
window_record& channel_window(int32_t n) {
    if (n < 0 || n > windows.highest) raise_error(err_obj_bad_id);
    window_record& w = windows.win[n];
    if (w.tk_window == window_free) raise_error(err_obj_freed);
    return w;
}

// A channel as the pair the list keeps: the owner frame's offset in the
// value stack and the channel's number there, as bif 102 reports them.
std::pair<int32_t, int32_t> channel_pair(int32_t channel) {
    channel_ref r = resolve_channel(channel, vm.fp);
    return {static_cast<int32_t>(r.owner - vm.stack_base), r.number};
}

}  // namespace

// window, channel: the channel's pair is appended to the window's list
void bif_attach_window_channel() {
    int32_t n = read_int_operand();
    int32_t ch = read_int_operand();
    window_record& w = channel_window(n);
    w.channels.push_back(channel_pair(ch));
}

// window, channel: every occurrence of the channel's pair leaves the list
void bif_detach_window_channel() {
    int32_t n = read_int_operand();
    int32_t ch = read_int_operand();
    window_record& w = channel_window(n);
    auto p = channel_pair(ch);
    std::erase(w.channels, p);
}

// window, first, second, index: with 0 <= index < the list's length in
// values, first and second := the pair there and index += 2; otherwise
// index := 0
void bif_next_window_channel() {
    int32_t n = read_int_operand();
    vmaddr first = number_operand();
    vmaddr second = number_operand();
    vmaddr index = number_operand();
    window_record& w = channel_window(n);
    int32_t i = num_to_int(index);
    int64_t length = 2 * int64_t(w.channels.size());
    if (i < 0 || i >= length) {
        set_integer(index, 0);
        return;
    }
    // A pair is two values: an odd index starts in the middle of one.
    auto value = [&](int64_t k) {
        const auto& pr = w.channels[size_t(k / 2)];
        return k % 2 == 0 ? pr.first : pr.second;
    };
    set_integer(first, value(i));
    set_integer(second, i + 1 < length ? value(i + 1) : 0);
    set_integer(index, i + 2);
}

// window, first, second: every pair equal to (first, second) leaves the list
void bif_remove_window_channel_pair() {
    int32_t n = read_int_operand();
    int32_t a = read_int_operand();
    int32_t b = read_int_operand();
    window_record& w = channel_window(n);
    std::erase(w.channels, std::pair<int32_t, int32_t>{a, b});
}
