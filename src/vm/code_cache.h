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
// Records are found by address (one slot per image byte, in zero pages
// the system supplies as they are first written, so only the code that
// runs costs host memory) and belong to the routine they were decoded
// for: another routine reaching the same address (only a damaged image
// does that) runs it undecoded. A new image (linking, image replacement)
// forgets every record, and so does an instruction whose literal operand
// lies in the image outside the literal tables (only a damaged image has
// one: it may write into the code).
#pragma once

#include <cstddef>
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

// Operand forms. Two- and three-operand opcodes run one loop handler per
// form of their operands that compiled code uses. A form is a letter per
// operand: f a frame cell, x a fixed address (a literal), r the cell a
// frame's reference slot points to; g, the general form, takes any
// accessor kind and serves every form not listed. These lists are the one
// place that says which forms are kept: the handler enum, the loop's
// labels and bodies and the decoder's choice come from them. They hold
// the forms that the test suite, the benchmarks and the example dispatch
// (counted with YB_COUNT_FORMS, docs/performance.md); a literal
// destination, which only a damaged image has, is always general.
//   DOP_FORMS_list(EACH, ...) calls EACH(..., suffix, letters...) per form,
//   the general form last. The letters name the loop's operand macros.
#define DOP_FORMS_compare(EACH, ...)  /* a, b */ \
    EACH(__VA_ARGS__, ff, F, F) EACH(__VA_ARGS__, fx, F, X) EACH(__VA_ARGS__, xf, X, F) \
    EACH(__VA_ARGS__, rx, R, X) EACH(__VA_ARGS__, g, G, G)
#define DOP_FORMS_assign(EACH, ...)  /* source, destination */ \
    EACH(__VA_ARGS__, ff, F, F) EACH(__VA_ARGS__, xf, X, F) EACH(__VA_ARGS__, fr, F, R) \
    EACH(__VA_ARGS__, xr, X, R) EACH(__VA_ARGS__, g, G, G)
#define DOP_FORMS_unary(EACH, ...)  /* x, result */ \
    EACH(__VA_ARGS__, ff, F, F) EACH(__VA_ARGS__, xf, X, F) EACH(__VA_ARGS__, g, G, G)
#define DOP_FORMS_element(EACH, ...)  /* array holder, subscript */ \
    EACH(__VA_ARGS__, ff, F, F) EACH(__VA_ARGS__, fx, F, X) EACH(__VA_ARGS__, g, G, G)
#define DOP_FORMS_divide(EACH, ...)  /* a, b; both results frame cells but in g */ \
    EACH(__VA_ARGS__, ff, F, F) EACH(__VA_ARGS__, fx, F, X) EACH(__VA_ARGS__, g, G, G)
#define DOP_FORMS_arith(EACH, ...)  /* a, b, result */ \
    EACH(__VA_ARGS__, fff, F, F, F) EACH(__VA_ARGS__, fxf, F, X, F) EACH(__VA_ARGS__, xff, X, F, F) \
    EACH(__VA_ARGS__, ffr, F, F, R) EACH(__VA_ARGS__, frf, F, R, F) EACH(__VA_ARGS__, g, G, G, G)

// Carried results (superinstructions). A record that writes a number to
// a frame cell and falls through to a record reading that same cell
// hands the value it stored to the successor in a host register as well:
// the successor runs from an entry of its own that takes that operand
// from the register instead of loading it again (the store still
// happens, so memory stays exact and a jump to the successor runs it
// alone). Per list: EACH(..., suffix, form, operands, letters...), the
// entries `suffix` for a record of `form` whose operands in the bit mask
// `operands` (1 the first, 2 the second) are the carried cell; K is the
// carried operand's letter. Each has two entries: one for an integer and
// one for a normal double (a double in a register, its tag not tested
// again). A list without carried entries is empty.
#define DOP_CARRY_compare(EACH, ...) \
    EACH(__VA_ARGS__, kf, ff, 1, K, F) EACH(__VA_ARGS__, fk, ff, 2, F, K) EACH(__VA_ARGS__, kk, ff, 3, K, K) \
    EACH(__VA_ARGS__, kx, fx, 1, K, X) EACH(__VA_ARGS__, xk, xf, 2, X, K)
