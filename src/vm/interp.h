// The interpreter loop: dispatch, the yield point, the landing point for
// raised errors, nested loops and bursts, and the end of the program.
//
// One instruction is: fetch the opcode byte at vm.ip, run its handler,
// count it. The loops run the common opcodes from decoded records
// (vm/code_cache.h) and call op_handler_table for the rest, which read
// their operands from the stream. The yield point runs after every
// instruction whose running count is a multiple of the instruction period;
// instead of dividing, the loop compares the count with vm.next_yield, the
// next such multiple, which keeps the fast path to one add and one compare.
#pragma once

#include <array>
#include <cstdint>

#include "vm/errors.h"
#include "vm/memory.h"
#include "vm/state.h"

using op_fn = void (*)();

// Indexed by the opcode byte itself. Bytes below 0x80 and the unused bytes
// above hold the "illegal op" handler, so a stray byte stops the run
// instead of being executed as something else.
extern const std::array<op_fn, 256> op_handler_table;

// Start values of the loop's registers and switches: counter 0, period 320,
// pump enabled, main mode, no inhibit, empty NEXT cache. Called once before
// the first link (not at image replacement: the period survives it).
void interp_reset();

// The main loop with its landing point; never returns.
[[noreturn]] void run_main_loop();
// Runs instructions while main mode is clear (window code clears it and
// calls this from a toolkit callback); has its own landing point.
void run_nested_until_main_mode();
// One instruction, then more until the counter is a multiple of 3200; no
// yield point runs. Refused while the wait flag is set.
void run_burst();

// Pumps and polls unless inhibited or disabled.
void yield_point();
// Hands pending toolkit events to their handlers; returns the pump call
// counter. Every 10000 calls it sleeps 1 ms so a program polling in a tight
// loop leaves the processor to others.
uint32_t pump_messages();

// Sets the instruction period (0 is taken as 1: it divides the counter) and
// moves the next yield to the next multiple after the current count, so an
// instruction that changes the period is judged by the new one.
void set_instruction_period(uint32_t period);

// Every loop's landing point hands what it caught to land_exception
// (vm/exceptions.h), which finds the handler and sets IP to it.

// After a return, an END that returns to a call boundary and error
// unwinding: a frame pointer above the watch frame means the watched
// environment was left, so bif 103's B-code runs at the current IP.
void watch_frame_test();

// Forgets the decoded loop of the last NEXT and every decoded instruction
// (linking, image replacement).
void next_cache_clear();
// Gives the NEXT cache its two scratch cells (once per start, after the
// VM memory is set up) and clears it.
void next_cache_attach();

// The END sequence and bif 114: ends the program with the given end mode.
[[noreturn]] void end_program(int32_t mode);

// Hooks into the parts that later units build. Each is empty (nullptr)
// until its owner installs it; the interpreter then does what exists.
// The window layer installs the pumps at start-up (window_install); tests
// put their own in through the harness.
struct interp_hooks {
    void (*pump_events)();        // hands pending toolkit events to their handlers
    void (*pump_events_at_yield)();  // the same made cheap for yield points; pump_events if empty
    void (*poll_serial)();        // serial ports: complete pending reads
    void (*stop_sound)();         // END step 1
    void (*end_prompt)(const char* text);  // END step 2 with a window: show and wait for a key
    void (*close_windows)();      // END step 3
    void (*yield_observer)();     // tests: called at every yield point, inhibited or not
};
extern interp_hooks interp_hook;

// Frees the program's memory at its end: routine records, the image (read
// from the executable or installed by image replacement), the data kept
// for the next program, and the value stack.
void release_program_memory();

// Set by the in-process test harness: END leaves the image and the stack in
// place so a test can read the main frame after the run.
extern bool keep_memory_at_end;
