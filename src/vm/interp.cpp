#include "vm/interp.h"

#include <time.h>

#include <array>
#include <climits>
#include <cstdio>
#include <cstring>

#include "base/process.h"
#include "vm/bifcall.h"
#include "vm/code_cache.h"
#include "vm/exceptions.h"
#include "vm/frames.h"
#include "vm/opcodes.h"
#include "vm/operands.h"
#include "vm/routines.h"
#include "vm/values/number.h"
#include "vm/values/string.h"

// Each handler of the loop ends in its own indirect jump, so the branch
// predictor learns the successors of each opcode separately; GCC would
// otherwise merge those identical tails into a few shared jumps.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-crossjumping")
#endif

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

// --- the fast loop -----------------------------------------------------------
//
// The loops keep IP, the instruction counter, the frame pointer, the two
// common descriptor tables and the condition flag in locals: every store
// into VM memory is a byte store as far as the compiler knows, so state
// kept in the vm struct would be read again after each one. The hot
// opcodes run in the loop itself, dispatched by computed goto; everything
// else is the opcode's handler, called with the registers written back
// first (SYNC) and read again afterwards (RELOAD). Every raise, and every
// call that may raise, sees vm.ip where the handler functions would have
// left it and the counter without the raising instruction, so the landing
// point and the yield observer see exactly what the plain handlers give.

YB_INLINE uint32_t ld32(const uint8_t* m, vmaddr a) { uint32_t v; std::memcpy(&v, m + a, 4); return v; }
YB_INLINE uint64_t ld64(const uint8_t* m, vmaddr a) { uint64_t v; std::memcpy(&v, m + a, 8); return v; }
YB_INLINE void st32(uint8_t* m, vmaddr a, uint32_t v) { std::memcpy(m + a, &v, 4); }
YB_INLINE void st64(uint8_t* m, vmaddr a, uint64_t v) { std::memcpy(m + a, &v, 8); }

// Cells by host address, for the operand forms that have one.
YB_INLINE uint64_t ldc(const uint8_t* p) { uint64_t v; std::memcpy(&v, p, 8); return v; }
YB_INLINE void stc(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }
YB_INLINE uint32_t ldw(const uint8_t* p) { uint32_t v; std::memcpy(&v, p, 4); return v; }

// Frame cells are addressed from a host pointer to the frame, FP - offset
// without the 32-bit wrap; that holds while FP is at least this (a frame
// below it, which only a damaged image could make, runs undecoded).
constexpr vmaddr low_frames = 0x10000;

constexpr uint64_t int_high = uint64_t(int_tag) << 32;
constexpr uint64_t sign_bit = 1ull << 63;
// A high word of all ones is exactly a value at or above int_high.
YB_INLINE bool bits_int(uint64_t v) { return v >= int_high; }
YB_INLINE bool both_int(uint64_t x, uint64_t y) { return (x & y) >= int_high; }
YB_INLINE uint64_t int_cell(int32_t i) { return int_high | uint32_t(i); }
YB_INLINE double bits_double(uint64_t v) {
    if (bits_int(v)) return double(int32_t(uint32_t(v)));
    double d;
    std::memcpy(&d, &v, 8);
    return d;
}
YB_INLINE uint64_t double_bits(double d) { uint64_t v; std::memcpy(&v, &d, 8); return v; }
// A cell known to hold a double.
YB_INLINE double raw_double(uint64_t v) {
    double d;
    std::memcpy(&d, &v, 8);
    return d;
}
// num_less on cell values.
YB_INLINE bool bits_less(uint64_t x, uint64_t y) {
    if (bits_int(x)) {
        if (YB_LIKELY(bits_int(y))) return int32_t(uint32_t(x)) < int32_t(uint32_t(y));
        return double(int32_t(uint32_t(x))) < raw_double(y);
    }
    return raw_double(x) < (bits_int(y) ? double(int32_t(uint32_t(y))) : raw_double(y));
}
// num_equal on cell values: integers by value, anything else by the bit
// patterns of the doubles.
YB_INLINE bool bits_equal(uint64_t x, uint64_t y) {
    if (both_int(x, y)) return x == y;
    return double_bits(bits_double(x)) == double_bits(bits_double(y));
}
YB_INLINE bool bits_negative(uint64_t v) {
    return bits_int(v) ? int32_t(uint32_t(v)) < 0 : int32_t(uint32_t(v >> 32)) < 0;
}
// The store rule of store_double: 0 when the exponent field is 0; false
// for an infinity (the caller raises 1002, the cell unchanged).
// Without the sign, a normal double lies in [2^53, 0xFFE0...) shifted
// left by one; one compare after the shift and a subtraction finds the
// others (exponent field 0 or all ones).
YB_INLINE bool double_cell(double d, uint64_t& out) {
    uint64_t v = double_bits(d);
    if (YB_LIKELY((v << 1) - (1ull << 53) < 0xFFC0000000000000ull)) {
        out = v;
        return true;
    }
    uint32_t e = uint32_t(v >> 52) & 0x7FF;
    if (e == 0) v = int_high;
    else if ((v & ~sign_bit) == 0x7FF0000000000000ull) return false;
    out = v;
    return true;
}

