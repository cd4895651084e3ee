// String blocks (refcnt, len, text) and string cells (addr, maxlen).
// Blocks are shared and copied on write; the empty string is one static
// block that is never written in place and never freed.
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

// Set up the empty string block; called by vm_memory_init's users once.
void strings_init();

vmaddr new_string(uint32_t n);
void string_release(vmaddr block);
void string_share(vmaddr slot, vmaddr block);
void string_assign(vmaddr cell, vmaddr block);
vmaddr string_prepare_keep(vmaddr cell, int32_t n);
vmaddr string_prepare_new(vmaddr cell, int32_t n);
void string_set_bytes(vmaddr cell, const void* bytes, int32_t n);
void string_set_cstr(vmaddr cell, const char* text);
int32_t string_to_cstr(char* buffer, vmaddr block, int32_t size);
int32_t string_to_upper_cstr(char* buffer, vmaddr block, int32_t size);
uint8_t string_byte_at(vmaddr block, int32_t pos);
uint32_t string_be32_at(vmaddr block, int32_t pos);
