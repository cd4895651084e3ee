// The interpreter's global state: registers, stack registers, the image
// and its bases. One struct, so a test can reset it between cases.
//
// All addresses are VM addresses (offsets into the VM region); see memory.h.
#pragma once

#include <cstdint>

#include "vm/memory.h"

struct vm_state {
    // --- program image (set by loading and linking) ---
    vmaddr image;              // image start (block in the region)
    uint32_t image_len;        // image length in bytes
    vmaddr bif_usage;          // image + 40: 512 entries of (u16 offset, u16 routine)
    vmaddr string_area;        // image + 2088: string literal area
    vmaddr number_base1;       // first number base (kind 32)
    vmaddr number_base2;       // first + S8 (kind 48)
    vmaddr string_ptr_table;   // start of the string pointer table
    vmaddr string_ptr_base;    // end of the string pointer table - S9 (kind 40)
    vmaddr routine_table;      // image routine table (S5/4 entries)
    uint32_t routine_count;    // S5 / 4
    vmaddr routines;           // in-memory routine records, 32 bytes each
    vmaddr replacement_image;  // block holding an image installed by bif 372, or 0
    vmaddr next_program_data;  // data string kept by bif 372 for the argument bif, or 0
    uint32_t next_program_data_len;

    // --- instruction stream ---
    vmaddr ip;                 // next byte of the instruction stream
    vmaddr routine;            // current in-memory routine record
    uint32_t routine_index;    // index of the running routine
    vmaddr num_desc;           // descriptor tables of the current routine
    vmaddr str_desc;
    vmaddr num_arr_desc;
    vmaddr str_arr_desc;
    vmaddr cur_desc;           // descriptor being resolved
    int32_t cond;              // condition flag: result of the last comparison
    uint32_t instr_count;      // executed instructions, never reset
    uint32_t instr_period;     // instructions between two yield points (320)
    uint32_t callee_index;     // set by whoever enters a routine
    vmaddr callee_entry;       // the callee's prologue

    // --- value stack ---
    vmaddr stack_base;         // lowest address of the 200000-byte stack
    vmaddr top;                // next free word; the stack grows down
    vmaddr fp;                 // frame of the running routine, 0 = none
    vmaddr unit_frame;         // base of accessor kinds 0 and 16
    vmaddr main_frame;         // base of accessor kind 56
    vmaddr watch_frame;        // see next_env
    vmaddr call_boundary;      // frame below which END returns (bif 94)
    vmaddr shared_frames[3];   // latest shared frame of kinds 9, 10, 11
    int32_t pending_owned;     // owned-slot count of a prologue in progress, -1 = none

    // --- yielding (interp.cpp) ---
    uint32_t next_yield;       // instruction count after which the yield point runs next
    int32_t pump_inhibit;      // set by bif 452; not 0: yield points do nothing
    bool pump_enabled;         // cleared by window code that must not be re-entered
    bool wait_flag;            // native code is waiting and pumping; bursts are refused
    bool burst_running;        // a burst is executing instructions
    bool main_mode;            // the main loop is the running loop
    bool started;              // the interpreter has started (system-error callback)
    bool ending;               // END has begun to end the program
    uint32_t pump_calls;       // calls of the message pump, for the 1 ms breather
};

extern vm_state vm;

constexpr uint32_t vm_stack_size = 200000;