// The integer fast path of num_mul: magnitudes summing to at most 92681.
YB_INLINE bool small_product(int32_t x, int32_t y) {
    uint64_t mx = x < 0 ? 0u - uint32_t(x) : uint32_t(x);
    uint64_t my = y < 0 ? 0u - uint32_t(y) : uint32_t(y);
    return mx + my <= 92681u;
}

// read_int_operand on a cell value.
YB_INLINE int32_t int_of_bits(uint64_t v) {
    if (YB_LIKELY(bits_int(v))) return int32_t(uint32_t(v));
    uint64_t r = round_bits(v);
    if (bits_int(r)) return int32_t(uint32_t(r));
    return (r >> 63) ? INT32_MIN : INT32_MAX;
}

// An operand in the general form (any accessor kind).
YB_INLINE vmaddr general_address(const uint8_t* m, const dop_operand& o) {
    vmaddr b;
    std::memcpy(&b, reinterpret_cast<const char*>(&vm) + o.base, 4);
    vmaddr a = (b & o.mask) + o.v;
    return YB_UNLIKELY(o.ref) ? ld32(m, a) : a;
}

// The record a branch leads to, looked up the first time. The undecoded
// record is never linked: it stands for a different address each time.
[[gnu::noinline]] dop* link_target(dop* r) {
    dop* n = code_lookup(r->target_ip, vm.routine_index);
    if (n->handler != h_raw) r->target = n;
    return n;
}
// The NEXT's loop body, as next_cache has it.
[[gnu::noinline]] dop* link_body(dop* r, vmaddr body) {
    dop* n = code_lookup(body, vm.routine_index);
    if (n->handler != h_raw) {
        r->target_ip = body;
        r->target = n;
    }
    return n;
}
// Where an out-of-line handler left IP.
YB_INLINE dop* after_out(dop* r) {
    vmaddr ip = vm.ip;
    uint32_t routine = vm.routine_index;
    if (ip == r->after_ip && routine == r->after_routine && r->after) return r->after;
    dop* n = code_lookup(ip, routine);
    if (n->handler != h_raw && r->handler != h_raw) {
        r->after_ip = ip;
        r->after_routine = routine;
        r->after = n;
    }
    return n;
}

enum loop_mode { mode_main, mode_nested, mode_burst };

