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

// Every state struct back to its start value (VM memory emptied, the VM
// registers cleared, the empty string, the exception state, the bif table),
// then runtime_install. The VM region itself must exist (vm_memory_init).
void runtime_reset();
