// String blocks: allocation with headroom, copy on write, C-string views.
#include "vm/values/string.h"

#include <cctype>
#include <cstring>

#include "vm/errors.h"

// A fixed place in the static area, below anything block_alloc hands out.
vmaddr empty_string = 0x1000;

namespace {

// A block is written in place only when nothing else shares it and its
// hidden header leaves room for the header words and n bytes of text.
inline bool writable_in_place(vmaddr block, uint32_t n) {
    return str_refcnt(block) == 1 && uint64_t(block_size(block)) >= uint64_t(n) + 8;
}

inline int32_t clamp_len(int32_t n) { return n < 0 ? 0 : n; }

inline void check_maxlen(vmaddr cell, int32_t n) {
    if (n > cell_maxlen(cell)) raise_error(err_string_too_long);
}

}  // namespace

void strings_init() {
    // Hidden header: usable size 0 (never room for text), no handle, so
    // neither the in-place rule nor block_free can touch the block.
    vm_wr32(empty_string - 8, 0);
    vm_wr32(empty_string - 4, 0);
    vm_wr32(empty_string, 1);
    vm_wr32(empty_string + 4, 0);
}

vmaddr new_string(uint32_t n) {
    if (n > uint32_t(INT32_MAX)) raise_error(err_out_of_memory);
    uint64_t size = uint64_t(n) + 16;
    size += size / 4;
    if (size > 0xFFFFFFF0u) raise_error(err_out_of_memory);
    vmaddr b = block_alloc(uint32_t(size));
    vm_wr32(b, 1);
    vm_wr32(b + 4, n);
    return b;
}

void string_assign(vmaddr cell, vmaddr block) {
    if (str_len(block) > cell_maxlen(cell)) raise_error(err_string_too_long);
    string_share(cell, block);
}

vmaddr string_prepare_keep_slow(vmaddr cell, int32_t n) {
    check_maxlen(cell, n);
    n = clamp_len(n);
    vmaddr old = cell_block(cell);
    if (writable_in_place(old, uint32_t(n))) return old;
    vmaddr b = new_string(uint32_t(n));
    int32_t keep = clamp_len(str_len(old));
    if (keep > n) keep = n;
    vm_move_bytes(str_text(b), str_text(old), uint32_t(keep));
    vm_wr32(b + 4, uint32_t(keep));
    string_release(old);
    vm_wr32(cell, b);
    return b;
}

vmaddr string_prepare_new_slow(vmaddr cell, int32_t n) {
    check_maxlen(cell, n);
    n = clamp_len(n);
    vmaddr old = cell_block(cell);
    if (writable_in_place(old, uint32_t(n))) return old;
    vmaddr b = new_string(uint32_t(n));
    string_release(old);
    vm_wr32(cell, b);
    return b;
}

void string_set_bytes(vmaddr cell, const void* bytes, int32_t n) {
    check_maxlen(cell, n);
    n = clamp_len(n);
    vmaddr old = cell_block(cell);
    // An empty text may come with no bytes at all (an empty vector's data()).
    if (writable_in_place(old, uint32_t(n))) {
        if (n > 0) std::memmove(vm_ptr(str_text(old)), bytes, size_t(n));
        vm_wr32(old + 4, uint32_t(n));
        return;
    }
    // Copy before releasing the old block: the bytes may be its text.
    vmaddr b = new_string(uint32_t(n));
    if (n > 0) std::memmove(vm_ptr(str_text(b)), bytes, size_t(n));  // damaged bytes may run over b
    string_release(old);
    vm_wr32(cell, b);
}

void string_set_cstr(vmaddr cell, const char* text) {
    string_set_bytes(cell, text, int32_t(std::strlen(text)));
}

int32_t string_to_cstr(char* buffer, vmaddr block, int32_t size) {
    if (size <= 0) return 0;
    int32_t len = clamp_len(str_len(block));
    if (len >= size) len = size - 1;
    vm_read_bytes(buffer, str_text(block), uint32_t(len));
    buffer[len] = 0;
    return len;
}

int32_t string_to_upper_cstr(char* buffer, vmaddr block, int32_t size) {
    int32_t len = string_to_cstr(buffer, block, size);
    for (int32_t i = 0; i < len; i++)
        buffer[i] = char(std::toupper(static_cast<unsigned char>(buffer[i])));
    return len;
}

uint8_t string_byte_at(vmaddr block, int32_t pos) {
    if (pos < 0 || pos >= str_len(block)) return 0;
    return vm_rd8(str_text(block) + uint32_t(pos));
}

uint32_t string_be32_at(vmaddr block, int32_t pos) {
    int64_t len = str_len(block);
    uint32_t v = 0;
    for (int64_t i = pos; i < int64_t(pos) + 4; i++) {
        uint32_t byte = (i >= 0 && i < len) ? vm_rd8(str_text(block) + uint32_t(i)) : 0;
        v = (v << 8) | byte;
    }
    return v;
}