// Runs instructions: mode_main until something throws, mode_nested until
// main mode is set after an instruction, mode_burst (at least one
// instruction, no yield points) until the counter is a multiple of 3200.
//
// The loop keeps the current record, the instruction counter, the frame
// pointer and the condition flag in locals (every store into VM memory is
// a byte store as far as the compiler knows, so state kept in the vm
// struct would be read again after each one) and writes vm.ip and the
// counter back before anything that may look at them: an out-of-line
// handler, a raise, the yield point. A raise leaves vm.ip where the
// opcode's handler function would have it, and the counter without the
// raising instruction.
template <int mode>
void run_loop(bool set_up_only = false) {
    static void* table[h_count];
    static bool table_ready = false;
    if (!table_ready) {
#define FORMS2_TABLE(name, h) \
    table[h + 0] = &&l_##name##_0; \
    table[h + 1] = &&l_##name##_1; \
    table[h + 2] = &&l_##name##_2; \
    table[h + 3] = &&l_##name##_3; \
    table[h + 4] = &&l_##name##_4; \
    table[h + 5] = &&l_##name##_5; \
    table[h + 6] = &&l_##name##_6; \
    table[h + 7] = &&l_##name##_7; \
    table[h + 8] = &&l_##name##_8; \
    table[h + 9] = &&l_##name##_9;
#define FORMS3_TABLE(name, h) \
    table[h + 0] = &&l_##name##_0; \
    table[h + 1] = &&l_##name##_1; \
    table[h + 2] = &&l_##name##_2; \
    table[h + 3] = &&l_##name##_3; \
    table[h + 4] = &&l_##name##_4; \
    table[h + 5] = &&l_##name##_5; \
    table[h + 6] = &&l_##name##_6; \
    table[h + 7] = &&l_##name##_7; \
    table[h + 8] = &&l_##name##_8; \
    table[h + 9] = &&l_##name##_9; \
    table[h + 10] = &&l_##name##_10; \
    table[h + 11] = &&l_##name##_11; \
    table[h + 12] = &&l_##name##_12; \
    table[h + 13] = &&l_##name##_13; \
    table[h + 14] = &&l_##name##_14; \
    table[h + 15] = &&l_##name##_15; \
    table[h + 16] = &&l_##name##_16; \
    table[h + 17] = &&l_##name##_17; \
    table[h + 18] = &&l_##name##_18; \
    table[h + 19] = &&l_##name##_19; \
    table[h + 20] = &&l_##name##_20; \
    table[h + 21] = &&l_##name##_21; \
    table[h + 22] = &&l_##name##_22; \
    table[h + 23] = &&l_##name##_23; \
    table[h + 24] = &&l_##name##_24; \
    table[h + 25] = &&l_##name##_25; \
    table[h + 26] = &&l_##name##_26; \
    table[h + 27] = &&l_##name##_27;
        table[h_generic] = &&l_generic;
        table[h_raw] = &&l_raw;
        table[h_nop] = &&l_nop;
        table[h_bset] = &&l_bset;
        table[h_bclr] = &&l_bclr;
        table[h_jmp] = &&l_jmp;
        table[h_for] = &&l_for;
        table[h_for_g] = &&l_for_g;
        table[h_next] = &&l_next;
        table[h_call] = &&l_call;
        table[h_leave] = &&l_leave;
        table[h_bif] = &&l_bif;
        FORMS2_TABLE(bif_divide, h_bif_divide)
        FORMS2_TABLE(bif_value, h_bif_value)
        FORMS2_TABLE(bif_int, h_bif_int)
        table[h_bif_packb] = &&l_bif_packb;
        table[h_bif_unpackb] = &&l_bif_unpackb;
        table[h_bif_pos] = &&l_bif_pos;
        table[h_bif_hash_store] = &&l_bif_hash_store;
        table[h_bif_hash_lookup] = &&l_bif_hash_lookup;
        FORMS2_TABLE(mov, h_mov)
        FORMS2_TABLE(eq, h_eq)
        FORMS2_TABLE(gt, h_gt)
        FORMS2_TABLE(ge, h_ge)
        FORMS3_TABLE(add, h_add)
        FORMS3_TABLE(sub, h_sub)
        FORMS3_TABLE(mul, h_mul)
        FORMS3_TABLE(div, h_div)
        FORMS2_TABLE(nelem1, h_nelem1)
        FORMS2_TABLE(selem1, h_selem1)
        table[h_smov] = &&l_smov;
        table[h_seq] = &&l_seq;
        table[h_sgt] = &&l_sgt;
        table[h_sge] = &&l_sge;
        table[h_cat] = &&l_cat;
        table[h_substr] = &&l_substr;
#undef FORMS2_TABLE
#undef FORMS3_TABLE
        table_ready = true;
        if (mode == mode_main) dop_main_labels = table;
    }
    if (set_up_only) return;
    // Records carry the main loop's labels, whichever loop decodes them.
    if (mode != mode_main && dop_main_labels == nullptr) run_loop<mode_main>(true);

    uint8_t* const m = vm_base;
    dop* rec;
    vmaddr fp;
    uint8_t* fph;  // m + fp
    // Burst: the instruction counter. Otherwise the instructions left to
    // the next yield point (vm.next_yield - counter, which is 0 when the
    // counter meets it, as the test after each instruction wants).
    uint32_t left;
    int32_t cond;
    uint32_t epoch;

#define COUNT() (mode == mode_burst ? left : vm.next_yield - left)
#define RELOAD() \
    (left = mode == mode_burst ? vm.instr_count : vm.next_yield - vm.instr_count, fp = vm.fp, fph = m + fp, \
     cond = vm.cond)
#define SYNC_AT(pos) (vm.ip = (pos), vm.instr_count = COUNT())
#define RAISE_AT(pos, code) \
    do { \
        SYNC_AT(pos); \
        raise_error(code); \
    } while (0)
    // Operand cells by host address: F a frame cell, X a fixed address, G
    // any kind. By VM address: FA the fast form (either of the first two),
    // GA any kind.
#define F(i) (fph + int32_t(rec->o[i].v))
#define X(i) (m + rec->o[i].v)
#define R(i) (m + ldw(fph + int32_t(rec->o[i].v)))
#define G(i) (m + general_address(m, rec->o[i]))
#define FA(i) ((fp & rec->o[i].mask) + rec->o[i].v)
#define GA(i) general_address(m, rec->o[i])
#define VM_ADDR(p) vmaddr((p) - m)
    // Records that fall through have their successor linked at decoding.
#define GO_NEXT() (rec = rec->next)
#define GO_TARGET() \
    do { \
        dop* n_ = rec->target; \
        rec = YB_LIKELY(n_ != nullptr) ? n_ : link_target(rec); \
    } while (0)
#define FIND() \
    do { \
        epoch = code_cache_epoch; \
        rec = YB_LIKELY(fp >= low_frames) ? code_lookup(vm.ip, vm.routine_index) : code_raw(vm.ip); \
    } while (0)
#define AFTER_OUT() \
    do { \
        RELOAD(); \
        if (YB_UNLIKELY(epoch != code_cache_epoch || fp < low_frames)) FIND(); \
        else rec = after_out(rec); \
    } while (0)
#define DISPATCH() \
    do { \
        if (mode == mode_main) goto*(const_cast<void*>(rec->label)); \
        else goto* table[rec->handler]; \
    } while (0)
#define END() \
    do { \
        if (mode == mode_burst) { \
            if (++left % 3200 == 0) { \
                SYNC_AT(rec->ip); \
                return; \
            } \
        } else { \
            if (YB_UNLIKELY(--left == 0)) goto yield; \
            if (mode == mode_nested && vm.main_mode) { \
                SYNC_AT(rec->ip); \
                return; \
            } \
        } \
        DISPATCH(); \
    } while (0)
#define STORE_DOUBLE(cell, value) \
    do { \
        uint64_t bits_; \
        if (YB_UNLIKELY(!double_cell(value, bits_))) RAISE_AT(rec->next_ip, err_overflow); \
        st64(m, cell, bits_); \
    } while (0)
#define STORE_DOUBLE_AT(p, value) \
    do { \
        uint64_t bits_; \
        if (YB_UNLIKELY(!double_cell(value, bits_))) RAISE_AT(rec->next_ip, err_overflow); \
        stc(p, bits_); \
    } while (0)
    // One label per operand form (see code_cache.h); the last form is the
    // general one.
#define FORMS2(name, BODY) \
    l_##name##_0: BODY(F, F) \
    l_##name##_1: BODY(X, F) \
    l_##name##_2: BODY(R, F) \
    l_##name##_3: BODY(F, X) \
    l_##name##_4: BODY(X, X) \
    l_##name##_5: BODY(R, X) \
    l_##name##_6: BODY(F, R) \
    l_##name##_7: BODY(X, R) \
    l_##name##_8: BODY(R, R) \
    l_##name##_9: BODY(G, G)
#define FORMS3(name, BODY) \
    l_##name##_0: BODY(F, F, F) \
    l_##name##_1: BODY(X, F, F) \
    l_##name##_2: BODY(R, F, F) \
    l_##name##_3: BODY(F, X, F) \
    l_##name##_4: BODY(X, X, F) \
    l_##name##_5: BODY(R, X, F) \
    l_##name##_6: BODY(F, R, F) \
    l_##name##_7: BODY(X, R, F) \
    l_##name##_8: BODY(R, R, F) \
    l_##name##_9: BODY(F, F, X) \
    l_##name##_10: BODY(X, F, X) \
    l_##name##_11: BODY(R, F, X) \
    l_##name##_12: BODY(F, X, X) \
    l_##name##_13: BODY(X, X, X) \
    l_##name##_14: BODY(R, X, X) \
    l_##name##_15: BODY(F, R, X) \
    l_##name##_16: BODY(X, R, X) \
    l_##name##_17: BODY(R, R, X) \
    l_##name##_18: BODY(F, F, R) \
    l_##name##_19: BODY(X, F, R) \
    l_##name##_20: BODY(R, F, R) \
    l_##name##_21: BODY(F, X, R) \
    l_##name##_22: BODY(X, X, R) \
    l_##name##_23: BODY(R, X, R) \
    l_##name##_24: BODY(F, R, R) \
    l_##name##_25: BODY(X, R, R) \
    l_##name##_26: BODY(R, R, R) \
    l_##name##_27: BODY(G, G, G)

    RELOAD();
    FIND();
    DISPATCH();

yield:
    SYNC_AT(rec->ip);
    vm.next_yield = next_multiple(vm.instr_count, vm.instr_period);
    yield_point();
    RELOAD();
    // A callback may have moved IP (an injected call) or forgotten the records.
    if (epoch != code_cache_epoch || vm.ip != rec->ip || vm.routine_index != rec->routine || fp < low_frames)
        FIND();
    if (mode == mode_nested && vm.main_mode) return;
    DISPATCH();

l_generic:
    SYNC_AT(rec->ip + 1);
    op_handler_table[m[rec->ip]]();
    AFTER_OUT();
    END();

l_raw: {
    vmaddr at = rec->ip;
    SYNC_AT(at + 1);
    op_handler_table[m[at]]();
    RELOAD();
    FIND();
    END();
}

l_nop:
    GO_NEXT();
    END();

l_bset:
    if (cond != 0) GO_TARGET();
    else GO_NEXT();
    END();
l_bclr:
    if (cond == 0) GO_TARGET();
    else GO_NEXT();
    END();
l_jmp:
    GO_TARGET();
    END();

    // FOR: the variable gets the start value before limit and step are
    // resolved, as the handler does it.
#define FOR_BODY(A) \
    { \
        next_cache.pos = 0; \
        vmaddr var = A(0); \
        vmaddr start = A(1); \
        st64(m, var, ld64(m, start)); \
        vmaddr limit = A(2); \
        vmaddr step = A(3); \
        uint64_t v = ld64(m, var), l = ld64(m, limit); \
        bool done = bits_negative(ld64(m, step)) ? bits_less(v, l) : bits_less(l, v); \
        if (done) GO_TARGET(); \
        else GO_NEXT(); \
        END(); \
    }
l_for:
    FOR_BODY(FA)
l_for_g:
    FOR_BODY(GA)
#undef FOR_BODY

l_next: {
    next_cache_entry& c = next_cache;
    vmaddr pos = rec->mid_ip;
    bool decoded = false;
    if (YB_UNLIKELY(c.pos != pos || c.fp != fp)) {
        SYNC_AT(pos);
        next_decode();
        decoded = true;
    }
    if (YB_LIKELY(c.mode < 2)) {
        uint64_t v = ld64(m, c.var);
        int32_t x = int32_t(uint32_t(v));
        if (YB_LIKELY(bits_int(v) && in_fast_range(x))) {
            x += c.step_i;
            st32(m, c.var, uint32_t(x));
            if (YB_LIKELY(c.mode == 0) ? x > c.limit_i : x < c.limit_i) {
                GO_NEXT();
                END();
            }
            // The body follows from the bytes of the NEXT and its FOR alone.
            dop* t = rec->target;
            rec = YB_LIKELY(t != nullptr) ? t : link_body(rec, c.body);
            END();
        }
    }
    if (!decoded) SYNC_AT(pos);
    next_general();
    if (vm.ip == rec->next_ip) GO_NEXT();
    else rec = link_body(rec, vm.ip);
    END();
}

#define MOV_BODY(P, Q) \
    { \
        uint8_t* src = P(0); \
        uint8_t* dst = Q(1); \
        stc(dst, ldc(src)); \
        GO_NEXT(); \
        END(); \
    }
    FORMS2(mov, MOV_BODY)
#undef MOV_BODY

    // A comparison whose successor is BSET or BCLR runs the branch too
    // (main loop only: the others test after each instruction); the yield
    // point between the two stands at the branch.
#define COMPARE_BODY(P, Q, EXPR) \
    { \
        uint64_t x = ldc(P(0)); \
        uint64_t y = ldc(Q(1)); \
        cond = (EXPR); \
        vm.cond = cond; \
        if (mode == mode_main && rec->fuse != 0) { \
            bool taken = (cond != 0) == (rec->fuse == 1); \
            rec = rec->next; \
            if (YB_UNLIKELY(--left == 0)) goto yield; \
            if (taken) GO_TARGET(); \
            else GO_NEXT(); \
            END(); \
        } \
        GO_NEXT(); \
        END(); \
    }
#define EQ_BODY(P, Q) COMPARE_BODY(P, Q, bits_equal(x, y))
#define GT_BODY(P, Q) COMPARE_BODY(P, Q, bits_less(y, x))
#define GE_BODY(P, Q) COMPARE_BODY(P, Q, !bits_less(x, y))
    FORMS2(eq, EQ_BODY)
    FORMS2(gt, GT_BODY)
    FORMS2(ge, GE_BODY)
#undef EQ_BODY
#undef GT_BODY
#undef GE_BODY
#undef COMPARE_BODY

    // Each tag is tested once: integers take their fast path, and two
    // doubles reach the operation after two compares.
#define ADDSUB_BODY(P, Q, R, OVERFLOW, OP) \
    { \
        uint8_t* a = P(0); \
        uint8_t* b = Q(1); \
        uint8_t* r = R(2); \
        uint64_t x = ldc(a), y = ldc(b); \
        double dx, dy; \
        if (bits_int(x)) { \
            if (YB_LIKELY(bits_int(y))) { \
                int32_t s; \
                if (YB_LIKELY(!OVERFLOW(int32_t(uint32_t(x)), int32_t(uint32_t(y)), &s))) { \
                    stc(r, int_cell(s)); \
                    GO_NEXT(); \
                    END(); \
                } \
                dy = double(int32_t(uint32_t(y))); \
            } else { \
                dy = raw_double(y); \
            } \
            dx = double(int32_t(uint32_t(x))); \
        } else { \
            dx = raw_double(x); \
            dy = YB_UNLIKELY(bits_int(y)) ? double(int32_t(uint32_t(y))) : raw_double(y); \
        } \
        STORE_DOUBLE_AT(r, dx OP dy); \
        GO_NEXT(); \
        END(); \
    }
#define ADD_BODY(P, Q, R) ADDSUB_BODY(P, Q, R, __builtin_add_overflow, +)
#define SUB_BODY(P, Q, R) ADDSUB_BODY(P, Q, R, __builtin_sub_overflow, -)
    FORMS3(add, ADD_BODY)
    FORMS3(sub, SUB_BODY)
#undef ADD_BODY
#undef SUB_BODY
#undef ADDSUB_BODY

#define MUL_BODY(P, Q, R) \
    { \
        uint8_t* a = P(0); \
        uint8_t* b = Q(1); \
        uint8_t* r = R(2); \
        uint64_t x = ldc(a), y = ldc(b); \
        double dx, dy; \
        if (bits_int(x)) { \
            if (YB_LIKELY(bits_int(y))) { \
                int32_t xi = int32_t(uint32_t(x)), yi = int32_t(uint32_t(y)); \
                /* Magnitudes summing to at most 92681 keep the product below */ \
                /* 2^31; two of at most 46340 each always do. */ \
                if (YB_LIKELY((uint32_t(xi) + 46340u <= 92680u && uint32_t(yi) + 46340u <= 92680u) || \
                              small_product(xi, yi))) { \
                    stc(r, int_cell(xi * yi)); \
                    GO_NEXT(); \
                    END(); \
                } \
                dy = double(yi); \
            } else { \
                dy = raw_double(y); \
            } \
            dx = double(int32_t(uint32_t(x))); \
        } else { \
            dx = raw_double(x); \
            dy = YB_UNLIKELY(bits_int(y)) ? double(int32_t(uint32_t(y))) : raw_double(y); \
        } \
        STORE_DOUBLE_AT(r, dx * dy); \
        GO_NEXT(); \
        END(); \
    }
    FORMS3(mul, MUL_BODY)
#undef MUL_BODY

#define DIV_BODY(P, Q, R) \
    { \
        uint8_t* a = P(0); \
        uint8_t* b = Q(1); \
        uint8_t* r = R(2); \
        uint64_t x = ldc(a), y = ldc(b); \
        bool y_int = bits_int(y); \
        if (y_int ? uint32_t(y) == 0 : bits_double(y) == 0.0) RAISE_AT(rec->next_ip, err_division_by_zero); \
        if (y_int && bits_int(x)) { \
            int32_t xi = int32_t(uint32_t(x)), yi = int32_t(uint32_t(y)); \
            /* -1 first: x % -1 traps for the smallest x, whose quotient needs a double anyway. */ \
            if (yi == -1) { \
                if (xi != INT32_MIN) { \
                    stc(r, int_cell(-xi)); \
                    GO_NEXT(); \
                    END(); \
                } \
            } else if (xi % yi == 0) { \
                stc(r, int_cell(xi / yi)); \
                GO_NEXT(); \
                END(); \
            } \
        } \
        STORE_DOUBLE_AT(r, bits_double(x) / bits_double(y)); \
        GO_NEXT(); \
        END(); \
    }
    FORMS3(div, DIV_BODY)
#undef DIV_BODY

    // Element slots: the subscript is checked against the current count;
    // only the slot descriptor's offset counts.
#define ELEMENT_BODY(P, Q) \
    { \
        vmaddr arr = ldw(P(0)); \
        int64_t d = int64_t(int_of_bits(ldc(Q(1)))) - int32_t(ld32(m, arr + 20)); \
        if (YB_UNLIKELY(d < 0 || d >= int32_t(ld32(m, arr + 16)))) RAISE_AT(rec->mid_ip, err_subscript); \
        st32(m, fp - rec->slot_off, arr + 20 + 8 * ld32(m, arr) + 8 * uint32_t(d)); \
        GO_NEXT(); \
        END(); \
    }
    FORMS2(nelem1, ELEMENT_BODY)
    FORMS2(selem1, ELEMENT_BODY)
#undef ELEMENT_BODY

l_call:
    // op_call with the callee table read at decoding.
    vm.callee_index = rec->slot_off;
    vm.callee_entry = rec->target_ip;
    SYNC_AT(rec->next_ip);
    enter_routine(rec->slot_off, rec->target_ip);
    AFTER_OUT();
    END();
l_leave: {
    // The common return as leave_routine makes it: a frame that owns
    // nothing, back to a frame that is not shared. Anything else, and the
    // watch-frame test when it fires, go the whole way.
    vmaddr q = fp;
    if (YB_LIKELY(q != 0)) {
        vmaddr r = ld32(m, q + fh_prev);
        int16_t owned;
        std::memcpy(&owned, m + q + fh_owned, 2);
        if (YB_LIKELY(ld32(m, q + fh_error_text) == 0 && owned == 0 && r != 0 &&
                      ld32(m, r + fh_saved_unit) != 0)) {
            vm.unit_frame = ld32(m, q + fh_saved_unit);
            vm.top = q;
            vm.fp = fp = r;
            fph = m + fp;
            vmaddr ip = ld32(m, r + fh_resume_ip);
            uint32_t i = ld32(m, r + fh_routine);
            vm.ip = ip;
            // A return within one routine (recursion) finds its tables current.
            if (!(vm.routine_index == i && vm.routine == routine_record(i) && vm.routines != 0))
                select_routine(i);
            if (YB_UNLIKELY(r > vm.watch_frame)) {
                vm.instr_count = COUNT();
                watch_frame_test();
                AFTER_OUT();
                END();
            }
            rec = YB_LIKELY(fp >= low_frames) ? code_lookup(ip, i) : code_raw(ip);
            END();
        }
    }
    SYNC_AT(rec->next_ip);
    op_leave();
    AFTER_OUT();
    END();
}

l_bif: {
    uint32_t n = rec->bif;
    bif_fn h = *rec->bif_slot;
    SYNC_AT(rec->ip + 2);
    if (YB_LIKELY(h != bif_unimplemented)) h();
    else call_bcode_bif(n);
    AFTER_OUT();
    END();
}

    // DIVIDE (a, b, quotient, remainder): floor division on integers.
#define DIVIDE_BODY(P, Q, QR) \
    { \
        if (YB_UNLIKELY(*rec->bif_slot != rec->bif_handler)) goto l_bif; \
        uint8_t* a = P(0); \
        uint8_t* b = Q(1); \
        uint8_t* q = QR(2); \
        uint8_t* r = QR(3); \
        uint64_t x = ldc(a), y = ldc(b); \
        if (YB_LIKELY(both_int(x, y))) { \
            int32_t xi = int32_t(uint32_t(x)), yi = int32_t(uint32_t(y)); \
            if (YB_LIKELY(yi != 0 && !(xi == INT32_MIN && yi == -1))) { \
                int32_t qi = xi / yi, ri = xi % yi; \
                if (ri != 0 && (ri ^ yi) < 0) { \
                    qi -= 1; \
                    ri += yi; \
                } \
                stc(q, int_cell(qi)); \
                stc(r, int_cell(ri)); \
                GO_NEXT(); \
                END(); \
            } \
        } \
        SYNC_AT(rec->next_ip); \
        num_divmod(VM_ADDR(a), VM_ADDR(b), VM_ADDR(q), VM_ADDR(r)); \
        GO_NEXT(); \
        END(); \
    }
// Quotient and remainder are frame cells in every form but the general one.
#define DIVIDE_F(P, Q) DIVIDE_BODY(P, Q, DIVIDE_OUT_##P)
#define DIVIDE_OUT_F F
#define DIVIDE_OUT_X F
#define DIVIDE_OUT_R F
#define DIVIDE_OUT_G G
    FORMS2(bif_divide, DIVIDE_F)
#undef DIVIDE_F
#undef DIVIDE_OUT_F
#undef DIVIDE_OUT_X
#undef DIVIDE_OUT_R
#undef DIVIDE_OUT_G
#undef DIVIDE_BODY
#define VALUE_BODY(P, Q) \
    { \
        if (YB_UNLIKELY(*rec->bif_slot != rec->bif_handler)) goto l_bif; \
        double x = bits_double(ldc(P(0))); \
        uint8_t* out = Q(1); \
        SYNC_AT(rec->next_ip); \
        STORE_DOUBLE_AT(out, rec->bif_value(x)); \
        GO_NEXT(); \
        END(); \
    }
#define INT_BODY(P, Q) \
    { \
        if (YB_UNLIKELY(*rec->bif_slot != rec->bif_handler)) goto l_bif; \
        uint64_t x = ldc(P(0)); \
        stc(Q(1), floor_bits(x)); \
        GO_NEXT(); \
        END(); \
    }
    FORMS2(bif_value, VALUE_BODY)
    FORMS2(bif_int, INT_BODY)

    // PACKB and UNPACKB (CHR$ and ASC in compiled code).
l_bif_packb: {
    if (YB_UNLIKELY(*rec->bif_slot != rec->bif_handler)) goto l_bif;
    vmaddr target = GA(0);
    int32_t p = int_of_bits(ldc(G(1)));
    int32_t c = int_of_bits(ldc(G(2)));
    uint32_t v = uint32_t(int_of_bits(ldc(G(3))));
    SYNC_AT(rec->next_ip);
    bif_fast.packb_cells(target, p, c, v);
    GO_NEXT();
    END();
}
l_bif_pos: {
    if (YB_UNLIKELY(*rec->bif_slot != rec->bif_handler)) goto l_bif;
    vmaddr a = GA(0);
    vmaddr b = GA(1);
    int32_t start = int_of_bits(ldc(G(2)));
    vmaddr out = GA(3);
    SYNC_AT(rec->next_ip);
    bif_fast.pos_cells(a, b, start, out);
    GO_NEXT();
    END();
}
l_bif_hash_store: {
    if (YB_UNLIKELY(*rec->bif_slot != rec->bif_handler)) goto l_bif;
    vmaddr tab = GA(0);
    vmaddr key = GA(1);
    int32_t value = int_of_bits(ldc(G(2)));
    SYNC_AT(rec->next_ip);
    bif_fast.hash_store_cells(tab, key, value);
    GO_NEXT();
    END();
}
l_bif_hash_lookup: {
    if (YB_UNLIKELY(*rec->bif_slot != rec->bif_handler)) goto l_bif;
    vmaddr tab = GA(0);
    vmaddr key = GA(1);
    vmaddr out = GA(2);
    SYNC_AT(rec->next_ip);
    bif_fast.hash_lookup_cells(tab, key, out);
    GO_NEXT();
    END();
}
l_bif_unpackb: {
    if (YB_UNLIKELY(*rec->bif_slot != rec->bif_handler)) goto l_bif;
    vmaddr s_cell = GA(0);
    int32_t p = int_of_bits(ldc(G(1)));
    int32_t c = int_of_bits(ldc(G(2)));
    vmaddr out = GA(3);
    SYNC_AT(rec->next_ip);
    bif_fast.unpackb_cells(s_cell, p, c, out);
    GO_NEXT();
    END();
}
#undef VALUE_BODY
#undef INT_BODY

l_smov: {
    vmaddr src = GA(0);
    vmaddr dst = GA(1);
    SYNC_AT(rec->next_ip);
    string_assign(dst, ld32(m, src));
    GO_NEXT();
    END();
}
l_seq: {
    vmaddr a = GA(0);
    cond = str_equal_cells(a, GA(1));
    vm.cond = cond;
    GO_NEXT();
    END();
}
l_sgt: {
    vmaddr a = GA(0);
    cond = str_compare_cells(a, GA(1)) > 0;
    vm.cond = cond;
    GO_NEXT();
    END();
}
l_sge: {
    vmaddr a = GA(0);
    cond = str_compare_cells(a, GA(1)) >= 0;
    vm.cond = cond;
    GO_NEXT();
    END();
}
l_cat: {
    vmaddr a = GA(0);
    vmaddr b = GA(1);
    vmaddr r = GA(2);
    SYNC_AT(rec->next_ip);
    str_concat_cells(a, b, r);
    GO_NEXT();
    END();
}
l_substr: {
    vmaddr a = GA(0);
    int32_t from = int_of_bits(ld64(m, GA(1)));
    int32_t to = int_of_bits(ld64(m, GA(2)));
    vmaddr r = GA(3);
    SYNC_AT(rec->next_ip);
    str_substr_cells(a, from, to, r);
    GO_NEXT();
    END();
}

#undef COUNT
#undef RELOAD
#undef SYNC_AT
#undef RAISE_AT
#undef F
#undef X
#undef R
#undef G
#undef FA
#undef GA
#undef VM_ADDR
#undef STORE_DOUBLE_AT
#undef FORMS2
#undef FORMS3
#undef GO_NEXT
#undef GO_TARGET
#undef FIND
#undef AFTER_OUT
#undef DISPATCH
#undef END
#undef STORE_DOUBLE
}

}  // namespace

