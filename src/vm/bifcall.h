// Calling bifs: the native handler table and the hand-over to B-code.
//
// bif_handler_table holds one entry per bif number, filled from the bif
// register (bifs/register.def): the native handler, or bif_unimplemented
// for a number the run-time serves only through the image's B-code. A
// call tests for the marker once and otherwise costs one indirect call.
#pragma once

#include <cstdint>

#include "bifs/register.h"

extern bif_fn bif_handler_table[512];

// The unimplemented marker. Called directly it stops the run; the
// dispatcher never calls it, it hands the bif to its B-code routine.
void bif_unimplemented();

// Refills the table from the register (start-up; tests that installed
// their own handlers).
void bif_table_reset();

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
