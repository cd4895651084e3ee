// Reading the instruction stream: the three number encodings and operand
// resolution through the current routine's descriptor tables. Every opcode
// handler, the prologue and every bif read their operands with these.
//
// These run for every operand of every bif, so they read vm.ip once into a
// local and write it back once, and test the accessor kinds in the order
// compiled code meets them (frame cells, literals, reference slots) before
// falling back to the full table of kinds.
#pragma once

#include <cstdint>

#include "vm/inline.h"
#include "vm/memory.h"
#include "vm/state.h"
#include "vm/values/number.h"


// Unsigned stream number at p (1, 2 or 3 bytes), advancing p.
YB_INLINE uint32_t read_unsigned_at(vmaddr& p) {
    uint32_t b0 = vm_rd8(p);
    if (b0 < 0x80) { p += 1; return b0; }
    if (b0 < 0xC0) { uint32_t v = ((b0 & 0x3F) << 8) | vm_rd8(p + 1); p += 2; return v; }
    uint32_t v = ((b0 & 0x3F) << 16) | (uint32_t(vm_rd8(p + 1)) << 8) | vm_rd8(p + 2);
    p += 3;
    return v;
}

// Signed stream number at p (branch offsets), advancing p.
YB_INLINE int32_t read_signed_at(vmaddr& p) {
    int32_t b0 = vm_rd8(p);
    if (b0 < 0x80) { p += 1; return b0 - 64; }
    if (b0 < 0xC0) { int32_t v = ((b0 & 0x3F) - 32) * 256 + vm_rd8(p + 1); p += 2; return v; }
    int32_t v = ((b0 & 0x3F) - 32) * 65536 + vm_rd8(p + 1) * 256 + vm_rd8(p + 2);
    p += 3;
    return v;
}

// Unsigned stream number at vm.ip, advancing vm.ip.
YB_INLINE uint32_t read_unsigned() {
    vmaddr p = vm.ip;
    uint32_t v = read_unsigned_at(p);
    vm.ip = p;
    return v;
}

// Signed stream number (branch offsets), advancing vm.ip.
YB_INLINE int32_t read_signed() {
    vmaddr p = vm.ip;
    int32_t v = read_signed_at(p);
    vm.ip = p;
    return v;
}

// 4-byte big-endian word at vm address p (prologue data).
inline uint32_t read_be32_at(vmaddr p) {
    return (uint32_t(vm_rd8(p)) << 24) | (uint32_t(vm_rd8(p + 1)) << 16) |
           (uint32_t(vm_rd8(p + 2)) << 8) | vm_rd8(p + 3);
}

// Address of the cell for accessor `kind` with offset `off`. Kind 64
// (extended operand) is handled by the operand readers, never here.
inline vmaddr kind_address(uint32_t kind, uint32_t off) {
    switch (kind) {
    case 0: return vm.unit_frame - off;
    case 8: return vm.fp - off;
    case 16: return vm_rd32(vm.unit_frame - off);
    case 24: return vm_rd32(vm.fp - off);
    case 32: return vm.number_base1 + off;
    case 40: return vm.string_ptr_base + off;
    case 48: return vm.number_base2 + off;
    case 56: return vm.main_frame - off;
    case 72: return vm.shared_frames[0] - off;
    case 80: return vm.shared_frames[1] - off;
    case 88: return vm.shared_frames[2] - off;
    default: return 0;  // never produced by a compiler; a damaged image reads the null cell
    }
}

// Address of the cell that descriptor d describes.
inline vmaddr descriptor_address(vmaddr d) {
    uint32_t w = vm_rd32(d);
    return kind_address(w & 0xFFFF, w >> 16);
}

// The descriptor selected by the operand at p through `table` (escapes
// followed), advancing p past the operand.
YB_INLINE vmaddr operand_descriptor_at(vmaddr table, vmaddr& p) {
    vmaddr d = table + 4 * uint32_t(vm_rd8(p));
    if (YB_UNLIKELY(vm_rd16(d) == 64)) {
        uint32_t v = read_unsigned_at(p);
        return table + 4 * (v + 64);
    }
    p += 1;
    return d;
}

// One operand byte (or an extended operand) at vm.ip, resolved through
// `table`: returns the descriptor used (escapes followed).
YB_INLINE vmaddr operand_descriptor(vmaddr table) {
    vmaddr p = vm.ip;
    vmaddr d = operand_descriptor_at(table, p);
    vm.ip = p;
    return d;
}

// `literal_kind` is the literal kind usual for the table (32 for numbers,
// 40 for strings); any kind resolves correctly through any table.
template <uint32_t literal_kind>
YB_INLINE vmaddr resolve_operand_as(vmaddr table) {
    vmaddr p = vm.ip;
    vmaddr d = operand_descriptor_at(table, p);
    vm.ip = p;
    uint32_t w = vm_rd32(d);
    uint32_t kind = w & 0xFFFF, off = w >> 16;
    if (YB_LIKELY(kind == 8)) return vm.fp - off;
    if (kind == literal_kind) return (literal_kind == 32 ? vm.number_base1 : vm.string_ptr_base) + off;
    if (kind == 24) return vm_rd32(vm.fp - off);
    return kind_address(kind, off);
}

YB_INLINE vmaddr resolve_operand(vmaddr table) { return resolve_operand_as<32>(table); }

YB_INLINE vmaddr number_operand() { return resolve_operand_as<32>(vm.num_desc); }
YB_INLINE vmaddr string_operand() { return resolve_operand_as<40>(vm.str_desc); }
YB_INLINE vmaddr number_array_operand() { return resolve_operand_as<32>(vm.num_arr_desc); }
YB_INLINE vmaddr string_array_operand() { return resolve_operand_as<32>(vm.str_arr_desc); }

// Number operand read as a 32-bit integer (bits_to_int: doubles round and
// saturate at the 32-bit ends).
YB_INLINE int32_t read_int_operand() { return bits_to_int(num_bits(number_operand())); }
inline void write_int_operand(int32_t v) { set_integer(number_operand(), v); }
// Skip k operands, each read as one unsigned number (extended operands whole).
void skip_operands(int k);
