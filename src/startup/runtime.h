// The run-time as one thing: installing every layer's hooks, and bringing
// all of its mutable state back to the start.
//
// Each unit keeps its mutable globals in one named struct with a reset
// function; runtime_reset calls every one of them, lowest layer first, and
// then installs the hooks again. The in-process test harness calls it before
// each run, so no test has to know which globals exist.
#pragma once

// Installs the hooks the layers lend each other: the error box and the
// toolkit teardown for process ends, the pumps for the interpreter, the bif
// table and fast paths, the link resets, image replacement.
void runtime_install();

// Every state struct back to its start value, layer by layer: the process
// hooks and the debug log (base); VM memory emptied, the registers, the
// empty string, the exception state, the decoded code, the interpreter's
// hooks (vm); the toolkit's box hook; every bif unit (bifs_reset); the quit
// handler (startup). Then runtime_install. The VM region itself must exist
// (vm_memory_init). The toolkit's application, once created, stays: Qt
// allows one per process.
void runtime_reset();

// The part of runtime_reset that one program run starts from: VM memory
// emptied, the registers, the empty string, the exception state, the
// decoded code, the bif table. The harness runs it before each program, so
// what a test set up for its runs (hooks, bif units' settings) stays for
// all of them.
void runtime_reset_program();
