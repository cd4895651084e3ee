// Decoded instructions for the interpreter loop.
//
// Decoding an instruction (operand bytes, extended operands, descriptor
// tables, accessor kinds) gives the same answer every time the same
// routine reaches the same address: the instruction stream and the
// descriptor tables are part of the image, which nothing writes while it
// runs. So the loop decodes each instruction once, the first time it runs,
// into a record that says where each operand's cell lies relative to the
// frame pointer and the other base registers, and links it to the records
// that follow it. Executing the record does exactly what the opcode's
// handler does on the stream; nothing about the values is kept.
//
// Records are found by address (one slot per image byte) and belong to the
// routine they were decoded for: another routine reaching the same address
// (only a damaged image does that) runs it undecoded. A new image (linking,
// image replacement) forgets every record.
#pragma once

#include <cstdint>

#include "vm/memory.h"

// Where an operand's cell lies. Fast form: (fp & mask) + v, which covers
// frame cells (kind 8) and every fixed address (literals, and the null
// cell of an unknown kind). General form: (the base register & mask) + v,
// then one indirection for reference kinds; the base register is the
// vm_state field at byte offset `base` (fp for the fixed addresses, whose
// mask is 0).
struct dop_operand {
    uint32_t v;
    uint32_t mask;
    uint8_t base;  // offsetof(vm_state, fp / unit_frame / main_frame / shared_frames[k])
    uint8_t ref;   // kinds 16 and 24: the address holds the cell's address
};

// Handlers of the loop. The two- and three-operand opcodes have one
// handler per operand form: h_X + k, where k = c0 + 3 c1 (+ 9 c2) and ci
// is operand i's form: 0 a frame cell, 1 a fixed address, 2 the cell a
// frame's reference slot points to. h_X + forms_of_2 (forms_of_3) is the
// general form, for any accessor kinds.
constexpr uint8_t forms_of_2 = 9;
constexpr uint8_t forms_of_3 = 27;
enum : uint8_t {
    h_generic,  // the opcode's own handler on the stream
    h_raw,      // undecoded: the instruction at the record's ip, then look up again
    h_nop,
    h_bset,
    h_bclr,
    h_jmp,
    h_for,
    h_for_g,
    h_next,
    h_call,
    h_leave,
    h_bif,
    h_bif_divide,  // bif records whose operands are decoded: run in the loop
                   //   while the bif's handler is still the one decoded for;
                   //   DIVIDE's forms cover its inputs, with frame cells out
    h_bif_value = h_bif_divide + forms_of_2 + 1,
    h_bif_int = h_bif_value + forms_of_2 + 1,  // (value and INT in operand forms)
    h_bif_packb = h_bif_int + forms_of_2 + 1,  // S, N, N, N
    h_bif_unpackb,                             // S, N, N, N out
    h_bif_pos,                                 // S, S, N, N out
    h_bif_hash_store,                          // S, S, N
    h_bif_hash_lookup,                         // S, S, N out
    h_mov,
    h_eq = h_mov + forms_of_2 + 1,
    h_gt = h_eq + forms_of_2 + 1,
    h_ge = h_gt + forms_of_2 + 1,
    h_add = h_ge + forms_of_2 + 1,
    h_sub = h_add + forms_of_3 + 1,
    h_mul = h_sub + forms_of_3 + 1,
    h_div = h_mul + forms_of_3 + 1,
    h_nelem1 = h_div + forms_of_3 + 1,      // array holder and subscript in forms
    h_selem1 = h_nelem1 + forms_of_2 + 1,
    h_smov = h_selem1 + forms_of_2 + 1,
    h_seq,
    h_sgt,
    h_sge,
    h_cat,
    h_substr,
    h_count
};

struct dop {
    const void* label;    // the main loop's code for `handler`
    uint8_t handler;
    uint8_t fast;         // decoded bif calls: the operands are in fast form
    uint8_t falls;        // next is linked at decoding: the record always falls through to it
    uint8_t fuse;         // comparisons: next is BSET (1) or BCLR (2), which the main loop runs at once
    uint16_t bif;         // bif records: the bif number
    vmaddr ip;            // the opcode byte
    vmaddr next_ip;       // the instruction after this one, where the stream fixes it
    vmaddr mid_ip;        // element records: IP after the subscript (where 2001 leaves it)
    vmaddr target_ip;     // branches, FOR: the target; NEXT: the loop body; calls: the entry
    uint32_t routine;     // routine index the record was decoded for
    uint32_t slot_off;    // element records: offset of the slot descriptor; calls: the callee
    dop* next;            // record at next_ip (linked at decoding when `falls`)
    dop* target;          // record at target_ip, once looked up
    // Where the last out-of-line handler of this record left IP, and the
    // record found there: calls, returns and bifs mostly go the same way.
    vmaddr after_ip;
    uint32_t after_routine;
    dop* after;
    void (*bif_handler)();          // decoded bif calls: the handler decoded for
    void (**bif_slot)();            // bif records: &bif_handler_table[bif]
    double (*bif_value)(double);    // h_bif_value: the function on values
    dop_operand o[4];
};

// The main loop's code for each handler (set up by interp_reset).
extern void* const* dop_main_labels;

// Bumped whenever every record is forgotten; a loop that sees it change
// holds no record any more.
extern uint32_t code_cache_epoch;

// Forgets every record (a new image).
void code_cache_clear();

// Tests: when set, nothing is decoded and every instruction runs through
// its handler on the stream, the reference the records are compared with.
extern bool code_cache_off;

// Decodes the instruction at ip for the current routine (or gives the
// undecoded record, its ip set).
dop* code_decode(vmaddr ip);
// The undecoded record, its ip set.
dop* code_raw(vmaddr ip);

namespace code_cache_detail {
extern dop** map;
extern vmaddr map_base;
extern uint32_t map_len;
}  // namespace code_cache_detail

// The record for the instruction at ip in the current routine.
inline dop* code_lookup(vmaddr ip, uint32_t routine) {
    using namespace code_cache_detail;
    uint32_t i = ip - map_base;
    if (i < map_len) {
        dop* d = map[i];
        if (d && d->routine == routine) return d;
    }
    return code_decode(ip);
}
