// Array blocks: dims, element type (-1 numbers, -2 strings), high-water
// count, maxlen of new string elements, current count, then per dimension
// (lower bound, count), then row-major 8-byte elements.
#pragma once

#include <cstdint>

#include "vm/memory.h"

constexpr int32_t array_numbers = -1;
constexpr int32_t array_strings = -2;

inline int32_t array_dims(vmaddr a) { return vm_rds32(a); }
inline int32_t array_type(vmaddr a) { return vm_rds32(a + 4); }
inline int32_t array_count(vmaddr a) { return vm_rds32(a + 16); }
inline int32_t array_lower(vmaddr a, int k) { return vm_rds32(a + 20 + 8 * k); }
inline int32_t array_dim_count(vmaddr a, int k) { return vm_rds32(a + 24 + 8 * k); }
inline vmaddr array_elements(vmaddr a) { return a + 20 + 8 * vm_rd32(a); }

vmaddr array_create(vmaddr templ, int32_t maxlen);
void array_init_elements(vmaddr a, int32_t from, int32_t to);
void array_free(vmaddr a);
vmaddr array_copy(vmaddr a);
// Address of the element with the given subscripts (one per dimension);
// raises 2001 when a subscript is out of bounds.
vmaddr array_element(vmaddr a, const int32_t* subscripts, int n);
