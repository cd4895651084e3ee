// Calling bifs: the native handler table and the hand-over to B-code.
//
// bif_handler_table holds one entry per bif number, filled by the bifs
// layer from its register (bif_table_reset in bifs/register.h): the native
// handler, or bif_unimplemented for a number the run-time serves only
// through the image's B-code. A call tests for the marker once and
// otherwise costs one indirect call. The VM never includes the bif units:
// what it needs of them it finds in this table and in bif_fast.
#pragma once

#include <cstdint>

#include "vm/memory.h"

using bif_fn = void (*)();

extern bif_fn bif_handler_table[512];

// The unimplemented marker. Called directly it stops the run; the
// dispatcher never calls it, it hands the bif to its B-code routine.
void bif_unimplemented();

// Enters the image's B-code routine for bif n, which takes the bif's
// operands from the stream as a CALL would; "unimplemented bif" when the
// image has none.
void call_bcode_bif(uint32_t n);

inline void call_bif(uint32_t n) {
    bif_fn h = bif_handler_table[n];
    if (h != bif_unimplemented) h();
    else call_bcode_bif(n);
}

// True when bif n has native code.
inline bool bif_is_native(uint32_t n) { return bif_handler_table[n] != bif_unimplemented; }

// The bifs the decoded loop runs in place (vm/code_cache.cpp), and the
// work they do on operands already resolved. The bifs layer fills this
// when it installs its table; a call is decoded to a fast form only while
// the handler in bif_handler_table is the one named here, so until then
// (and for a handler a test put in) every call takes the general path.
struct bif_fast_paths {
    bif_fn divide = nullptr;
    bif_fn int_ = nullptr;
    bif_fn pos = nullptr;
    bif_fn hash_store = nullptr;
    bif_fn hash_lookup = nullptr;
    bif_fn packb = nullptr;
    bif_fn unpackb = nullptr;
    // The function of an (N x, N out) elementary-function bif on values,
    // or nullptr for any other handler; it raises the bif's errors.
    double (*(*value_of)(bif_fn bif))(double) = nullptr;
    // The integers as int_operand reads them; IP past the operands.
    void (*packb_cells)(vmaddr target, int32_t p, int32_t c, uint32_t v) = nullptr;
    void (*unpackb_cells)(vmaddr s_cell, int32_t p, int32_t c, vmaddr out) = nullptr;
    void (*pos_cells)(vmaddr a, vmaddr b, int32_t start, vmaddr out) = nullptr;
    void (*hash_store_cells)(vmaddr table, vmaddr key_cell, int32_t value) = nullptr;
    void (*hash_lookup_cells)(vmaddr table, vmaddr key_cell, vmaddr out) = nullptr;
};
extern bif_fast_paths bif_fast;
