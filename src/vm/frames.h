// The value stack, frames, the routine prologue and shared frames.
// Frame header at FP (see the layout comments in frames.cpp).
#pragma once

#include <cstdint>

#include "vm/memory.h"

// Frame header fields, as offsets from FP.
enum : int32_t {
    fh_saved_unit = 0,     // saved unit frame; 0 marks a shared frame
    fh_prev = -4,          // previous frame
    fh_routine = -8,       // routine index, stored when calling out
    fh_resume_ip = -12,    // where this frame continues
    fh_error_pos = -16,    // bits 8..31 line, bits 0..7 flag
    fh_error_code = -20,
    fh_error_text = -24,   // string block or 0
    fh_gosub_depth = -26,  // 16-bit
    fh_channels = -28,     // 16-bit
    fh_refs = -30,         // 16-bit
    fh_owned = -32,        // 16-bit
    fh_first_slot = -40,
};

// Allocates the value stack and resets the stack registers (linking).
void stack_reset();
// Make the routine's descriptor tables current.
void select_routine(uint32_t routine_index);
// Run the prologue at entry_pointer (reading caller operands at vm.ip) and
// activate the new frame.
void enter_routine(uint32_t routine_index, vmaddr entry_pointer);
void leave_routine();
void abandon_partial_frame();
struct channel_ref { int32_t number; vmaddr owner; };
channel_ref resolve_channel(int32_t n, vmaddr frame);
void next_env(int32_t x);
