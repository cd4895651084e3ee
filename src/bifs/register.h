// The bif register: native handlers by bif number (see register.def).
#pragma once

#include "vm/bifcall.h"

// What the bifs layer lends the VM, installed by start-up: the handler
// table and the decoded loop's fast paths (bif_table_reset) and the
// resets that linking runs (random numbers).
void bifs_install();

// Every bif unit's state back to its start value (runtime_reset): files
// closed, raw memory blocks forgotten, scanner, random numbers, pause, clock,
// item delimiter, program arguments.
void bifs_reset();

// Refills vm/bifcall.h's handler table and vm/code_cache.h's fast paths
// from the register (start-up; tests that installed their own handlers).
void bif_table_reset();

// The native handler of bif n (0 ... 511), or nullptr when the run-time has
// none (yet): the call is then served by the image's B-code routine.
bif_fn native_bif(int n);
// The bif's name for tools and logs ("INT", "file_open", ...); nullptr
// for numbers that have no native row.
const char* bif_name(int n);
// True when the register lists n as a native bif, built or not.
bool bif_is_native_number(int n);
// The decoded fast path of bif n as its row names it (vm/code_cache.h);
// kind bf_none for every other number.
struct bif_fast_path;
bif_fast_path native_bif_fast(int n);
