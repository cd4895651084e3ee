// Reading the instruction stream: the three number encodings and operand
// resolution through the current routine's descriptor tables. Every opcode
// handler, the prologue and every bif read their operands with these.
#pragma once

#include <cstdint>

#include "vm/memory.h"
#include "vm/state.h"

// Unsigned stream number at vm.ip (1, 2 or 3 bytes), advancing vm.ip.
inline uint32_t read_unsigned() {
    uint32_t b0 = vm_rd8(vm.ip);
    if (b0 < 0x80) { vm.ip += 1; return b0; }
    if (b0 < 0xC0) { uint32_t v = ((b0 & 0x3F) << 8) | vm_rd8(vm.ip + 1); vm.ip += 2; return v; }
    uint32_t v = ((b0 & 0x3F) << 16) | (uint32_t(vm_rd8(vm.ip + 1)) << 8) | vm_rd8(vm.ip + 2);
    vm.ip += 3;
    return v;
}

// Signed stream number (branch offsets), advancing vm.ip.
inline int32_t read_signed() {
    int32_t b0 = vm_rd8(vm.ip);
    if (b0 < 0x80) { vm.ip += 1; return b0 - 64; }
    if (b0 < 0xC0) { int32_t v = ((b0 & 0x3F) - 32) * 256 + vm_rd8(vm.ip + 1); vm.ip += 2; return v; }
    int32_t v = ((b0 & 0x3F) - 32) * 65536 + vm_rd8(vm.ip + 1) * 256 + vm_rd8(vm.ip + 2);
    vm.ip += 3;
    return v;
}

// 4-byte big-endian word at vm address p (prologue data).
inline uint32_t read_be32_at(vmaddr p) {
    return (uint32_t(vm_rd8(p)) << 24) | (uint32_t(vm_rd8(p + 1)) << 16) |
           (uint32_t(vm_rd8(p + 2)) << 8) | vm_rd8(p + 3);
}

// Address of the cell that descriptor d describes. Kind 64 (extended
// operand) is handled by resolve_operand, never here.
inline vmaddr descriptor_address(vmaddr d) {
    uint32_t kind = vm_rd16(d);
    uint32_t off = vm_rd16(d + 2);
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

// One operand byte (or an extended operand) at vm.ip, resolved through
// `table`: returns the descriptor used (escapes followed).
inline vmaddr operand_descriptor(vmaddr table) {
    vmaddr d = table + 4 * uint32_t(vm_rd8(vm.ip));
    vm.ip += 1;
    if (vm_rd16(d) == 64) {
        vm.ip -= 1;
        uint32_t v = read_unsigned();
        d = table + 4 * (v + 64);
    }
    vm.cur_desc = d;
    return d;
}

inline vmaddr resolve_operand(vmaddr table) { return descriptor_address(operand_descriptor(table)); }

inline vmaddr number_operand() { return resolve_operand(vm.num_desc); }
inline vmaddr string_operand() { return resolve_operand(vm.str_desc); }
inline vmaddr number_array_operand() { return resolve_operand(vm.num_arr_desc); }
inline vmaddr string_array_operand() { return resolve_operand(vm.str_arr_desc); }

// Number operand read as a 32-bit integer: doubles round (round_number)
// and saturate at the 32-bit ends.
int32_t read_int_operand();
void write_int_operand(int32_t v);
// Skip k operands, each read as one unsigned number (extended operands whole).
void skip_operands(int k);
