// Calling bifs: the native handler table and the hand-over to B-code.
//
// bif_handler_table holds one entry per bif number, filled by the bifs
// layer from its register (bif_table_reset in bifs/register.h): the native
// handler, or bif_unimplemented for a number the run-time serves only
// through the image's B-code. A call tests for the marker once and
// otherwise costs one indirect call. The VM never includes the bif units:
// what it needs of them it finds in this table and in the decoded fast
// paths the bifs layer fills in beside it (bif_fast_table, vm/code_cache.h).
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
