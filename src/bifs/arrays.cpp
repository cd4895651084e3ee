// Array bifs: element counts and bounds, declared lengths, re-dimensioning
// from a bounds string, and the join and split of string arrays at the
// item delimiter.
#include "bifs/arrays.h"

#include <cstring>

#include "bifs/args.h"
#include "bifs/bifs.h"
#include "vm/errors.h"
#include "vm/operands.h"
#include "vm/values/array.h"
#include "vm/values/number.h"
#include "vm/values/string.h"

array_state array_bifs;

void arrays_reset() { array_bifs = array_state{}; }

namespace {

enum : int32_t {
    err_size_index = 4004,      // "SIZE index out of range."
    err_lbound_index = 4008,    // "LBOUND index out of range."
    err_illegal_bounds = 6005,  // "Illegal array bounds."
};

// A dimension number that means "none given".
constexpr int32_t no_dimension = 0x7FFFFFFF;
constexpr int max_dims = 30;

// The largest element count whose block size, 20 + 8 × (dims + count),
// still fits in 32 bits (and whose count fits the signed count field).
constexpr int64_t max_elements(int dims) { return (0xFFFFFFFFll - 20) / 8 - dims; }

void size_of(vmaddr holder, bool zero_is_total) {
    vmaddr a = array_of(holder);
    int32_t d = read_int_operand();
    vmaddr out = number_operand();
    int32_t v;
    if (d == no_dimension || (d == 0 && zero_is_total)) v = array_count(a);
    else if (d >= 1 && d <= array_dims(a)) v = array_dim_count(a, d - 1);
    else raise_error(err_size_index);
    set_integer(out, v);
}

void lbound_of(vmaddr holder, bool zero_is_none) {
    vmaddr a = array_of(holder);
    int32_t d = read_int_operand();
    vmaddr out = number_operand();
    int32_t dims = array_dims(a);
    if (d == no_dimension || (d == 0 && zero_is_none)) {
        if (dims != 1) raise_error(err_lbound_index);
        d = 1;
    }
    if (d < 1 || d > dims) raise_error(err_lbound_index);
    set_integer(out, array_lower(a, d - 1));
}

// Elements keep their row-major positions: only the shape changes.
void redim_by_bounds(vmaddr holder) {
    vmaddr bounds = cell_block(string_operand());
    vmaddr a = array_of(holder);
    int dims = array_dims(a);
    if (dims < 1 || dims > max_dims) raise_error(err_illegal_bounds);
    int32_t lower[max_dims];
    int64_t count[max_dims];
    for (int k = 0; k < dims; ++k) {
        lower[k] = int32_t(string_be32_at(bounds, 8 * k));
        count[k] = int32_t(string_be32_at(bounds, 8 * k + 4));
    }
    int64_t n = array_count_check(count, dims);
    array_set_count(holder, n);
    a = array_of(holder);
    for (int k = 0; k < dims; ++k) {
        vm_wr32(a + 20 + 8 * k, uint32_t(lower[k]));
        vm_wr32(a + 24 + 8 * k, uint32_t(count[k]));
    }
}

}  // namespace

int64_t array_count_check(const int64_t* counts, int dims) {
    int64_t n = 1;
    bool too_large = false;
    for (int k = 0; k < dims; ++k) {
        if (counts[k] < 0) raise_error(err_illegal_bounds);
        if (counts[k] == 0) n = 0;
        else if (n > max_elements(dims) / counts[k]) too_large = true;  // a later 0 still wins
        else n *= counts[k];
    }
    if (n != 0 && (too_large || n > max_elements(dims))) raise_error(err_array_too_large);
    return n;
}

void array_set_count(vmaddr holder, int64_t n) {
    vmaddr a = array_of(holder);
    int32_t current = array_count(a);
    if (n > current) {
        uint32_t size = 20 + 8 * uint32_t(array_dims(a) + n);
        a = block_grow(holder, block_size(a), size);
        array_init_elements(a, current, int32_t(n));
    } else if (n < current && array_type(a) == array_strings) {
        vmaddr e = array_elements(a);
        for (int64_t i = n; i < current; ++i) string_release(vm_rd32(e + 8 * uint32_t(i)));
    }
    vm_wr32(a + 16, uint32_t(n));
    if (n > vm_rds32(a + 8)) vm_wr32(a + 8, uint32_t(n));
}

