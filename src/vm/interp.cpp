#include "vm/interp.h"

#include <time.h>

#include <array>
#include <cstdio>

#include "bifs/bifs.h"
#include "startup/link.h"
#include "startup/process.h"
#include "vm/bifcall.h"
#include "vm/exceptions.h"
#include "vm/opcodes.h"
#include "vm/operands.h"
#include "vm/values/number.h"
#include "window/toolkit/xp.h"

interp_hooks interp_hook;
bool keep_memory_at_end = false;

namespace {

constexpr std::array<op_fn, 256> build_op_table() {
    std::array<op_fn, 256> t{};
    for (auto& e : t) e = op_illegal;
#define OP(byte, mnemonic, shape, handler) t[byte] = handler;
#include "vm/opcodes.def"
#undef OP
    return t;
}

// The smallest multiple of `period` above `count`, as the 32-bit counter
// will meet it: past the top the counter wraps to 0, itself a multiple.
uint32_t next_multiple(uint32_t count, uint32_t period) {
    uint64_t m = (uint64_t(count) / period + 1) * period;
    return m > 0xFFFFFFFFull ? 0 : uint32_t(m);
}

// One instruction of any loop. The counter compare is the whole yield
// test on the fast path.
inline void execute_one() {
    uint8_t op = vm_rd8(vm.ip);
    vm.ip += 1;
    op_handler_table[op]();
    if (++vm.instr_count == vm.next_yield) {
        vm.next_yield = next_multiple(vm.instr_count, vm.instr_period);
        yield_point();
    }
}

}  // namespace

constinit const std::array<op_fn, 256> op_handler_table = build_op_table();

void interp_reset() {
    vm.instr_count = 0;
    vm.instr_period = 320;
    vm.next_yield = 320;
    vm.cond = 0;
    vm.pump_inhibit = 0;
    vm.pump_enabled = true;
    vm.wait_flag = false;
    vm.burst_running = false;
    vm.main_mode = true;
    vm.started = false;
    vm.ending = false;
    vm.pump_calls = 0;
    next_cache_clear();
}

void set_instruction_period(uint32_t period) {
    vm.instr_period = period == 0 ? 1 : period;
    vm.next_yield = next_multiple(vm.instr_count, vm.instr_period);
}

void yield_point() {
    if (interp_hook.yield_observer) interp_hook.yield_observer();
    if (vm.pump_inhibit != 0 || !vm.pump_enabled) return;
    pump_messages();
    if (interp_hook.poll_serial) interp_hook.poll_serial();
}

uint32_t pump_messages() {
    if (interp_hook.pump_events) interp_hook.pump_events();
    else xp_pump_events();
    if (++vm.pump_calls >= 10000) {
        timespec ms{0, 1000000};
        nanosleep(&ms, nullptr);
        vm.pump_calls = 0;
    }
    return vm.pump_calls;
}

[[noreturn]] void run_main_loop() {
    for (;;) {
        try {
            for (;;) execute_one();
        } catch (const vm_raise& r) {
            land_exception(r);
        }
    }
}

void run_nested_until_main_mode() {
    while (!vm.main_mode) {
        try {
            while (!vm.main_mode) execute_one();
        } catch (const vm_raise& r) {
            land_exception(r);
        }
    }
}

void run_burst() {
    if (vm.wait_flag) return;
    vm.burst_running = true;
    bool first = true;
    while (first || vm.instr_count % 3200 != 0) {
        try {
            do {
                first = false;
                uint8_t op = vm_rd8(vm.ip);
                vm.ip += 1;
                op_handler_table[op]();
                ++vm.instr_count;
            } while (vm.instr_count % 3200 != 0);
        } catch (const vm_raise& r) {
            land_exception(r);
        }
    }
    vm.burst_running = false;
    // The burst ran past yield counts without stopping; resume at the next one.
    vm.next_yield = next_multiple(vm.instr_count, vm.instr_period);
}

void watch_frame_test() {
    if (vm.fp > vm.watch_frame) {
        vm.watch_frame = vm.main_frame;
        call_bcode_bif(103);
    }
}

void end_program(int32_t mode) {
    vm.ending = true;
    if (interp_hook.stop_sound) interp_hook.stop_sound();
    if (mode == 1 || mode == 44) {
        // Without a window to wait in (headless), nobody could press the
        // key: the prompt goes to standard error and the run ends.
        if (interp_hook.end_prompt) {
            interp_hook.end_prompt("Press any key.");
        } else {
            std::fputs("Press any key.\n", stderr);
            std::fflush(stderr);
        }
    }
    if (interp_hook.close_windows) interp_hook.close_windows();
    pump_messages();
    if (!keep_memory_at_end) link_release_memory();
    program_exit();
}

// Bif 452 (I n): a non-zero n stops the yield points from pumping; setting
// it back to 0 catches up at once.
void bif_pump_inhibit() {
    vm.pump_inhibit = read_int_operand();
    if (vm.pump_inhibit == 0 && vm.pump_enabled) pump_messages();
}

// Bif 454 (N new period, N out previous period). The new period is the
// rounded value's low word, as the counter arithmetic has always taken it.
void bif_instruction_period() {
    vmaddr p = number_operand();
    vmaddr out = number_operand();
    uint32_t period = uint32_t(round_bits(num_bits(p)));
    int32_t previous = int32_t(vm.instr_period);
    set_instruction_period(period);
    set_integer(out, previous);
}