#define DOP_CARRY_assign(EACH, ...) EACH(__VA_ARGS__, kf, ff, 1, K, F) EACH(__VA_ARGS__, kr, fr, 1, K, R)
#define DOP_CARRY_unary(EACH, ...) EACH(__VA_ARGS__, kf, ff, 1, K, F)
#define DOP_CARRY_element(EACH, ...)
#define DOP_CARRY_divide(EACH, ...) \
    EACH(__VA_ARGS__, kf, ff, 1, K, F) EACH(__VA_ARGS__, fk, ff, 2, F, K) EACH(__VA_ARGS__, kx, fx, 1, K, X)
#define DOP_CARRY_arith(EACH, ...) \
    EACH(__VA_ARGS__, kff, fff, 1, K, F, F) EACH(__VA_ARGS__, fkf, fff, 2, F, K, F) \
    EACH(__VA_ARGS__, kkf, fff, 3, K, K, F) EACH(__VA_ARGS__, kxf, fxf, 1, K, X, F) \
    EACH(__VA_ARGS__, xkf, xff, 2, X, K, F) EACH(__VA_ARGS__, kfr, ffr, 1, K, F, R) \
    EACH(__VA_ARGS__, fkr, ffr, 2, F, K, R) EACH(__VA_ARGS__, krf, frf, 1, K, R, F)

// Each list's suffixes in order: a form's handler is h_x + its position.
#define DOP_SUFFIX(_, sfx, ...) #sfx,
#define DOP_FORM_NAMES(list) constexpr const char* dop_forms_##list[] = {DOP_FORMS_##list(DOP_SUFFIX, _)};
DOP_FORM_NAMES(compare)
DOP_FORM_NAMES(assign)
DOP_FORM_NAMES(unary)
DOP_FORM_NAMES(element)
DOP_FORM_NAMES(divide)
DOP_FORM_NAMES(arith)
#undef DOP_FORM_NAMES
#undef DOP_SUFFIX
#define DOP_FORMS_COUNT(list) uint8_t(sizeof dop_forms_##list / sizeof dop_forms_##list[0])

// The position of `suffix` in a list; the general form's for a suffix
// the list does not keep.
constexpr uint8_t form_slot(const char* const* names, uint8_t count, const char* suffix) {
    for (uint8_t i = 0; i < count; i++) {
        const char* a = names[i];
        const char* b = suffix;
        while (*a && *a == *b) a++, b++;
        if (*a == *b) return i;
    }
    return uint8_t(count - 1);
}
#define DOP_FORM_SLOT(list, suffix) form_slot(dop_forms_##list, DOP_FORMS_COUNT(list), suffix)

// The bifs the loop runs in place, while the bif's handler is the one
// its register row names: EACH(kind, decoded), decoded as in opcodes.def.
// The register's rows name the kind for each bif number.
//   divide       N, N, N out, N out: floor division with remainder
//   value        N x, N out: an elementary function on values
//   int          N x, N out
//   packb        S, N, N, N          unpackb     S, N, N, N out
//   pos          S, S, N, N out      hash_store  S, S, N     hash_lookup  S, S, N out
//   len          S, N out
#define DOP_BIF_FASTS(EACH) \
    EACH(divide, FORMS(bif_divide, divide)) \
    EACH(value, FORMS(bif_value, unary)) \
    EACH(int, FORMS(bif_int, unary)) \
    EACH(packb, FAST(bif_packb)) \
    EACH(unpackb, FAST(bif_unpackb)) \
    EACH(pos, ONE(bif_pos)) \
    EACH(hash_store, ONE(bif_hash_store)) \
    EACH(hash_lookup, ONE(bif_hash_lookup)) \
    EACH(len, ONE(bif_len))

enum bif_fast_kind : uint8_t {
    bf_none,
#define DOP_KIND(kind, decoded) bf_##kind,
    DOP_BIF_FASTS(DOP_KIND)
#undef DOP_KIND
};

// Handlers of the loop, from the decoded column of opcodes.def and the
// list above: h_x for ONE(x), h_x and h_x_g for FAST(x), h_x + a form's
// position for FORMS(x, list), the last of them h_x_g.
#define STREAM
#define ONE(x) h_##x,
#define FAST(x) h_##x, h_##x##_g,
#define FORMS(x, list) h_##x, h_##x##_g = h_##x + DOP_FORMS_COUNT(list) - 1,
#define SAME(x)
#define OP(byte, mnemonic, shape, handler, decoded) decoded
#define DOP_BIF(kind, decoded) decoded
enum : uint8_t {
    h_generic,  // the opcode's own handler on the stream
    h_raw,      // undecoded: the instruction at the record's ip, then look up again
#include "vm/opcodes.def"
    DOP_BIF_FASTS(DOP_BIF)
    h_count
};
#undef DOP_BIF
#undef OP
#undef STREAM
#undef ONE
#undef FAST
#undef FORMS
#undef SAME

