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
#include <cstring>

#include "vm/inline.h"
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

// ---- the common cases in line, for the interpreter loop -------------------
//
// Each does exactly what the full operation (str_concat_cells,
// str_substr_cells, packb_cells, unpackb_cells) does in its commonest case
// and returns true, or touches nothing and returns false; the caller then
// runs the full operation, which raises, allocates and handles the rest.
// None of them writes a block that another cell shares (refcnt 1), reads
// or writes past a block's usable size, or lets an address wrap.

// Text copies of up to 16 bytes in line (eight at a time where the ranges
// allow), anything else, overlapping ranges and text near the top of the
// region by vm_move_bytes.
inline void str_copy_text(vmaddr dst, vmaddr src, int64_t n) {
    if (n <= 0) return;
    if (n <= 16 && uint64_t(dst) + 16 <= 0xFFFFFFFFull && uint64_t(src) + 16 <= 0xFFFFFFFFull &&
        (dst + n <= src || src + n <= dst)) {
        uint8_t* d = vm_ptr(dst);
        const uint8_t* s = vm_ptr(src);
        if (n >= 8) {
            uint64_t a, b;
            std::memcpy(&a, s, 8);
            std::memcpy(&b, s + n - 8, 8);
            std::memcpy(d, &a, 8);
            std::memcpy(d + n - 8, &b, 8);
        } else {
            for (int64_t i = 0; i < n; i++) d[i] = s[i];
        }
        return;
    }
    vm_move_bytes(dst, src, uint32_t(n));
}

// Header words read as the full operations read them: VM addresses wrap.
YB_INLINE uint32_t str_word(const uint8_t* m, vmaddr a) { return host_rd32(m + a); }

// r = a & b where r's block is a's, its own and with room, and b another
// block of 1 to 8 bytes (the append of a character or a short piece). The
// piece is read whole before it is written, as a move would.
YB_INLINE bool str_append_in_place(uint8_t* m, vmaddr a_cell, vmaddr b_cell, vmaddr r_cell) {
    vmaddr rb = str_word(m, r_cell);
    vmaddr bb = str_word(m, b_cell);
    if (str_word(m, a_cell) != rb || rb == bb) return false;
    int32_t la = int32_t(str_word(m, rb + 4));
    int32_t lb = int32_t(str_word(m, bb + 4));
    if (la < 0 || uint32_t(lb) - 1 >= 8) return false;
    int64_t total = int64_t(la) + lb;
    if (total > int32_t(str_word(m, r_cell + 4)) || str_word(m, rb) != 1 ||
        uint64_t(str_word(m, rb - 8)) < uint64_t(total) + 8)
        return false;
    if (lb == 1) {
        // One character, the common case: one byte, its addresses wrapping
        // as the full operation's would.
        m[vmaddr(rb + 8 + uint32_t(la))] = m[vmaddr(bb + 8)];
    } else {
        if (uint64_t(rb) + 8 + uint64_t(total) > 0xFFFFFFFFull || bb > 0xFFFFFFFFu - 16) return false;
        uint64_t w;
        std::memcpy(&w, m + bb + 8, 8);
        uint8_t* d = m + rb + 8 + uint32_t(la);
        for (int32_t i = 0; i < lb; i++) d[i] = uint8_t(w >> (8 * i));
    }
    host_wr32(m + vmaddr(rb + 4), uint32_t(total));
    return true;
}

// r = a[from:to] (a non-empty piece), r's block not a's, its own, with room.
YB_INLINE bool str_substr_in_place(uint8_t* m, vmaddr a_cell, int32_t from, int32_t to, vmaddr r_cell) {
    vmaddr ab = str_word(m, a_cell);
    vmaddr rb = str_word(m, r_cell);
    int32_t la = int32_t(str_word(m, ab + 4));
    if (la < 0) la = 0;
    int64_t start = int64_t(from < 1 ? 1 : from) - 1;
    int64_t stop = to < 0 ? 0 : to > la ? la : to;
    int64_t n = stop - start;
    if (n <= 0 || rb == ab || n > int32_t(str_word(m, r_cell + 4)) || str_word(m, rb) != 1 ||
        uint64_t(str_word(m, rb - 8)) < uint64_t(n) + 8)
        return false;
    str_copy_text(rb + 8, ab + 8 + uint32_t(start), n);
    host_wr32(m + vmaddr(rb + 4), uint32_t(n));
    return true;
}

// PACKB of one whole byte (c = 8 at a byte boundary p) inside a string
// whose block is its own with room for the text it has: CHR$ into a
// one-character string. The string keeps its block and its length.
YB_INLINE bool str_put_byte_in_place(uint8_t* m, vmaddr cell, int32_t p, int32_t c, uint32_t v) {
    if (c != 8 || p <= 0 || ((p - 1) & 7) != 0) return false;
    vmaddr b = str_word(m, cell);
    int32_t len = int32_t(str_word(m, b + 4));
    uint32_t i = uint32_t(p - 1) / 8;
    if (len < 0 || i >= uint32_t(len) || len > int32_t(str_word(m, cell + 4)) || str_word(m, b) != 1 ||
        uint64_t(str_word(m, b - 8)) < uint64_t(uint32_t(len)) + 8)
        return false;
    m[vmaddr(b + 8 + i)] = uint8_t(v);
    return true;
}

// UNPACKB of one whole byte (c = 8, or -8 signed, at a byte boundary p)
// inside a string of up to 1 MiB (longer ones are checked against the
// live blocks, out of line): ASC.
YB_INLINE bool str_get_byte(const uint8_t* m, vmaddr cell, int32_t p, int32_t c, int32_t& value) {
    if ((c != 8 && c != -8) || p <= 0 || ((p - 1) & 7) != 0) return false;
    vmaddr b = str_word(m, cell);
    vmaddr text = b + 8;
    uint32_t len = str_word(m, b + 4);
    uint32_t i = uint32_t(p - 1) / 8;
    if (len - 1 >= (1u << 20) || i >= len || i >= 0xFFFFFFFFu - text) return false;
    uint8_t byte = m[text + i];
    value = c < 0 ? int32_t(int8_t(byte)) : int32_t(byte);
    return true;
}
