#include "vm/exceptions.h"

#include "base/process.h"
#include "vm/frames.h"
#include "vm/interp.h"
#include "vm/line_table.h"
#include "vm/opcodes.h"
#include "vm/operands.h"
#include "vm/routines.h"
#include "vm/state.h"
#include "vm/values/string.h"

ln_walker lnw;
exception_state exc;

namespace {

// Targets that no real offset or line reaches.
constexpr int32_t far_target = 0x40000000;
// Group depth for walks that must not stop at group entries.
constexpr int32_t deep_group = 0x4000;

// Names are copied into the history; a damaged table without a NUL must
// not make one run on for ever.
constexpr int name_limit = 4096;

// A damaged table that runs off the end of the image reads as ended there,
// so no walk wanders through the rest of the address space.
bool off_image(vmaddr p) { return vm.image_len != 0 && p - vm.image >= vm.image_len; }

vmaddr code_base(uint32_t routine_index) { return routine_field(routine_index, rr_code_base); }

// Position just after the NUL-terminated text at p.
vmaddr skip_name(vmaddr p) {
    while (vm_rd8(p) != 0 && !off_image(p)) p++;
    return p + 1;
}

std::string name_text(vmaddr p) {
    std::string s;
    if (p == 0) return s;
    for (int i = 0; i < name_limit; i++) {
        uint8_t c = vm_rd8(p + i);
        if (c == 0) break;
        s.push_back(char(c));
    }
    return s;
}

bool is_shared_frame(vmaddr f) { return vm_rd32(f + fh_saved_unit) == 0; }

// The walker's position as one history entry, nearest the error first.
void add_history_entry() {
    if (lnw.line == 0) return;
    if (exc.reset_request) {
        exc.count = 0;
        exc.cursor = 0;
        exc.reset_request = false;
    }
    if (exc.count == history_size) {
        // Keep the five entries nearest the error and the newest ones.
        for (int i = 5; i < history_size - 1; i++) exc.history[i] = std::move(exc.history[i + 1]);
        exc.count = history_size - 1;
    }
    history_entry& e = exc.history[exc.count++];
    e.line = exc.explicit_line != 0 ? exc.explicit_line : lnw.line;
    e.name = name_text(lnw.routine_name != 0 ? lnw.routine_name : lnw.unit_name);
    exc.explicit_line = 0;
}

// Stores where the running frame stands, as a call out would, so that the
// search sees every frame the same way.
void save_current_position() {
    abandon_partial_frame();
    if (vm.fp == 0) return;
    vm_wr32(vm.fp + fh_resume_ip, vm.ip);
    vm_wr32(vm.fp + fh_routine, vm.routine_index);
}

// The search proper. Raises inside it (the exit hook's entry) propagate to
// land_exception, which lands them in turn.
void land_once(const vm_raise& e) {
    vmaddr text = e.text != 0 ? e.text : empty_string;
    uint8_t flag = e.flag;
    bool continuing = e.continuing;

    save_current_position();
    if (vm.fp == 0) fatal_stop("uncaught exception");
    exc.reset_request = !continuing;
    exc.explicit_line = e.line;

    // Shared frames hold variables, not activations: they have no resume IP
    // and no routine to search, and leave_routine removes them with their
    // creator.
    vmaddr f = vm.fp;
    for (;;) {
        if (!is_shared_frame(f)) {
            if (protection_test(vm_rd32(f + fh_resume_ip), vm_rd32(f + fh_routine))) break;
            if (lnw.line != 0) flag = 1;
            if (!continuing) add_history_entry();
            // Only the frame that passes the error on has its entry already.
            continuing = false;
        }
        vmaddr prev = frame_prev(f);
        if (prev == 0) fatal_stop("uncaught exception");
        f = prev;
    }

    vmaddr h = f;
    uint32_t routine = vm_rd32(h + fh_routine);
    int32_t d = exc.explicit_line != 0 ? exc.explicit_line : lnw.line;
    if (!continuing) add_history_entry();

    // Handler start: from the protected position on to the entry that opens
    // the block's handler part.
    lnw.target_offset = far_target;
    lnw.prot_depth = 0;
    read_ln_tab();
    vmaddr handler = code_base(routine) + uint32_t(lnw.offset);

    // The text may live in a frame that is about to be removed.
    if (text != 0) vm_wr32(text, vm_rd32(text) + 1);
    while (vm.fp != h && vm.fp != 0) leave_routine();
    vm.ip = handler;
    if (!continuing && !(d > 0 && d == lnw.line)) {
        vmaddr slot = h + fh_error_text;
        if (vm_rd32(slot) == 0) vm_wr32(slot, empty_string);
        string_share(slot, text);
        vm_wr32(h + fh_error_code, uint32_t(e.code));
        vm_wr32(h + fh_error_pos, (uint32_t(d) << 8) | flag);
    }
    exc.last_code = e.code;
    exc.last_handler = h;
    if (text != 0) string_release(text);
    watch_frame_test();
}

// The running frame's recorded error line, with the walker positioned on
// the first code step of that line (retry and continue).
int32_t position_on_error_line() {
    if (vm_rd32(vm.fp + fh_error_text) == 0) raise_error(err_system);
    int32_t line = int32_t(vm_rd32(vm.fp + fh_error_pos) >> 8);
    ln_walker_reset(vm.routine_index);
    lnw.target_line = line;
    lnw.target_offset = far_target;
    lnw.group_depth = deep_group;
    for (;;) {
        read_ln_tab();
        if (lnw.line == line) return line;
        if (ln_walker_at_end()) raise_error(err_system);
    }
}

}  // namespace