// Handler names ("mov_fx", "add_g"), for the dispatch counts.
extern const char* const dop_handler_names[h_count];

// A bif's decoded fast path, as its register row gives it: filled by the
// bifs (bif_table_reset); the loop runs it while the bif's entry in
// bif_handler_table is still `handler`.
struct bif_fast_path {
    bif_fast_kind kind = bf_none;
    void (*handler)() = nullptr;
    const char* shape = nullptr;  // the row's operand shape
    void (*work)() = nullptr;     // the work on resolved operands (see below), cast back by kind
};
extern bif_fast_path bif_fast_table[512];

// The work functions of the kinds that have one, as the register names them.
using bif_value_fn = double (*)(double);
using bif_packb_fn = void (*)(vmaddr target, int32_t p, int32_t c, uint32_t v);
using bif_unpackb_fn = void (*)(vmaddr s_cell, int32_t p, int32_t c, vmaddr out);
using bif_pos_fn = void (*)(vmaddr a, vmaddr b, int32_t start, vmaddr out);
using bif_hash_store_fn = void (*)(vmaddr table, vmaddr key_cell, int32_t value);
using bif_hash_lookup_fn = void (*)(vmaddr table, vmaddr key_cell, vmaddr out);

// Dispatches per handler, when built with YB_COUNT_FORMS (CMake option of
// the same name); written to the file $YB_FORM_COUNTS at exit.
#ifdef YB_COUNT_FORMS
extern uint64_t dop_dispatch_counts[h_count];
#endif

struct call_site;

struct dop {
    const void* label;    // the main loop's code for `handler`
    // Carried results (see DOP_CARRY_compare): where the record that
    // falls through to this one and stores a number into a frame cell
    // goes on in the main loop: this record's carried entry when it reads
    // that cell, else its label. Set by the first such record linked to
    // this one; another one that would need a different entry (records
    // overlap only in a damaged image) takes its general form instead.
    // carry_in for an integer, carry_in_double for a normal double; next
    // to the label, in the cache line every dispatch reads.
    const void* carry_in;
    const void* carry_in_double;
    uint8_t handler;
    uint8_t falls;        // next is linked at decoding: the record always falls through to it
    uint8_t fuse;         // comparisons: next is BSET (1) or BCLR (2), which the main loop runs at once
    uint8_t clears;       // generic records: the instruction may write into the image's code (see code_decode)
    uint16_t bif;         // bif records: the bif number
    // Loops: a NEXT whose body is one element instruction and one access
    // through its slot runs whole turns in one step (interp.cpp, l_turn).
    uint8_t turn;         // NEXT records: the body's kind (turn_* in interp.cpp), 0 none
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
    void (*bif_work)();             // decoded bif calls: the fast path's work (bif_fast_path)
    const call_site* site;          // calls: what the loop builds the frame from (frames.h)
    // NEXT records whose body runs whole turns (turn): the body's first
    // record, in place of target, which stays null so that the NEXT finds
    // the turns on the path it takes for a body not yet linked.
    dop* turn_body;
    // DIVIDE by a literal integer d >= 2: its cell's bits when decoded and
    // floor(2^64 / d) + 1, which gives the quotient of any 32-bit magnitude
    // by one multiplication while the cell still holds those bits; by any
    // other literal, the same for the integer 2 (0 for other forms).
    uint64_t div_bits;
    uint64_t div_magic;
    dop_operand o[4];
};

// The main loop's code for each handler (set up by interp_reset).
extern void* const* dop_main_labels;
// The main loop's carried entries: [handler][operands][0 an integer, 1 a
// normal double carried], null where the handler has none for that mask.
extern void* const (*dop_carry_labels)[4][2];

// Bumped whenever every record is forgotten; a loop that sees it change
// holds no record any more.
extern uint32_t code_cache_epoch;

// Forgets every record (a new image).
void code_cache_clear();
// Call records whose frame the loop builds itself (tests).
size_t code_cache_call_sites();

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
