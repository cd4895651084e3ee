// String blocks (refcnt, len, text) and string cells (addr, maxlen).
// Blocks are shared and copied on write; the empty string is one static
// block that is never written in place and never freed.
//
// A block may be written in place only when its refcnt is 1 and its hidden
// header says it has room. Literal blocks inside the image have no hidden
// header, but their stored refcnt of 2 keeps them from reaching that test;
// the empty string's header claims no room at all, so it is always replaced.
#pragma once

#include <cstdint>

#include "vm/memory.h"

constexpr int32_t maxlen_undeclared = 0x7FFFFFFF;

// The static empty string block (in the region's static area).
extern vmaddr empty_string;

inline int32_t str_refcnt(vmaddr block) { return vm_rds32(block); }
inline int32_t str_len(vmaddr block) { return vm_rds32(block + 4); }
inline vmaddr str_text(vmaddr block) { return block + 8; }
inline vmaddr cell_block(vmaddr cell) { return vm_rd32(cell); }
inline int32_t cell_maxlen(vmaddr cell) { return vm_rds32(cell + 4); }

// Set up the empty string block. Safe to call any number of times; the
// linking step and test fixtures call it after vm_memory_init.
void strings_init();

// A fresh block with refcnt 1 and len n, and a quarter of headroom; the text is unset.
vmaddr new_string(uint32_t n);

inline void string_retain(vmaddr block) { vm_wr32(block, vm_rd32(block) + 1); }
// The empty string's count means nothing and may drift below zero.
inline void string_release(vmaddr block) {
    if (block == 0) return;
    uint32_t rc = vm_rd32(block) - 1;
    vm_wr32(block, rc);
    if (rc == 0 && block != empty_string) block_free(block);
}
// No length check. Counting up before releasing makes self-assignment safe.
inline void string_share(vmaddr slot, vmaddr block) {
    string_retain(block);
    string_release(vm_rd32(slot));
    vm_wr32(slot, block);
}
// Raises 1106 (cell unchanged) when the block is longer than the cell's maxlen.
void string_assign(vmaddr cell, vmaddr block);
// Both raise 1106 when n exceeds the cell's maxlen, and return a block the
// caller may write n text bytes into. _keep keeps the old text (cut to n,
// len set to what was kept, unless the block was reused as it was);
// _new gives a replacement len n and unset text. A negative n counts as 0.
//
// The common case (an unshared block with room, n within maxlen) is in
// line; anything else goes to the _slow forms, which do the whole job.
vmaddr string_prepare_keep_slow(vmaddr cell, int32_t n);
vmaddr string_prepare_new_slow(vmaddr cell, int32_t n);
// A block may be written in place only when nothing else shares it and
// its hidden header (the usable size, memory.h) leaves room for the two
// header words and n bytes of text.
inline bool string_fits_in_place(vmaddr cell, vmaddr block, int32_t n) {
    return n >= 0 && n <= cell_maxlen(cell) && str_refcnt(block) == 1 &&
           uint64_t(vm_rd32(block - 8)) >= uint64_t(uint32_t(n)) + 8;
}
inline vmaddr string_prepare_keep(vmaddr cell, int32_t n) {
    vmaddr old = cell_block(cell);
    if (string_fits_in_place(cell, old, n)) return old;
    return string_prepare_keep_slow(cell, n);
}
inline vmaddr string_prepare_new(vmaddr cell, int32_t n) {
    vmaddr old = cell_block(cell);
    if (string_fits_in_place(cell, old, n)) return old;
    return string_prepare_new_slow(cell, n);
}
// `bytes` may point into the cell's own text.
void string_set_bytes(vmaddr cell, const void* bytes, int32_t n);
void string_set_cstr(vmaddr cell, const char* text);
// Copy into a NUL-terminated buffer of `size` bytes, cutting to size - 1
// characters; returns the length copied.
int32_t string_to_cstr(char* buffer, vmaddr block, int32_t size);
int32_t string_to_upper_cstr(char* buffer, vmaddr block, int32_t size);
// Bytes outside the text read as 0.
uint8_t string_byte_at(vmaddr block, int32_t pos);
uint32_t string_be32_at(vmaddr block, int32_t pos);