void ln_walker_reset(uint32_t routine_index) {
    lnw = ln_walker{};
    lnw.pos = routine_field(routine_index, rr_line_table);
}

bool ln_walker_at_end() { return off_image(lnw.pos) || vm_rd8(lnw.pos) == ln_end; }

void read_ln_tab() {
    for (;;) {
        if (off_image(lnw.pos)) return;
        uint8_t b = vm_rd8(lnw.pos);
        if (b <= ln_increment_last) {
            lnw.increment = b;
            lnw.pos += 1;
        } else if (b <= ln_long_increment_last) {
            lnw.increment = ((b & 0x1F) << 16) | (vm_rd8(lnw.pos + 1) << 8) | vm_rd8(lnw.pos + 2);
            lnw.pos += 3;
        } else if (b >= ln_step) {
            int32_t step = b & 0x1F;
            if (b >= ln_long_step) {
                step = (step << 16) | (vm_rd8(lnw.pos + 1) << 8) | vm_rd8(lnw.pos + 2);
                lnw.pos += 3;
            } else {
                lnw.pos += 1;
            }
            int32_t old = lnw.offset;
            lnw.line += lnw.increment;
            lnw.offset += step;
            if (lnw.offset >= lnw.target_offset || lnw.line == lnw.target_line) {
                lnw.start_offset = old;
                return;
            }
        } else {
            switch (b) {
            case ln_protect:
                lnw.pos += 1;
                lnw.prot_depth++;
                break;
            case ln_handler:
            case ln_handler2:
                lnw.pos += 1;
                if (--lnw.prot_depth < 0) return;
                break;
            case ln_endhandler:
                lnw.pos += 1;
                break;
            case ln_end:
                return;
            case ln_group:
                lnw.pos += 1;
                lnw.group_depth++;
                break;
            case ln_groupsep:
                lnw.pos += 1;
                if (lnw.group_depth == 0) return;
                break;
            case ln_endgroup:
                lnw.pos += 1;
                if (--lnw.group_depth < 0) return;
                break;
            case ln_unitname:
            case ln_routinename:
                if (b == ln_unitname) {
                    lnw.unit_name = lnw.pos + 1;
                    lnw.routine_name = 0;
                } else {
                    lnw.routine_name = lnw.pos + 1;
                }
                lnw.line = 0;
                // A reader that takes the name's bytes for increments ends on
                // the NUL with increment 0; this one agrees with it.
                lnw.increment = 0;
                lnw.pos = skip_name(lnw.pos + 1);
                break;
            default:
                fatal_stop("read_ln_tab bug");
            }
        }
    }
}

bool protection_test(vmaddr ip, uint32_t routine_index) {
    ln_walker_reset(routine_index);
    lnw.target_offset = int32_t(ip - code_base(routine_index));
    lnw.target_line = far_target;
    lnw.group_depth = deep_group;
    read_ln_tab();
    return lnw.prot_depth > 0;
}

void exceptions_reset() {
    for (auto& e : exc.history) e = history_entry{};
    exc.count = 0;
    exc.cursor = 0;
    exc.reset_request = false;
    exc.explicit_line = 0;
    exc.last_code = 0;
    exc.last_handler = 0;
    exc.repeat_fp = 0;
    exc.repeat_count = 0;
    exc.repeats = 0;
    exc.landing = false;
    exc.landing_code = 0;
    lnw = ln_walker{};
}

void raise_error(int32_t code) { throw vm_raise{code, empty_string}; }

void raise_error_text(int32_t code, vmaddr text) { throw vm_raise{code, text}; }

void raise_exception(int32_t code, vmaddr text, uint8_t flag, bool continuing, int32_t line) {
    throw vm_raise{code, text, flag, continuing, line};
}