void join_items(vmaddr str_cell, vmaddr holder) {
    vmaddr a = array_of(holder);
    int32_t n = array_count(a);
    vmaddr e = array_elements(a);
    if (n <= 0) return string_assign(str_cell, empty_string);
    if (n == 1) return string_assign(str_cell, cell_block(e));
    int64_t total = n - 1;
    for (int32_t i = 0; i < n; ++i) total += cell_bytes(e + 8 * uint32_t(i)).n;
    if (total > cell_maxlen(str_cell)) raise_error(err_string_too_long);
    // Built apart and then assigned, since str_cell may be one of the elements.
    vmaddr block = new_string(uint32_t(total));
    uint8_t* q = vm_ptr(str_text(block));
    for (int32_t i = 0; i < n; ++i) {
        str_bytes s = cell_bytes(e + 8 * uint32_t(i));
        std::memmove(q, s.p, s.n);  // a damaged item may run over the new block
        q += s.n;
        if (i + 1 < n) *q++ = array_bifs.item_delimiter;
    }
    string_assign(str_cell, block);
    string_release(block);
}

// Only the first dimension's count changes; for an array of more
// dimensions the items fill the first elements in row-major order.
void split_items(vmaddr str_cell, vmaddr holder) {
    // The text may be an element of this very array, which the re-count
    // can release or move.
    string_hold hold(cell_block(str_cell));
    str_bytes s = string_bytes(hold.block);
    int64_t items = 0;
    if (s.n > 0) {
        items = 1;
        for (const uint8_t* p = s.p; (p = static_cast<const uint8_t*>(
                 std::memchr(p, array_bifs.item_delimiter, size_t(s.p + s.n - p)))) != nullptr;
             ++p)
            ++items;
    }
    vmaddr a = array_of(holder);
    int dims = array_dims(a);
    if (dims < 1 || dims > max_dims) raise_error(err_illegal_bounds);
    int64_t count[max_dims];
    count[0] = items;
    for (int k = 1; k < dims; ++k) count[k] = array_dim_count(a, k);
    int64_t n = array_count_check(count, dims);
    // Another dimension of count 0 leaves no room for the items.
    if (n < items) raise_error(err_illegal_bounds);
    array_set_count(holder, n);
    a = array_of(holder);
    vm_wr32(a + 24, uint32_t(items));

    vmaddr e = array_elements(a);
    const uint8_t* p = s.p;
    const uint8_t* end = s.p + s.n;
    for (int64_t i = 0; i < items; ++i) {
        const uint8_t* d = static_cast<const uint8_t*>(std::memchr(p, array_bifs.item_delimiter, size_t(end - p)));
        if (!d) d = end;
        vmaddr cell = e + 8 * uint32_t(i);
        if (d == p) string_assign(cell, empty_string);
        else string_set_bytes(cell, p, int32_t(d - p));
        p = d + 1;
    }
}

void bif_SIZE() { size_of(number_array_operand(), true); }
void bif_SIZE_strings() { size_of(string_array_operand(), true); }
void bif_SIZE_given() { size_of(number_array_operand(), false); }
void bif_SIZE_given_strings() { size_of(string_array_operand(), false); }
void bif_LBOUND() { lbound_of(number_array_operand(), true); }
void bif_LBOUND_strings() { lbound_of(string_array_operand(), true); }
void bif_LBOUND_given() { lbound_of(number_array_operand(), false); }
void bif_LBOUND_given_strings() { lbound_of(string_array_operand(), false); }

void bif_MAXSIZE() {
    number_array_operand();
    set_integer(number_operand(), 0x7FFFFFFF);
}

void bif_MAXSIZE_strings() {
    string_array_operand();
    set_integer(number_operand(), 0x7FFFFFFF);
}

void bif_MAXLEN() {
    vmaddr s = string_operand();
    set_integer(number_operand(), cell_maxlen(s));
}

void bif_MAXLEN_strings() {
    vmaddr a = array_of(string_array_operand());
    set_integer(number_operand(), vm_rds32(a + 12));
}

void bif_redim_by_bounds() { redim_by_bounds(number_array_operand()); }
void bif_redim_by_bounds_strings() { redim_by_bounds(string_array_operand()); }

void bif_join_split() {
    vmaddr s = string_operand();
    vmaddr holder = string_array_operand();
    if (read_int_operand() != 0) join_items(s, holder);
    else split_items(s, holder);
}
