// The value stack and frames: prologue items, frame sizes, removal,
// partial frames, shared frames, channel parameters and the watch frame.
//
// Routine records, descriptor tables, prologues and caller operands are
// built by hand in VM memory. Every routine uses the same descriptor
// tables, which address the main frame (accessor kind 56) and a few number
// literals (kind 32), so operands mean the same thing at every depth.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "base/process.h"
#include "harness.h"
#include "startup/runtime.h"
#include "vm/errors.h"
#include "vm/frames.h"
#include "vm/interp.h"
#include "vm/routines.h"
#include "vm/state.h"
#include "vm/values/array.h"
#include "vm/values/number.h"
#include "vm/values/string.h"

namespace {

// Prologue or operand bytes.
struct bytes {
    std::vector<uint8_t> v;
    bytes(std::initializer_list<int> l) { add(l); }
    bytes& add(std::initializer_list<int> l) {
        for (int x : l) v.push_back(uint8_t(x));
        return *this;
    }
    bytes& be32(uint32_t x) { return add({int(x >> 24), int((x >> 16) & 255), int((x >> 8) & 255), int(x & 255)}); }
    bytes& be24(uint32_t x) { return add({int(x >> 16), int((x >> 8) & 255), int(x & 255)}); }
};

// Frame size byte c for a frame of `entries` cells and slots.
constexpr int c_for(int entries) { return 18 + 4 * entries; }

// Operand numbers of the shared descriptor tables.
enum : int {
    n_main0 = 1,   // number operands 1..4: main-frame cells 0..3
    n_lit0 = 5,    // number operands 5..8: literals 0..3
    s_main0 = 1,   // string operands 1, 2: main-frame string slots 0, 1
    na_main = 1,   // the main frame's number array
    sa_main = 1,   // the main frame's string array
};

constexpr uint32_t routine_count = 4;

struct Frames : ::testing::Test {
    vmaddr scratch = 0, code_pos = 0, lits = 0;
    vmaddr main_fp = 0;
    int64_t live0 = 0;

    void SetUp() override { fresh(); }
    // Fresh memory, registers and main frame.
    void fresh() {
        runtime_reset_program();
        scratch = block_alloc(1 << 16);
        code_pos = scratch + 4096;
        lits = scratch + 2048;
        vm.number_base1 = lits;
        vmaddr num = scratch, str = scratch + 256, na = scratch + 512, sa = scratch + 768;
        // The main frame (below) has 4 cells and 4 slots: size 100.
        for (int j = 0; j < 4; j++) desc(num, n_main0 + j, 56, 96 - 8 * j);
        for (int j = 0; j < 4; j++) desc(num, n_lit0 + j, 32, 8 * j);
        desc(str, s_main0, 56, 40);
        desc(str, s_main0 + 1, 56, 48);
        desc(na, na_main, 56, 56);
        desc(sa, sa_main, 56, 64);
        vm.routines = block_alloc(rr_size * routine_count);
        for (uint32_t i = 0; i < routine_count; i++) {
            vmaddr r = routine_record(i);
            vm_wr32(r + rr_code_base, code_pos);
            vm_wr32(r + rr_num_desc, num);
            vm_wr32(r + rr_str_desc, str);
            vm_wr32(r + rr_num_arr_desc, na);
            vm_wr32(r + rr_str_arr_desc, sa);
            vm_wr32(r + rr_callees, 0);
            vm_wr32(r + rr_line_table, 0);
            vm_wr32(r + rr_channel_table, 0);
        }
        stack_reset();

        // Main frame: 4 number cells, 2 strings, a number array (1 TO 3)
        // and a string array (0 TO 1); it is the unit frame.
        vm.ip = code({0x98});
        enter_routine(0, code(bytes{c_for(8), 4, 2, 4, 1}.be32(1).be32(3).be32(0)
                                  .add({6, 1}).be32(0).be32(2).be32(maxlen_undeclared).add({32})));
        main_fp = vm.fp;
        live0 = block_live_count();
    }

    static void desc(vmaddr table, int k, int kind, int off) {
        vm_wr16(table + 4 * k, uint16_t(kind));
        vm_wr16(table + 4 * k + 2, uint16_t(off));
    }
    vmaddr code(const bytes& b) {
        vmaddr at = code_pos;
        for (uint8_t x : b.v) vm_wr8(code_pos++, x);
        return at;
    }
    vmaddr mcell(int j) const { return main_fp - 96 + 8 * j; }
    vmaddr mslot(int i) const { return main_fp - 40 - 8 * i; }
    static vmaddr slot(vmaddr fp, int i) { return fp - 40 - 8 * i; }
    static vmaddr cell(vmaddr fp, uint32_t size, int j) { return fp - size + 4 + 8 * j; }
    vmaddr lit(int k) const { return lits + 8 * k; }