void raise_error_soft(int32_t code) {
    // The same walk as the search, up to the first frame that decides: a
    // protected one takes the error, an unprotected one with line numbers
    // ignores it. Only frames without line numbers come before it, and they
    // add nothing to the history, so returning here leaves no trace.
    save_current_position();
    for (vmaddr f = vm.fp; f != 0; f = frame_prev(f)) {
        if (is_shared_frame(f)) continue;
        if (protection_test(vm_rd32(f + fh_resume_ip), vm_rd32(f + fh_routine))) break;
        if (lnw.line != 0) return;
    }
    raise_error(code);
}

namespace {

// After a landing: the same frame as the last one and no instruction
// counted since means the handler's first instruction raised at once.
void watch_repeated_landing() {
    bool again = vm.fp == exc.repeat_fp && vm.instr_count == exc.repeat_count;
    exc.repeat_fp = vm.fp;
    exc.repeat_count = vm.instr_count;
    if (!again) {
        exc.repeats = 0;
        return;
    }
    if (++exc.repeats >= landing_repeat_limit) fatal_stop("exception loop");
    // A raising instruction is not counted, so without this no yield point
    // would ever come round. Bursts never yield.
    if (!vm.burst_running) yield_point();
}

}  // namespace

void land_exception(const vm_raise& e) {
    vm_raise r = e;
    for (;;) {
        try {
            exc.landing = true;
            exc.landing_code = r.code;
            land_once(r);
            exc.landing = false;
            // A raise from the yield (an event's B-code) lands in turn.
            watch_repeated_landing();
            return;
        } catch (const vm_raise& again) {
            r = again;
        }
    }
}

std::string fatal_stop_position() {
    // A fatal stop from inside the walker ("read_ln_tab bug") must not walk again.
    static bool busy = false;
    if (busy || !vm.started || vm.routines == 0 || vm.routine_index >= vm.routine_count) return {};
    // Cleared however the walk ends (that inner fatal stop does not return).
    struct busy_scope {
        busy_scope() { busy = true; }
        ~busy_scope() { busy = false; }
    } scope;
    std::string s;
    ln_walker saved = lnw;
    protection_test(vm.ip, vm.routine_index);
    std::string name = name_text(lnw.routine_name != 0 ? lnw.routine_name : lnw.unit_name);
    if (name.empty()) name = "routine " + std::to_string(vm.routine_index);
    s = " in " + name;
    if (lnw.line != 0) s += " line " + std::to_string(lnw.line);
    lnw = saved;
    if (exc.landing) s += ", exception " + std::to_string(exc.landing_code);
    return s;
}

vmaddr error_frame() {
    for (vmaddr f = vm.fp; f != 0; f = frame_prev(f)) {
        if (vm_rd32(f + fh_error_text) != 0) return f;
    }
    vmaddr f = vm.fp;
    vm_wr32(f + fh_error_code, 0);
    vm_wr32(f + fh_error_pos, 0);
    vm_wr32(f + fh_error_text, empty_string);
    return f;
}

void pass_on_exception() {
    vmaddr f = vm.fp;
    uint32_t w = vm_rd32(f + fh_error_pos);
    int32_t line = int32_t(w >> 8);
    vmaddr text = vm_rd32(f + fh_error_text);
    if (line == 0 || text == 0) raise_error(err_system);
    // When this frame handled the last raise and the history still ends
    // with its entry, the search goes on where it stopped.
    bool continuing = exc.last_handler == f && exc.count > 0 &&
                      exc.history[exc.count - 1].line == line;
    exc.cursor = 0;
    raise_exception(vm_rds32(f + fh_error_code), text, uint8_t(w & 0xFF), continuing,
                    continuing ? 0 : line);
}

void retry_error_line() {
    // Leave the local handler block the handler code runs in, as hret does.
    op_handler_return();
    position_on_error_line();
    vm.ip = code_base(vm.routine_index) + uint32_t(lnw.start_offset);
}

void continue_after_error_line() {
    op_handler_return();
    int32_t line = position_on_error_line();
    int32_t limit = lnw.group_depth - (vm_rd8(lnw.pos) == ln_groupsep ? 1 : 0);
    lnw.target_offset = 0;
    for (;;) {
        read_ln_tab();
        if (lnw.line > line) break;
        if (ln_walker_at_end()) raise_error(err_system);
    }
    if (lnw.group_depth <= limit) {
        vm.ip = code_base(vm.routine_index) + uint32_t(lnw.start_offset);
        return;
    }
    // The next line opens a deeper statement group: go on after the group.
    lnw.group_depth = 0;
    lnw.target_offset = far_target;
    do {
        if (ln_walker_at_end()) raise_error(err_system);
        read_ln_tab();
    } while (lnw.group_depth == 0);
    vm.ip = code_base(vm.routine_index) + uint32_t(lnw.offset);
}

void op_raise() {
    int32_t code = read_int_operand();
    vmaddr text = cell_block(string_operand());
    raise_error_text(code, text);
}
