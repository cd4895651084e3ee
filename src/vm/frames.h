// The value stack, frames, the routine prologue and shared frames.
//
// One 200000-byte block, growing down. A frame at FP occupies
// FP - size + 4 .. FP + 3 (size = 2 x the prologue's first number):
//
//   FP + 3  .. FP - 32   header (fields below)
//   FP - 33 .. downward  slots, 8 bytes each: declared string locals, then
//                        slots made by prologue items; owned ones first
//                        (strings, arrays: released with the frame), then
//                        references (the first word points to a caller's
//                        cell or array pointer; never released)
//   upward from FP - size + 4
//                        cells, 8 bytes each: declared number locals, then
//                        by-value numbers and channel parameters, channel
//                        parameters last
//
// The two areas meet exactly. GOSUB return addresses are pushed below the
// frame and vanish with it. A shared frame is built like a frame with
// FP + 0 = 0; below it lie the previous shared frame of its kind and its
// kind index (0..2), then the frame of the routine that declared it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vm/memory.h"
#include "vm/routines.h"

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

constexpr uint32_t frame_header_size = 36;
// Channel numbers in a channel parameter are stored with this bias.
constexpr int32_t channel_bias = 0x4567;

// Allocates the value stack (once: it is kept while vm.stack_base is set),
// resets the stack registers (linking) and sets up the empty string.
void stack_reset();
// Frees the value stack (the end of a run); the next stack_reset allocates again.
void stack_release();
// Make the routine's descriptor tables current. Inline: every call and
// return between two routines runs it. The four table addresses are read
// from the routine's record each time (B-code can write the record); they
// lie in the record in the order of the vm fields, so they move as one
// 16-byte block, and the record and index as one 8-byte word.
inline void select_routine(uint32_t i) {
    static_assert(offsetof(vm_state, routine_index) == offsetof(vm_state, routine) + 4 &&
                  offsetof(vm_state, str_arr_desc) == offsetof(vm_state, num_desc) + 12 &&
                  rr_str_arr_desc == rr_num_desc + 12);
    vmaddr r = routine_record(i);
    char* const v = reinterpret_cast<char*>(&vm);
    uint64_t which = uint64_t(i) << 32 | r;
    std::memcpy(v + offsetof(vm_state, num_desc), vm_base + (r + rr_num_desc), 16);
    std::memcpy(v + offsetof(vm_state, routine), &which, 8);
}
// Run the prologue at entry_pointer (reading caller operands at vm.ip) and
// activate the new frame.
void enter_routine(uint32_t routine_index, vmaddr entry_pointer);

// A call site whose callee has a simple prologue (number and string
// locals, number parameters by value, by reference and as results, string
// parameters by value and by reference) and whose caller operands are all
// frame cells or fixed addresses: the interpreter loop builds the frame from this, without the
// prologue's summary lookup or the operand tables. It holds what the
// prologue's bytes and the caller's operand bytes say, which the decoded
// records take as fixed while the image runs; the 16 prologue bytes are
// still compared at each call, as the summaries do.
//
// Each parameter knows the cell or slot it fills, as an offset from FP
// (the frame's layout follows from the prologue alone), so the loop takes
// the parameters in item order without moving a cell or slot pointer,
// unrolled (hence kept last item first).
struct dop;
struct call_site {
    bool fast = false;        // false: every call takes enter_routine
    bool unit = false;        // the prologue ends with item 32
    bool four_cells = false;  // four cells are zeroed at once, as enter_routine does
    // The common frame, one test: at most 4 number locals and at least two
    // entries in all, no string locals, not a unit. Its four cells are
    // zeroed before the header: what they reach past the number locals is
    // either header that the next stores write or an entry that a
    // parameter fills (every entry is one).
    bool plain = false;
    uint8_t params = 0;       // entries in `param`
    uint16_t numbers = 0;     // number locals, zeroed
    uint16_t strings = 0;     // string locals, empty
    uint32_t size = 0;        // frame size
    uint32_t counts = 0;      // fh_owned | fh_refs << 16
    uint64_t bytes[2] = {};   // the 16 bytes at the entry (an entry at most 2^32 - 16: one load)
    int32_t cells = 0;        // the first cell: FP + cells (4 - size)
    vmaddr after = 0;         // the callee's first instruction
    vmaddr resume = 0;        // the caller's IP after the operands
    uint64_t resume_word = 0; // the caller's fh_resume_ip and fh_routine: resume, the caller's index
    mutable dop* first = nullptr;  // the callee's record at `after`, once decoded (the loop's)
    struct call_param {
        uint8_t item;         // item_val_num, _ref_num, _result_num, _val_str or _ref_str
        int32_t to;           // the new frame's cell or slot: FP + to
        uint32_t mask;        // the caller operand's cell: (caller fp & mask) + v
        uint32_t v;
    };
    call_param backward[8];   // the parameters, the last item first
};
// The site of every call that enter_routine makes: size 0, so that the
// loop's room test sends it there.
extern const call_site call_site_general;
// Fills `site` for a call of routine_index at entry_pointer whose caller
// operands start at `operands` (the caller's tables current); leaves
// site.fast false when the general path must run.
void call_site_prepare(call_site& site, vmaddr entry_pointer, vmaddr operands);
// Removes the current frame with the shared frames it created and resumes
// the caller; with no frame left vm.fp is 0 and IP is untouched. Never raises.
void leave_routine();
void abandon_partial_frame();
struct channel_ref { int32_t number; vmaddr owner; };
channel_ref resolve_channel(int32_t n, vmaddr frame);
void next_env(int32_t x);

inline bool frame_is_shared(vmaddr fp) { return vm_rd32(fp + fh_saved_unit) == 0; }

// The frame that frame f's link leads to; 0 past the outermost one. Frames
// lie above the frames they called (the stack grows down), so a link that
// does not lead up the stack is a damaged header (a stray operand can
// write one): walks over the frames stop there with the fatal "stack frame
// error" instead of going round for ever.
vmaddr frame_prev(vmaddr f);