    // Enters `routine` at a prologue with the caller's operands at IP;
    // returns where the operands end.
    vmaddr call(uint32_t routine, vmaddr prologue, const bytes& operands) {
        vm.ip = code(operands);
        vmaddr end = code_pos;
        code({0x98});
        enter_routine(routine, prologue);
        return end;
    }
    std::string fatal_text(uint32_t routine, vmaddr prologue, const bytes& operands) {
        try {
            call(routine, prologue, operands);
        } catch (const process_ended& e) {
            return e.text;
        } catch (const vm_raise& e) {
            return "raise " + std::to_string(e.code);
        }
        return "no fatal stop";
    }
    int32_t raised(uint32_t routine, vmaddr prologue, const bytes& operands) {
        try {
            call(routine, prologue, operands);
        } catch (const vm_raise& e) {
            return e.code;
        }
        return 0;
    }
    static void clear(vmaddr string_cell) { string_assign(string_cell, empty_string); }
    static std::string text(vmaddr block) {
        std::string s(size_t(str_len(block)), '\0');
        vm_read_bytes(s.data(), str_text(block), uint32_t(s.size()));
        return s;
    }
    // The main frame is current and the stack is as it was after SetUp.
    void expect_back_in_main(int64_t caller_blocks = 0) {
        EXPECT_EQ(vm.fp, main_fp);
        EXPECT_EQ(vm.top, main_fp - 100);
        EXPECT_EQ(vm.unit_frame, main_fp);
        EXPECT_EQ(vm.routine_index, 0u);
        EXPECT_EQ(vm.pending_owned, -1);
        for (vmaddr s : vm.shared_frames) EXPECT_EQ(s, 0u);
        EXPECT_EQ(block_live_count(), live0 + caller_blocks) << "blocks leaked";
    }
};

TEST_F(Frames, StackRegistersAfterReset) {
    vmaddr base = vm.stack_base;
    EXPECT_EQ(block_size(base), 200000u);
    EXPECT_EQ(main_fp, base + 199996);
    EXPECT_EQ(vm.main_frame, main_fp);
    EXPECT_EQ(vm.watch_frame, main_fp);
    EXPECT_EQ(vm_rd32(main_fp + fh_prev), 0u);
    stack_reset();  // keeps the block
    EXPECT_EQ(vm.stack_base, base);
    EXPECT_EQ(vm.fp, 0u);
    EXPECT_EQ(vm.top, base + 199996);
    EXPECT_EQ(vm.call_boundary, 0u);
}

TEST_F(Frames, HeaderOnlyFrameAndReturn) {
    vmaddr p = code({18, 0, 0, 34});
    vmaddr t = vm.top;
    vmaddr ops_end = call(1, p, {});
    EXPECT_EQ(vm.fp, t);
    EXPECT_EQ(t - vm.top, 36u);
    EXPECT_EQ(vm.ip, p + 4);
    EXPECT_EQ(vm.routine_index, 1u);
    EXPECT_EQ(vm.routine, routine_record(1));
    EXPECT_EQ(vm_rd32(t + fh_saved_unit), main_fp);
    EXPECT_EQ(vm_rd32(t + fh_prev), main_fp);
    EXPECT_EQ(vm_rd32(t + fh_error_text), 0u);
    for (int32_t f : {fh_gosub_depth, fh_channels, fh_refs, fh_owned}) EXPECT_EQ(vm_rds16(t + f), 0);
    // The caller continues after the operands, in its own routine.
    EXPECT_EQ(vm_rd32(main_fp + fh_resume_ip), ops_end);
    EXPECT_EQ(vm_rd32(main_fp + fh_routine), 0u);
    EXPECT_EQ(vm.unit_frame, main_fp);  // item 34 keeps the unit

    leave_routine();
    EXPECT_EQ(vm.ip, ops_end);
    EXPECT_EQ(vm.num_desc, vm_rd32(routine_record(0) + rr_num_desc));
    expect_back_in_main();
}

TEST_F(Frames, PrologueItemsAndFrameSizes) {
    set_integer(lit(0), 3);
    struct { const char* what; bytes prologue, operands; uint32_t size; int owned, refs, channels; } cases[] = {
        {"number locals", {c_for(2), 2, 0, 34}, {}, 52, 0, 0, 0},
        {"string locals", {c_for(2), 0, 2, 34}, {}, 52, 2, 0, 0},
        {"string with maxlen", bytes{c_for(1), 0, 0, 2}.be24(10).add({34}), {}, 44, 1, 0, 0},
        {"number by value", {c_for(1), 0, 0, 8, 34}, {n_main0}, 44, 0, 0, 0},
        {"string by value", {c_for(1), 0, 0, 10, 34}, {s_main0}, 44, 1, 0, 0},
        {"arrays by value", {c_for(2), 0, 0, 12, 14, 34}, {na_main, sa_main}, 52, 2, 0, 0},
        {"references", {c_for(4), 0, 0, 16, 18, 20, 22, 34}, {n_main0, s_main0, na_main, sa_main}, 68, 0, 4, 0},
        {"result parameters", {c_for(2), 0, 0, 24, 26, 34}, {n_main0 + 1, s_main0 + 1}, 52, 0, 2, 0},
        {"reserved slots", {c_for(3), 0, 0, 30, 3, 34}, {}, 60, 0, 3, 0},
        {"channel", {c_for(1), 0, 0, 28, 5, 34}, {n_lit0}, 44, 0, 0, 1},
        {"no-op items", {c_for(1), 1, 0, 0, 0, 34}, {}, 44, 0, 0, 0},
        {"unit end", {c_for(1), 0, 1, 32}, {}, 44, 1, 0, 0},
        {"everything", bytes{c_for(9), 1, 1, 2}.be24(4).add({10, 8, 28, 2, 16, 30, 2, 34}),
         {s_main0, n_main0, n_lit0, n_main0}, 108, 3, 3, 1},
    };
    for (auto& k : cases) {
        vmaddr p = code(k.prologue);
        vmaddr t = vm.top;
        call(1, p, k.operands);
        EXPECT_EQ(vm.fp, t) << k.what;
        EXPECT_EQ(t - vm.top, k.size) << k.what;
        EXPECT_EQ(vm.ip, p + k.prologue.v.size()) << k.what;
        EXPECT_EQ(vm_rds16(t + fh_owned), k.owned) << k.what;
        EXPECT_EQ(vm_rds16(t + fh_refs), k.refs) << k.what;
        EXPECT_EQ(vm_rds16(t + fh_channels), k.channels) << k.what;
        leave_routine();
        expect_back_in_main();
    }
}

TEST_F(Frames, LocalsAreInitialised) {
    // 2 numbers, 1 string local, a string of maxlen 7, a 2-D number array and a string array.
    vmaddr p = code(bytes{c_for(6), 2, 1, 2}.be24(7)
                        .add({4, 2}).be32(1).be32(2).be32(0).be32(3).be32(0)
                        .add({6, 1}).be32(5).be32(2).be32(12).add({34}));
    vmaddr t = vm.top;
    // Dirty the memory first: the prologue must set every cell and slot.
    for (vmaddr a = t - 200; a < t; a++) vm_wr8(a, 0xAB);
    call(1, p, {});
    uint32_t size = 36 + 8 * 6;
    for (int j = 0; j < 2; j++) {
        EXPECT_TRUE(num_is_int(cell(t, size, j)));
        EXPECT_EQ(num_int(cell(t, size, j)), 0);
    }
    EXPECT_EQ(vm_rd32(slot(t, 0)), empty_string);
    EXPECT_EQ(cell_maxlen(slot(t, 0)), maxlen_undeclared);
    EXPECT_EQ(vm_rd32(slot(t, 1)), empty_string);
    EXPECT_EQ(cell_maxlen(slot(t, 1)), 7);
    vmaddr na = vm_rd32(slot(t, 2));
    EXPECT_EQ(array_dims(na), 2);
    EXPECT_EQ(array_type(na), array_numbers);
    EXPECT_EQ(array_count(na), 6);
    EXPECT_EQ(array_lower(na, 1), 0);
    EXPECT_EQ(array_dim_count(na, 1), 3);
    vmaddr sa = vm_rd32(slot(t, 3));
    EXPECT_EQ(array_type(sa), array_strings);
    EXPECT_EQ(array_lower(sa, 0), 5);
    EXPECT_EQ(array_maxlen(sa), 12);
    EXPECT_EQ(vm_rd32(array_elements(sa) + 8), empty_string);
    EXPECT_EQ(block_live_count(), live0 + 2);
    // Values put into the locals go with the frame.
    string_set_cstr(slot(t, 0), "local text");
    string_set_cstr(array_elements(sa), "element");
    leave_routine();
    expect_back_in_main();
}

TEST_F(Frames, SizeMismatchAndUnknownItemsStop) {
    struct { const char* what; bytes prologue, operands; const char* text; } cases[] = {
        {"too big", {20, 0, 0, 34}, {}, "stack frame error"},
        {"too small for its locals", {18, 1, 0, 34}, {}, "stack frame error"},
        {"too small for a string local", {18, 0, 1, 34}, {}, "stack frame error"},
        {"two cells in one", {c_for(1), 0, 0, 8, 8, 34}, {n_main0, n_main0}, "stack frame error"},
        {"smaller than a header", {16, 0, 0, 34}, {}, "stack frame error"},
        {"reserve beyond the frame", {c_for(1), 0, 0, 30, 2, 34}, {}, "stack frame error"},
        {"unknown item 1", {18, 0, 0, 1}, {}, "stack frame error"},
        {"unknown item 40", {18, 0, 0, 40}, {}, "stack frame error"},
        {"unknown item 0x98", {18, 0, 0, 0x98}, {}, "stack frame error"},
        {"owned after a reference", {c_for(2), 0, 0, 16, 10, 34}, {n_main0, s_main0}, "stack frame error"},
        {"unit end mismatch", {c_for(1), 0, 0, 32}, {}, "stack frame error"},
        {"shared part mismatch", {c_for(1), 0, 0, 36, 9, 18, 0, 0, 34}, {}, "stack frame error"},
        {"shared kind 12", {18, 0, 0, 36, 12, 18, 0, 0, 34}, {}, "shared stack error"},
        {"shared kind 8", {18, 0, 0, 36, 8, 18, 0, 0, 34}, {}, "shared stack error"},
        {"own part after shared", {18, 0, 0, 36, 10, 20, 0, 0, 34}, {}, "stack frame error"},
    };
    for (auto& k : cases) {
        fresh();
        EXPECT_EQ(fatal_text(1, code(k.prologue), k.operands), k.text) << k.what;
    }
}

TEST_F(Frames, StringByValueSharesUntilTheCalleeWrites) {
    string_set_cstr(mslot(0), "hello");
    vmaddr b = cell_block(mslot(0));
    call(1, code({c_for(1), 0, 0, 10, 34}), {s_main0});
    vmaddr param = slot(vm.fp, 0);
    EXPECT_EQ(cell_block(param), b);
    EXPECT_EQ(cell_maxlen(param), maxlen_undeclared);
    EXPECT_EQ(str_refcnt(b), 2);
    string_set_cstr(param, "changed");
    EXPECT_EQ(text(cell_block(mslot(0))), "hello");
    EXPECT_EQ(text(cell_block(param)), "changed");
    EXPECT_EQ(str_refcnt(b), 1);
    leave_routine();
    EXPECT_EQ(cell_block(mslot(0)), b);
    expect_back_in_main(1);

    // Unchanged, the shared block just loses the frame's reference.
    call(1, code({c_for(1), 0, 0, 10, 34}), {s_main0});
    leave_routine();
    EXPECT_EQ(str_refcnt(b), 1);
    expect_back_in_main(1);
}

TEST_F(Frames, NumberByValueIsACopy) {
    store_double(mcell(0), 2.5);
    call(1, code({c_for(1), 0, 0, 8, 34}), {n_main0});
    vmaddr c = cell(vm.fp, 44, 0);
    EXPECT_EQ(num_as_double(c), 2.5);
    set_integer(c, 9);
    EXPECT_EQ(num_as_double(mcell(0)), 2.5);
    leave_routine();
    expect_back_in_main();
}

TEST_F(Frames, ResultParametersAreResetAtEntry) {
    set_integer(mcell(1), 42);
    string_set_cstr(mslot(1), "old result");
    EXPECT_EQ(block_live_count(), live0 + 1);
    call(1, code({c_for(2), 0, 0, 24, 26, 34}), {n_main0 + 1, s_main0 + 1});
    // Before the body runs, the caller's variables are already reset.
    EXPECT_TRUE(num_is_int(mcell(1)));
    EXPECT_EQ(num_int(mcell(1)), 0);
    EXPECT_EQ(cell_block(mslot(1)), empty_string);
    EXPECT_EQ(block_live_count(), live0) << "the old string was not released";
    // The reference slots point at the caller's cells.
    EXPECT_EQ(vm_rd32(slot(vm.fp, 0)), mcell(1));
    EXPECT_EQ(vm_rd32(slot(vm.fp, 1)), mslot(1));
    set_integer(vm_rd32(slot(vm.fp, 0)), 7);
    string_set_cstr(vm_rd32(slot(vm.fp, 1)), "new result");
    leave_routine();
    EXPECT_EQ(num_int(mcell(1)), 7);
    EXPECT_EQ(text(cell_block(mslot(1))), "new result");  // references are not released
    string_release(cell_block(mslot(1)));
    vm_wr32(mslot(1), empty_string);
    expect_back_in_main();
}

TEST_F(Frames, ArraysByValueAreCopiesAndByReferenceAreNot) {
    vmaddr na = vm_rd32(mslot(2)), sa = vm_rd32(mslot(3));
    set_integer(array_elements(na) + 8, 11);
    string_set_cstr(array_elements(sa) + 8, "shared element");
    vmaddr sblock = cell_block(array_elements(sa) + 8);
    call(1, code({c_for(4), 0, 0, 12, 14, 20, 22, 34}), {na_main, sa_main, na_main, sa_main});
    vmaddr fp = vm.fp;
    vmaddr ncopy = vm_rd32(slot(fp, 0)), scopy = vm_rd32(slot(fp, 1));
    EXPECT_NE(ncopy, na);
    EXPECT_NE(scopy, sa);
    EXPECT_EQ(num_int(array_elements(ncopy) + 8), 11);
    EXPECT_EQ(cell_block(array_elements(scopy) + 8), sblock);
    EXPECT_EQ(str_refcnt(sblock), 2);
    EXPECT_EQ(vm_rd32(slot(fp, 2)), mslot(2));
    EXPECT_EQ(vm_rd32(slot(fp, 3)), mslot(3));
    set_integer(array_elements(ncopy) + 8, 99);
    EXPECT_EQ(num_int(array_elements(na) + 8), 11);
    leave_routine();
    EXPECT_EQ(str_refcnt(sblock), 1);
    EXPECT_EQ(block_live_count(), live0 + 1);  // the element string
    clear(array_elements(sa) + 8);
    expect_back_in_main();
}

TEST_F(Frames, GosubEntriesVanishWithTheFrame) {
    // The main frame has one GOSUB pending when it calls.
    auto gosub = [](vmaddr ret) {
        vm_wr32(vm.top, ret);
        vm.top -= 4;
        vm_wr16(vm.fp + fh_gosub_depth, uint16_t(vm_rds16(vm.fp + fh_gosub_depth) + 1));
    };
    gosub(0x1234);
    vmaddr top_before = vm.top;
    call(1, code({c_for(1), 1, 0, 34}), {});
    EXPECT_EQ(vm_rds16(vm.fp + fh_gosub_depth), 0);  // depth is per frame
    for (vmaddr r : {0x1111u, 0x2222u, 0x3333u}) gosub(r);
    EXPECT_EQ(vm_rds16(vm.fp + fh_gosub_depth), 3);
    leave_routine();
    EXPECT_EQ(vm.top, top_before);
    EXPECT_EQ(vm_rds16(main_fp + fh_gosub_depth), 1);
    EXPECT_EQ(vm_rd32(vm.top + 4), 0x1234u);
}

TEST_F(Frames, UnitEndMakesTheNewFrameTheUnit) {
    vmaddr t = vm.top;
    call(1, code({18, 0, 0, 32}), {});
    EXPECT_EQ(vm.unit_frame, t);
    vmaddr t2 = vm.top;
    call(2, code({18, 0, 0, 34}), {});
    EXPECT_EQ(vm.unit_frame, t);
    EXPECT_EQ(vm_rd32(t2 + fh_saved_unit), t);
    leave_routine();
    EXPECT_EQ(vm.unit_frame, t);
    EXPECT_EQ(vm.routine_index, 1u);
    leave_routine();
    expect_back_in_main();
}

TEST_F(Frames, NotEnoughStackRaises5000WithoutAFrame) {
    vmaddr t = vm.top;
    // c = 100000: a 200000-byte frame (long form 0xC1 0x86 0xA0).
    EXPECT_EQ(raised(1, code({0xC1, 0x86, 0xA0, 0, 0, 34}), {}), 5000);
    EXPECT_EQ(vm.pending_owned, -1);
    abandon_partial_frame();  // nothing was begun: no effect
    EXPECT_EQ(vm.top, t);
    expect_back_in_main();
    // The largest frame that fits: 36 + 8k bytes within the room left.
    uint32_t room = vm.top - vm.stack_base;
    uint32_t k = (room - 36) / 8;
    auto largest = [&](uint32_t extra) {
        uint32_t c = 18 + 4 * (k + extra);
        return code({0xC0 | int(c >> 16), int((c >> 8) & 255), int(c & 255), 0, 0,
                     30, 0xC0 | int((k + extra) >> 16), int(((k + extra) >> 8) & 255), int((k + extra) & 255), 34});
    };
    call(1, largest(0), {});
    EXPECT_EQ(vm.top - vm.stack_base, room - 36 - 8 * k);
    EXPECT_LT(vm.top - vm.stack_base, 8u);
    leave_routine();
    expect_back_in_main();
    EXPECT_EQ(raised(1, largest(1), {}), 5000);
    expect_back_in_main();
}

// Every allocation a prologue makes fails in turn: the partial frame is
// removed with what it already owned, and the caller's strings get their
// counts back.
TEST_F(Frames, InterruptedProloguesLeaveNothingBehind) {
    string_set_cstr(mslot(0), "caller text");
    vmaddr b = cell_block(mslot(0));
    set_integer(mcell(2), 5);
    bytes prologue = bytes{c_for(9), 1, 1, 10, 2}.be24(3).add({4, 1}).be32(0).be32(4).be32(0)
                         .add({12, 14, 6, 1}).be32(0).be32(2).be32(9).add({24, 34});
    bytes ops{s_main0, na_main, sa_main, n_main0 + 2};
    vmaddr p = code(prologue);
    int failures = 0;
    for (int k = 1;; k++) {
        int64_t calls = block_alloc_calls();
        block_fail_at(k);
        int32_t code = raised(1, p, ops);
        block_fail_at(0);
        if (code == 0) {
            EXPECT_GT(block_alloc_calls() - calls, 3);
            leave_routine();
            break;
        }
        failures++;
        EXPECT_EQ(code, 5000);
        EXPECT_GE(vm.pending_owned, 1) << "allocation " << k;
        abandon_partial_frame();
        EXPECT_EQ(vm.ip, vm_rd32(main_fp + fh_resume_ip));
        EXPECT_EQ(str_refcnt(b), 1) << "allocation " << k;
        EXPECT_EQ(num_int(mcell(2)), 5) << "the result parameter comes last";
        expect_back_in_main(1);
    }
    EXPECT_EQ(failures, 4);  // the two local arrays and the two copies
    EXPECT_EQ(num_int(mcell(2)), 0);
    EXPECT_EQ(str_refcnt(b), 1);
    clear(mslot(0));
    expect_back_in_main();
}

TEST_F(Frames, ArrayItemWithTooManyDimensions) {
    string_set_cstr(mslot(0), "caller text");
    vmaddr b = cell_block(mslot(0));
    bytes big = bytes{c_for(2), 0, 0, 10, 4, 31};
    for (int i = 0; i < 31; i++) big.be32(0).be32(1);
    big.be32(0).add({34});
    EXPECT_EQ(raised(1, code(big), {s_main0}), 5001);
    EXPECT_EQ(str_refcnt(b), 2);  // the partial frame holds a reference
    abandon_partial_frame();
    EXPECT_EQ(str_refcnt(b), 1);
    clear(mslot(0));
    expect_back_in_main();

    // An element count beyond 32 bits is refused the same way.
    bytes wide = bytes{c_for(1), 0, 0, 4, 2}.be32(0).be32(65536).be32(0).be32(65536).be32(0).add({34});
    EXPECT_EQ(raised(1, code(wide), {}), 5001);
    abandon_partial_frame();
    expect_back_in_main();
}

TEST_F(Frames, CancelItemReleasesWhatThePrologueMade) {
    string_set_cstr(mslot(0), "caller text");
    vmaddr b = cell_block(mslot(0));
    set_integer(mcell(0), 17);
    bytes ops{s_main0, na_main, n_main0};
    struct { const char* what; bytes prologue; } cases[] = {
        {"plain", bytes{c_for(7), 1, 1, 10, 12, 2}.be24(3).add({4, 1}).be32(0).be32(2).be32(0).add({16, 38})},
        {"after a shared frame", bytes{c_for(2), 1, 0, 10, 36, 9, c_for(2), 0, 0, 12, 16, 38}},
    };
    for (auto& k : cases) {
        vmaddr ops_at = code(ops);
        vmaddr ops_end = code_pos;
        vm.ip = ops_at;
        enter_routine(1, code(k.prologue));
        EXPECT_EQ(vm.ip, ops_end) << k.what << ": the operands read stay read";
        EXPECT_EQ(str_refcnt(b), 1) << k.what;
        EXPECT_EQ(num_int(mcell(0)), 17) << k.what;
        expect_back_in_main(1);
    }
    clear(mslot(0));
    expect_back_in_main();
}

TEST_F(Frames, SharedFrameLayoutAndRemoval) {
    string_set_cstr(mslot(0), "into the shared frame");
    vmaddr b = cell_block(mslot(0));
    vmaddr t = vm.top;
    // A shared frame of kind 10 with a number local and a by-value string,
    // then the routine's own frame with one number local.
    vmaddr p = code({c_for(2), 1, 0, 10, 36, 10, c_for(1), 1, 0, 34});
    call(1, p, {s_main0});
    uint32_t shared_size = 52;
    EXPECT_EQ(vm.shared_frames[1], t);
    EXPECT_EQ(vm.shared_frames[0], 0u);
    EXPECT_EQ(vm_rd32(t + fh_saved_unit), 0u);
    EXPECT_EQ(vm_rd32(t + fh_resume_ip), 0u);
    EXPECT_EQ(vm_rd32(t + fh_routine), 0u);
    EXPECT_EQ(vm_rd32(t + fh_prev), main_fp);
    EXPECT_EQ(vm_rds16(t + fh_owned), 1);
    EXPECT_EQ(vm_rd32(t - shared_size), 0u);      // previous shared frame of kind 10
    EXPECT_EQ(vm_rd32(t - shared_size - 4), 1u);  // kind index
    vmaddr own = t - shared_size - 8;
    EXPECT_EQ(vm.fp, own);
    EXPECT_EQ(vm_rd32(own + fh_prev), t);
    EXPECT_EQ(vm_rd32(own + fh_saved_unit), main_fp);
    EXPECT_EQ(own - vm.top, 44u);
    EXPECT_EQ(str_refcnt(b), 2);
    EXPECT_EQ(vm.ip, p + 10);
    leave_routine();
    EXPECT_EQ(str_refcnt(b), 1);
    EXPECT_EQ(vm.ip, vm_rd32(main_fp + fh_resume_ip));
    clear(mslot(0));
    expect_back_in_main();
}

TEST_F(Frames, SharedFramesNestAndRestoreTheirKind) {
    // Outer routine: shared frames of kinds 9 and 11, then its own frame.
    vmaddr outer = code({c_for(1), 0, 1, 36, 9, c_for(1), 1, 0, 36, 11, 18, 0, 0, 34});
    vmaddr t = vm.top;
    call(1, outer, {});
    vmaddr s9 = vm.shared_frames[0], s11 = vm.shared_frames[2];
    EXPECT_EQ(s9, t);
    EXPECT_EQ(s11, t - 44 - 8);
    EXPECT_EQ(vm_rd32(s11 + fh_prev), s9);
    string_set_cstr(slot(s9, 0), "shared string");
    // Inner routine: another kind 9 shadows the first until it is removed.
    call(2, code({c_for(1), 1, 0, 36, 9, 18, 0, 0, 34}), {});
    vmaddr inner9 = vm.shared_frames[0];
    EXPECT_NE(inner9, s9);
    EXPECT_EQ(vm_rd32(inner9 - 44), s9);
    leave_routine();
    EXPECT_EQ(vm.shared_frames[0], s9);
    EXPECT_EQ(vm.shared_frames[2], s11);
    EXPECT_EQ(vm.routine_index, 1u);
    leave_routine();
    expect_back_in_main();
}

TEST_F(Frames, PrologueFailingAfterASharedFrameRemovesIt) {
    string_set_cstr(mslot(0), "caller text");
    vmaddr b = cell_block(mslot(0));
    // The own frame has no room (c = 100000) after the shared frame was made.
    EXPECT_EQ(raised(1, code({c_for(1), 0, 0, 10, 36, 9, 0xC1, 0x86, 0xA0, 0, 0, 34}), {s_main0}), 5000);
    abandon_partial_frame();
    EXPECT_EQ(str_refcnt(b), 1);
    expect_back_in_main(1);
    // An allocation failing inside the own frame's items removes both.
    bytes p = bytes{c_for(1), 0, 0, 10, 36, 9, c_for(1), 0, 0, 4, 1}.be32(0).be32(3).be32(0).add({34});
    block_fail_at(1);
    EXPECT_EQ(raised(1, code(p), {s_main0}), 5000);
    block_fail_at(0);
    EXPECT_NE(vm.shared_frames[0], 0u);
    abandon_partial_frame();
    EXPECT_EQ(str_refcnt(b), 1);
    clear(mslot(0));
    expect_back_in_main();
}

TEST_F(Frames, ChannelParametersAndResolution) {
    set_integer(lit(0), 3);
    set_integer(lit(1), 8);
    // Main calls unit U (routine 1) passing channel 8 as U's channel 6; U
    // calls R (routine 2, not a unit) passing its 6 as R's 5 and channel 3 as R's 5 again.
    vmaddr u = code({c_for(1), 0, 0, 28, 6, 32});
    call(1, u, {n_lit0 + 1});
    vmaddr ufp = vm.fp;
    vmaddr e = cell(ufp, 44, 0);
    EXPECT_EQ(vm_rd32(e), main_fp);
    EXPECT_EQ(vm_rd16(e + 4), 8 + 0x4567);
    EXPECT_EQ(vm_rd16(e + 6), 6 + 0x4567);
    set_integer(lit(2), 6);
    call(2, code({c_for(2), 0, 0, 28, 5, 28, 5, 34}), {n_lit0 + 2, n_lit0});
    vmaddr rfp = vm.fp;
    struct { int32_t n; int32_t number; vmaddr owner; } cases[] = {
        {5, 3, ufp},      // the last entry with local number 5 wins
        {6, 8, main_fp},  // not in R: the unit frame's parameters
        {4, 4, ufp},      // nowhere: the unit frame's own channel
        {-1, -1, ufp},
    };
    for (auto& k : cases) {
        channel_ref ch = resolve_channel(k.n, rfp);
        EXPECT_EQ(ch.number, k.number) << k.n;
        EXPECT_EQ(ch.owner, k.owner) << k.n;
    }
    // The channel-sharing table of the running routine comes after the frames.
    vmaddr table = code(bytes{2, 10, 0, 20}.add({7, 0, 5, 0}));
    vm_wr16(table + 2, 20);
    vm_wr32(routine_record(2) + rr_channel_table, table);
    vm.shared_frames[1] = 0x5000;
    EXPECT_EQ(resolve_channel(7, rfp).number, 20);
    EXPECT_EQ(resolve_channel(7, rfp).owner, 0x5000u);
    EXPECT_EQ(resolve_channel(5, rfp).number, 3);  // frames first
    vm_wr8(table + 1, 12);
    EXPECT_EQ(resolve_channel(9, rfp).owner, ufp);  // a bad kind matters only on a match
    try {
        resolve_channel(7, rfp);
        ADD_FAILURE() << "no fatal stop";
    } catch (const process_ended& p) {
        EXPECT_EQ(p.text, "Bad shared file display number");
    }
    vm.shared_frames[1] = 0;
    leave_routine();
    leave_routine();
    expect_back_in_main();
}

TEST_F(Frames, NextEnvSetsTheWatchFrame) {
    call(1, code({18, 0, 0, 34}), {});
    vmaddr a = vm.fp;
    call(2, code({18, 0, 0, 34}), {});
    int32_t d = int32_t(vm.fp - vm.stack_base);
    struct { int32_t x; vmaddr watch; bool bogus; } cases[] = {
        {d, vm.fp, false},
        {int32_t(a - vm.stack_base), a, false},
        {200000, vm.stack_base + 200000, false},
        {1000000000, main_fp, false},
        {INT32_MAX, main_fp, false},
        {d - 4, 0, true},
        {-1, 0, true},
        {200001, 0, true},
        {999999999, 0, true},
    };
    for (auto& k : cases) {
        vm.watch_frame = 0;
        try {
            next_env(k.x);
            EXPECT_FALSE(k.bogus) << k.x;
            EXPECT_EQ(vm.watch_frame, k.watch) << k.x;
        } catch (const process_ended& p) {
            EXPECT_TRUE(k.bogus) << k.x;
            EXPECT_EQ(p.text, "bogus next_env argument " + std::to_string(k.x) + " " + std::to_string(d));
        }
    }
}

TEST_F(Frames, ReturningAboveTheWatchFrameEntersTheExitHook) {
    // Bif 103's routine (3) is entered when a return passes the watched
    // frame. Usage-table offsets are relative to the routine's code base and
    // 0 means "none", so the base lies just before the hook's prologue.
    vmaddr hook = code({18, 0, 0, 34});
    vm.bif_usage = code_pos;
    code_pos += 4 * 512;
    vm_wr32(routine_record(3) + rr_code_base, hook - 1);
    vm_wr16(vm.bif_usage + 4 * 103, 1);
    vm_wr16(vm.bif_usage + 4 * 103 + 2, 3);

    call(1, code({18, 0, 0, 34}), {});
    vmaddr a = vm.fp;
    call(2, code({18, 0, 0, 34}), {});
    next_env(int32_t(a - vm.stack_base));
    leave_routine();
    watch_frame_test();
    EXPECT_EQ(vm.fp, a) << "at the watched frame: no hook yet";
    EXPECT_EQ(vm.watch_frame, a);
    vmaddr resume = vm_rd32(main_fp + fh_resume_ip);
    leave_routine();
    watch_frame_test();
    EXPECT_EQ(vm.watch_frame, main_fp);
    EXPECT_EQ(vm.routine_index, 3u);
    EXPECT_EQ(vm_rd32(vm.fp + fh_prev), main_fp);
    EXPECT_EQ(vm_rd32(main_fp + fh_resume_ip), resume) << "the hook returns where main continues";
    leave_routine();
    expect_back_in_main();
}

}  // namespace
