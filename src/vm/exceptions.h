// Exceptions: the handler search over the frames, the line-table walker,
// the error history, and the resume positions of retry and continue.
//
// A raise (errors.h) throws vm_raise; the landing point of the running
// interpreter loop catches it and calls land_exception, which searches the
// frames from the innermost outward for one whose position lies inside a
// protected block, removes the frames above it, records the error there and
// sets IP to the block's handler code. No frame protecting the position is
// a fatal stop.
//
// Line table entries: vm/line_table.def. A walk stops at a code step that
// reaches its target offset or line, at a handler marker that takes its
// protection depth below 0, at a group boundary at group depth 0 or a
// group end below it, and at the table's end.
#pragma once

#include <cstdint>
#include <string>

#include "vm/errors.h"
#include "vm/memory.h"

// State of the line-table walker. One walk continues from `pos`.
struct ln_walker {
    vmaddr pos;             // next entry
    vmaddr unit_name;       // text after the last unit name, or 0
    vmaddr routine_name;    // text after the last routine name (cleared by a unit name), or 0
    int32_t line;           // line number of the position
    int32_t target_line;    // a code step reaching this line stops
    int32_t increment;
    int32_t offset;         // code offset reached
    int32_t target_offset;  // a code step reaching this offset stops
    int32_t start_offset;   // where the code of the last step began
    int32_t group_depth;    // a group boundary stops at 0, a group end below 0
    int32_t prot_depth;     // the handler markers stop below 0
};
extern ln_walker lnw;

// Starts the walker on routine i's line table with all values 0.
void ln_walker_reset(uint32_t routine_index);
// One walk: reads entries until a stop (see above). A stop leaves
// the position after the entry that caused it, except the end, which further
// walks meet again at once.
void read_ln_tab();
// True when the walker stands on the end of its table.
bool ln_walker_at_end();

// Protection test of a frame at resume IP `ip` in routine i: true when the
// position lies inside a protected block. Afterwards lnw.line is the
// frame's current line (0 in routines compiled without line numbers).
bool protection_test(vmaddr ip, uint32_t routine_index);

// The error history: up to 10 (line, routine name) entries of the frames a
// search passed, nearest the error first, read back one by one by bif 35.
constexpr int history_size = 10;
struct history_entry {
    int32_t line;
    std::string name;
};

struct exception_state {
    history_entry history[history_size];
    int count;               // entries held
    int cursor;              // next entry bif 35 reads
    bool reset_request;      // the next added entry starts a new history
    int32_t explicit_line;   // line for the next added entry instead of the walker's
    int32_t last_code;       // code of the most recent raise
    vmaddr last_handler;     // handler frame of the most recent raise
    // Landings that follow one another in the same frame with no instruction
    // run between them (a handler that starts on an instruction raising at
    // once): the frame and counter of the last landing, and how many in a row.
    vmaddr repeat_fp;
    uint32_t repeat_count;
    uint32_t repeats;
    bool landing;            // a landing is under way; `landing_code` is its code
    int32_t landing_code;
};
extern exception_state exc;

// Forgets the history and the last raise (start of a run).
void exceptions_reset();

// Called by every landing point with the raise it caught: finds the
// handler, unwinds to its frame, records the error and sets IP to the
// handler code; the loop then simply goes on. Ends with fatal_stop
// ("uncaught exception") when no frame handles it. A raise that happens
// while landing (the environment exit hook's entry) lands here as well.
//
// A landing that follows the last one in the same frame with nothing run in
// between is a yield point (outside bursts), so a handler that raises at
// once still pumps and can be closed; after landing_repeat_limit of them in
// a row the run ends with fatal_stop("exception loop"). A program that
// retries a failing line runs its handler's code each time and is never
// stopped.
void land_exception(const vm_raise& e);
constexpr uint32_t landing_repeat_limit = 1000;

// For the debug log of a fatal stop: " in ROUTINE line N" for the running
// position (from the line tables, when the routine has them), and
// ", exception CODE" while a landing is under way. "" before the program runs.
std::string fatal_stop_position();

// Full raise, as pass-on needs it.
[[noreturn]] void raise_exception(int32_t code, vmaddr text, uint8_t flag, bool continuing,
                                  int32_t line);

// The innermost frame that records an error (error text not 0). With none,
// the current frame's record is reset to code 0, line 0 and the empty text
// and that frame is returned.
vmaddr error_frame();

// Pass on, retry and continue (bifs 345, 346, 347), for the bif units.
[[noreturn]] void pass_on_exception();
void retry_error_line();
void continue_after_error_line();

// The raise opcode (N code, S text).
void op_raise();

