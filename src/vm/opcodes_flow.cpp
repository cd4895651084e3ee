// Control flow: branches, the computed branch, FOR/NEXT, GOSUB and local
// handler blocks, routine call and return, bif calls, END, raise.
#include <cmath>

#include "base/process.h"
#include "vm/bifcall.h"
#include "vm/code_cache.h"
#include "vm/frames.h"
#include "vm/interp.h"
#include "vm/opcodes.h"
#include "vm/operands.h"
#include "vm/routines.h"
#include "vm/values/number.h"
#include "vm/values/string.h"

namespace {

inline int16_t gosub_depth() { return vm_rds16(vm.fp + fh_gosub_depth); }
inline void set_gosub_depth(int32_t d) { vm_wr16(vm.fp + fh_gosub_depth, uint16_t(d)); }

inline void push_word(uint32_t w) {
    vm_wr32(vm.top, w);
    vm.top -= 4;
}

inline void need_gosub_room() {
    if (vm.top - vm.stack_base < 8) raise_error(err_out_of_memory);
}

}  // namespace

next_cache_entry next_cache;

// Decodes the NEXT whose offset bytes are at vm.ip and its FOR.
void next_decode() {
    next_cache_entry& c = next_cache;
    c.pos = vm.ip;
    c.fp = vm.fp;
    int32_t off = read_signed();
    c.exit = vm.ip;
    vm.ip = c.exit + off + 1;  // past the FOR's opcode byte
    c.var = number_operand();
    skip_operands(1);          // start
    vmaddr limit = number_operand();
    vmaddr step = number_operand();
    uint8_t b0 = vm_rd8(vm.ip);
    c.body = vm.ip + (b0 < 0x80 ? 1 : b0 < 0xC0 ? 2 : 3);
    c.limit = num_bits(limit);
    c.step = num_bits(step);
    c.negative = num_is_negative(step);
    c.fast = num_is_int(limit) && num_is_int(step) && in_fast_range(num_int(step));
    c.limit_i = num_int(limit);
    c.step_i = num_int(step);
    c.mode = !c.fast ? 2 : c.negative ? 1 : 0;
}

// Two cells for the general NEXT step: the cache keeps limit and step as
// bits, and the number operations want cells. Allocated once per start.
static vmaddr next_scratch;

void next_general() {
    next_cache_entry& c = next_cache;
    vmaddr limit = next_scratch;
    vmaddr step = next_scratch + 8;
    num_set_bits(limit, c.limit);
    num_set_bits(step, c.step);
    num_add(c.var, step, c.var);
    bool done = c.negative ? num_less(c.var, limit) : num_less(limit, c.var);
    vm.ip = done ? c.exit : c.body;
}

// The decoded instructions go with the decoded loop: this is the call of
// linking (and image replacement), when a new image may lie at the old
// addresses.
void next_cache_clear() {
    next_cache.pos = 0;
    code_cache_clear();
}

void next_cache_attach() {
    next_scratch = block_alloc(16);
    next_cache_clear();
}

void op_illegal() { fatal_stop("illegal op"); }

void op_nop() {}

void op_branch_set() {
    int32_t off = read_signed();
    if (vm.cond != 0) vm.ip += off;
}

void op_branch_clear() {
    int32_t off = read_signed();
    if (vm.cond == 0) vm.ip += off;
}

void op_jump() {
    int32_t off = read_signed();
    vm.ip += off;
}

void op_on() {
    vmaddr x = number_operand();
    int64_t v;
    if (num_is_int(x)) {
        v = num_int(x);
    } else {
        // Negative, too large, fractional (or NaN): no table entry.
        double d = num_double_bits(x);
        v = (d >= 0 && d <= 2147483647.0 && d == std::floor(d)) ? int64_t(d) : -1;
    }
    v -= read_unsigned();
    uint32_t n = read_unsigned();
    uint32_t width = (vm_rd8(vm.ip) & 0x80) ? 2 : 1;
    if (v < 0 || v >= n) {
        vm.ip += width * n;
        return;
    }
    vmaddr e = vm.ip + width * uint32_t(v);
    uint32_t b0 = vm_rd8(e);
    int32_t off = width == 2 ? (int32_t(b0 & 0x3F) - 32) * 256 + vm_rd8(e + 1) : int32_t(b0) - 64;
    vm.ip = e + width + off;
}

void op_for() {
    next_cache.pos = 0;
    vmaddr var = number_operand();
    num_copy(var, number_operand());
    vmaddr limit = number_operand();
    vmaddr step = number_operand();
    int32_t off = read_signed();
    bool done = num_is_negative(step) ? num_less(var, limit) : num_less(limit, var);
    if (done) vm.ip += off;
}

void op_next() {
    next_cache_entry& c = next_cache;
    if (c.pos != vm.ip || c.fp != vm.fp) next_decode();
    if (c.fast && num_is_int(c.var)) {
        int32_t x = num_int(c.var);
        if (in_fast_range(x)) {
            x += c.step_i;
            vm_wr32(c.var, uint32_t(x));
            bool done = c.negative ? x < c.limit_i : x > c.limit_i;
            vm.ip = done ? c.exit : c.body;
            return;
        }
    }
    next_general();
}

void op_gosub() {
    need_gosub_room();
    int32_t off = read_signed();
    push_word(vm.ip);
    vm.ip += off;
    set_gosub_depth(gosub_depth() + 1);
}

void op_return() {
    int32_t d = gosub_depth() - 1;
    if (d < 0) {
        set_gosub_depth(0);
        raise_error(err_return_without_gosub);
    }
    set_gosub_depth(d);
    vm.top += 4;
    vm.ip = vm_rd32(vm.top);
}

void op_handler_call() {
    need_gosub_room();
    int32_t off = read_signed();
    push_word(vm.ip);
    vm.ip += off;
    push_word(uint32_t(gosub_depth() + 1));
    set_gosub_depth(0);
}

void drop_handler_block() {
    vm.top += 4 * gosub_depth() + 4;
    set_gosub_depth(int16_t(vm_rd32(vm.top) & 0xFFFF));
}

void op_handler_return() {
    drop_handler_block();
    op_return();
}

void op_call() {
    uint32_t u = read_unsigned();
    vmaddr e = routine_field(vm.routine_index, rr_callees) + 4 * u;
    vm.callee_index = vm_rd16(e + 2);
    vm.callee_entry = routine_field(vm.callee_index, rr_code_base) + vm_rd16(e);
    enter_routine(vm.callee_index, vm.callee_entry);
}

void op_leave() {
    leave_routine();
    // Returning from the outermost frame leaves nothing to run in; compiled
    // programs end with END, so only a damaged image gets here.
    if (vm.fp == 0) fatal_stop("stack frame error");
    watch_frame_test();
}

void op_bif() {
    uint32_t n = vm_rd8(vm.ip);
    vm.ip += 1;
    call_bif(n);
}

void op_bif2() {
    uint32_t n = 256 + vm_rd8(vm.ip);
    vm.ip += 1;
    call_bif(n);
}

void op_end() {
    // Inside a routine entered by bif 94 END returns to the boundary frame,
    // which resumes after the bif's operands.
    if (vm.call_boundary != 0 && vm.call_boundary > vm.fp) {
        while (vm.fp != 0 && vm.fp < vm.call_boundary) leave_routine();
        if (vm.fp == 0) fatal_stop("stack frame error");
        watch_frame_test();
        return;
    }
    end_program(read_int_operand());
}
