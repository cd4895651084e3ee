// Array blocks: dims, element type (-1 numbers, -2 strings), high-water
// count, maxlen of new string elements, current count, then per dimension
// (lower bound, count), then row-major 8-byte elements.
#pragma once

#include <cstdint>

#include "vm/errors.h"
#include "vm/memory.h"

constexpr int32_t array_numbers = -1;
constexpr int32_t array_strings = -2;
constexpr int32_t array_max_dims = 30;

inline int32_t array_dims(vmaddr a) { return vm_rds32(a); }
inline int32_t array_type(vmaddr a) { return vm_rds32(a + 4); }
inline int32_t array_high_water(vmaddr a) { return vm_rds32(a + 8); }
inline int32_t array_maxlen(vmaddr a) { return vm_rds32(a + 12); }
inline int32_t array_count(vmaddr a) { return vm_rds32(a + 16); }
inline int32_t array_lower(vmaddr a, int k) { return vm_rds32(a + 20 + 8 * k); }
inline int32_t array_dim_count(vmaddr a, int k) { return vm_rds32(a + 24 + 8 * k); }
inline vmaddr array_elements(vmaddr a) { return a + 20 + 8 * vm_rd32(a); }

// A copy of the template's header (with the given maxlen) and fresh elements.
vmaddr array_create(vmaddr templ, int32_t maxlen);
// A fresh array: `bounds` holds (lower bound, count) per dimension. The
// element count is their product; a product that is negative or too large
// for the address space raises 5001, as do more than 30 dimensions.
vmaddr array_new(int32_t type, int32_t dims, const int32_t* bounds, int32_t maxlen);
void array_init_elements(vmaddr a, int32_t from, int32_t to);
void array_free(vmaddr a);
vmaddr array_copy(vmaddr a);

// One-dimensional access: the bound tested is the current element count.
inline vmaddr array_element_1d(vmaddr a, int32_t s) {
    uint32_t i = uint32_t(s) - uint32_t(array_lower(a, 0));
    int32_t count = array_count(a);
    if (count <= 0 || i >= uint32_t(count)) raise_error(err_subscript);
    return array_elements(a) + 8 * i;
}
// Address of the element with the given subscripts (one per dimension);
// raises 2001 when a subscript is out of bounds.
vmaddr array_element(vmaddr a, const int32_t* subscripts, int n);
