// Routine-call, frame and exception bifs: entering a routine at an offset,
// measuring and marking positions in the chain of frames, passing an
// exception on and the soft raise.
#include "bifs/bifs.h"
#include "vm/bifcall.h"
#include "vm/exceptions.h"
#include "vm/frames.h"
#include "vm/operands.h"
#include "vm/routines.h"
#include "vm/state.h"
#include "vm/values/number.h"

// Bif 94 (I routine, I code offset): enter the routine at that offset with
// the call boundary at the calling frame, so that an END inside it returns
// here. When the image has its own routine for bif 94, that one does the
// work, with the operands still unread.
void bif_call_routine_at() {
    if (vm_rd16(vm.bif_usage + 4 * 94) != 0) {
        call_bcode_bif(94);
        return;
    }
    int32_t r = read_int_operand();
    int32_t k = read_int_operand();
    vm.callee_index = uint32_t(r);
    vm.callee_entry = routine_field(uint32_t(r), rr_code_base) + uint32_t(k);
    vm.call_boundary = vm.fp;
    enter_routine(vm.callee_index, vm.callee_entry);
}

// Bif 101 (I k, N out): offset of the frame k previous-frame links up; the
// walk stops at the outermost frame.
void bif_caller_frame() {
    int32_t k = read_int_operand();
    vmaddr out = number_operand();
    vmaddr f = vm.fp;
    for (int32_t i = 0; i < k; i++) {
        vmaddr prev = frame_prev(f);
        if (prev == 0) break;
        f = prev;
    }
    set_integer(out, int32_t(f - vm.stack_base));
}

// Bif 102 (I offset): set the watch frame.
void bif_next_env() { next_env(read_int_operand()); }

// Bif 345: pass the current frame's recorded exception on.
void bif_pass_on_exception() { pass_on_exception(); }

// Bif 354 (I code): a raise that a program without handlers ignores.
void bif_raise_soft() { raise_error_soft(read_int_operand()); }