constinit const std::array<op_fn, 256> op_handler_table = build_op_table();

void interp_reset() {
    run_loop<mode_main>(true);  // the labels decoded records carry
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

namespace {

// The 1 ms breather of the pump call counter.
uint32_t count_pump_call() {
    if (++vm.pump_calls >= 10000) {
        timespec ms{0, 1000000};
        nanosleep(&ms, nullptr);
        vm.pump_calls = 0;
    }
    return vm.pump_calls;
}

}  // namespace

void yield_point() {
    if (interp_hook.yield_observer) interp_hook.yield_observer();
    if (vm.pump_inhibit != 0 || !vm.pump_enabled) return;
    // pump_messages, with the pump made for yield points where there is one.
    if (interp_hook.pump_events_at_yield) interp_hook.pump_events_at_yield();
    else if (interp_hook.pump_events) interp_hook.pump_events();
    count_pump_call();
    if (interp_hook.poll_serial) interp_hook.poll_serial();
}

uint32_t pump_messages() {
    if (interp_hook.pump_events) interp_hook.pump_events();
    return count_pump_call();
}

[[noreturn]] void run_main_loop() {
    for (;;) {
        try {
            run_loop<mode_main>();
        } catch (const vm_raise& r) {
            land_exception(r);
        }
    }
}

void run_nested_until_main_mode() {
    while (!vm.main_mode) {
        try {
            run_loop<mode_nested>();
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
            first = false;
            run_loop<mode_burst>();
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
    if (!keep_memory_at_end) release_program_memory();
    program_exit();
}
