// String opcodes: assignment, comparisons, concatenation, substring and
// substring assignment. Blocks are shared; text is copied only where a
// shared or too small block must be written, and the self-referencing
// cases (a = a & b, a = a[1:n]) work in place when they can.
#include <algorithm>
#include <cstring>

#include "vm/errors.h"
#include "vm/opcodes.h"
#include "vm/operands.h"
#include "vm/values/string.h"

namespace {

// A damaged block may claim a negative length; it reads as empty.
inline int32_t length_of(vmaddr block) { return std::max(str_len(block), 0); }

inline void set_len(vmaddr block, int64_t n) { vm_wr32(block + 4, uint32_t(n)); }

inline void make_empty(vmaddr cell) { string_share(cell, empty_string); }

// Bytes compare unsigned; a proper prefix is the smaller string.
int compare_strings(vmaddr a, vmaddr b) {
    int32_t la = length_of(a), lb = length_of(b);
    uint32_t n = uint32_t(std::min(la, lb));
    vmaddr ta = str_text(a), tb = str_text(b);
    if (uint64_t(ta) + n <= 0xFFFFFFFFull && uint64_t(tb) + n <= 0xFFFFFFFFull) {
        int r = std::memcmp(vm_ptr(ta), vm_ptr(tb), n);
        if (r != 0) return r;
    } else {
        // Text running past the top of the region wraps, as the address does.
        for (uint32_t i = 0; i < n; i++) {
            int r = int(vm_rd8(ta + i)) - int(vm_rd8(tb + i));
            if (r != 0) return r;
        }
    }
    return la < lb ? -1 : la > lb ? 1 : 0;
}

inline void check_room(vmaddr cell, int64_t n) {
    if (n > cell_maxlen(cell)) raise_error(err_string_too_long);
}

// Replaces the cell's block by a fresh one (when the old text is still
// needed while the new one is built).
inline void install(vmaddr cell, vmaddr block) {
    string_release(cell_block(cell));
    vm_wr32(cell, block);
}

}  // namespace

void op_str_assign() {
    vmaddr src = string_operand();
    string_assign(string_operand(), cell_block(src));
}

bool str_equal_cells(vmaddr a_cell, vmaddr b_cell) {
    vmaddr a = cell_block(a_cell);
    vmaddr b = cell_block(b_cell);
    return a == b || (length_of(a) == length_of(b) && compare_strings(a, b) == 0);
}

int str_compare_cells(vmaddr a_cell, vmaddr b_cell) {
    return compare_strings(cell_block(a_cell), cell_block(b_cell));
}

void op_str_eq() {
    vmaddr a = string_operand();
    vm.cond = str_equal_cells(a, string_operand());
}

void op_str_gt() {
    vmaddr a = string_operand();
    vm.cond = str_compare_cells(a, string_operand()) > 0;
}

void op_str_ge() {
    vmaddr a = string_operand();
    vm.cond = str_compare_cells(a, string_operand()) >= 0;
}

void op_str_concat() {
    vmaddr a = string_operand();
    vmaddr b = string_operand();
    str_concat_cells(a, b, string_operand());
}

void str_concat_cells(vmaddr a_cell, vmaddr b_cell, vmaddr r) {
    vmaddr a = cell_block(a_cell);
    vmaddr b = cell_block(b_cell);
    vmaddr old = cell_block(r);
    int32_t la = length_of(a), lb = length_of(b);
    int64_t total = int64_t(la) + lb;
    if (total == 0) {
        make_empty(r);  // no length check: the empty string always fits
        return;
    }
    check_room(r, total);
    if (old == b) {
        // b's text must survive until it is copied: build a new block.
        vmaddr m = new_string(uint32_t(total));
        str_copy_text(str_text(m) + la, str_text(b), lb);
        str_copy_text(str_text(m), str_text(a), la);
        set_len(m, total);
        install(r, m);
        return;
    }
    if (old == a) {
        // a's text stays at the start, in place when the block allows;
        // otherwise prepare_keep has copied it (and may have freed a).
        vmaddr m = string_prepare_keep(r, int32_t(total));
        str_copy_text(str_text(m) + la, str_text(b), lb);
        set_len(m, total);
        return;
    }
    vmaddr m = string_prepare_new(r, int32_t(total));
    str_copy_text(str_text(m) + la, str_text(b), lb);
    str_copy_text(str_text(m), str_text(a), la);
    set_len(m, total);
}

void op_str_substr() {
    vmaddr a = string_operand();
    int32_t from = read_int_operand();
    int32_t to = read_int_operand();
    str_substr_cells(a, from, to, string_operand());
}

void str_substr_cells(vmaddr a_cell, int32_t from, int32_t to, vmaddr r) {
    vmaddr a = cell_block(a_cell);
    int32_t la = length_of(a);
    int64_t start = int64_t(std::max(from, 1)) - 1;
    int64_t stop = std::clamp(to, 0, la);
    int64_t n = stop - start;
    if (n <= 0) {
        make_empty(r);
        return;
    }
    if (cell_block(r) == a) {
        if (start == 0) {
            // A left cut: shorten in place when the block is ours alone.
            vmaddr m = string_prepare_keep(r, int32_t(n));
            set_len(m, n);
        } else {
            check_room(r, n);
            vmaddr m = new_string(uint32_t(n));
            str_copy_text(str_text(m), str_text(a) + uint32_t(start), n);
            install(r, m);
        }
        return;
    }
    vmaddr m = string_prepare_new(r, int32_t(n));
    str_copy_text(str_text(m), str_text(a) + uint32_t(start), n);
    set_len(m, n);
}

void op_str_subassign() {
    vmaddr s = cell_block(string_operand());
    vmaddr t = string_operand();
    int32_t from = read_int_operand();
    int32_t to = read_int_operand();
    vmaddr old = cell_block(t);
    int64_t ls = length_of(s), c = length_of(old);
    int64_t start = int64_t(std::max(from, 1)) - 1;
    int64_t stop = std::min<int64_t>(to, c);
    if (stop < start) {
        start = std::min(start, c);  // an insertion
        stop = start;
    }
    int64_t delta = ls - (stop - start);
    int64_t n = c + delta;
    if (n == 0) {
        make_empty(t);
        return;
    }
    check_room(t, n);
    if (old == s) {
        vmaddr m = new_string(uint32_t(n));
        str_copy_text(str_text(m), str_text(old), start);
        str_copy_text(str_text(m) + uint32_t(start), str_text(s), ls);
        str_copy_text(str_text(m) + uint32_t(start + ls), str_text(old) + uint32_t(stop), c - stop);
        set_len(m, n);
        install(t, m);
        return;
    }
    vmaddr h = string_prepare_keep(t, int32_t(delta <= 0 ? c : n));
    set_len(h, n);
    str_copy_text(str_text(h) + uint32_t(start + ls), str_text(h) + uint32_t(stop), c - stop);
    str_copy_text(str_text(h) + uint32_t(start), str_text(s), ls);
}
