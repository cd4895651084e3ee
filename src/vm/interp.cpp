#include "vm/interp.h"

#include <time.h>

#include <array>
#include <climits>
#include <cstdio>
#include <cstring>

#include <emmintrin.h>

#include "base/process.h"
#include "vm/bifcall.h"
#include "vm/code_cache.h"
#include "vm/exceptions.h"
#include "vm/frames.h"
#include "vm/opcodes.h"
#include "vm/operands.h"
#include "vm/prologue_items.h"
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
#define OP(byte, mnemonic, shape, handler, decoded) t[byte] = handler;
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

// Frame cells are addressed from a host pointer to the frame, FP - offset
// without the 32-bit wrap; that holds while FP is at least this (a frame
// below it, which only a damaged image could make, runs undecoded).
constexpr vmaddr low_frames = 0x10000;

// The double at p, loaded into a vector register by an instruction of its
// own (see RD_DOUBLE in run_loop).
YB_INLINE double load_double(const uint8_t* p) {
#if defined(__x86_64__) && defined(__GNUC__)
    using bits_alias [[gnu::may_alias]] = uint64_t;
    double d;
    asm("movsd %1, %0" : "=x"(d) : "m"(*reinterpret_cast<const bits_alias*>(p)));
    return d;
#else
    return raw_double(host_rd64(p));
#endif
}

// An operand in the general form (any accessor kind).
YB_INLINE vmaddr general_address(const uint8_t* m, const dop_operand& o) {
    vmaddr b;
    std::memcpy(&b, reinterpret_cast<const char*>(&vm) + o.base, 4);
    vmaddr a = (b & o.mask) + o.v;
    return YB_UNLIKELY(o.ref) ? host_rd32(m + a) : a;
}

// The record a branch leads to, looked up the first time. The undecoded
// record is never linked: it stands for a different address each time.
[[gnu::noinline]] dop* link_target(dop* r) {
    dop* n = code_lookup(r->target_ip, vm.routine_index);
    if (n->handler != h_raw) r->target = n;
    return n;
}

// Loop bodies that the NEXT runs whole turns of (l_turn): an element
// instruction with its holder in a frame cell, then one instruction that
// goes through the element's slot and falls through to the NEXT.
enum : uint8_t {
    turn_none,
    turn_store_x,  // nelem1 A, I, e; mov literal, e
    turn_store_f,  // nelem1 A, I, e; mov frame cell, e
    turn_sum,      // nelem1 A, I, e; add frame cell, e, frame cell
};

uint8_t turn_kind(const dop* next, const dop* e) {
    constexpr uint8_t elem_ff = h_nelem1 + DOP_FORM_SLOT(element, "ff");
    constexpr uint8_t elem_fx = h_nelem1 + DOP_FORM_SLOT(element, "fx");
    if (e->handler != elem_ff && e->handler != elem_fx) return turn_none;
    const dop* a = e->next;
    if (a == nullptr || a->next != next) return turn_none;
    // The access's reference operand is the slot the element instruction writes.
    const uint32_t slot = 0u - e->slot_off;
    if (a->handler == h_mov + DOP_FORM_SLOT(assign, "xr") && a->o[1].v == slot) return turn_store_x;
    if (a->handler == h_mov + DOP_FORM_SLOT(assign, "fr") && a->o[1].v == slot) return turn_store_f;
    if (a->handler == h_add + DOP_FORM_SLOT(arith, "frf") && a->o[1].v == slot) return turn_sum;
    return turn_none;
}

// What a run of whole turns was stopped by: the record to go on at
// (the element instruction, its access, the NEXT, the one after the
// loop), or a subscript out of range.
enum turn_exit : uint8_t { turn_at_element, turn_at_access, turn_at_next, turn_at_exit, turn_at_subscript };

// A run of whole turns (l_turn in run_loop says what they do and what
// they hold), out of line so that its values have registers of their own.
struct turn_run {
    uint8_t* m;
    const uint8_t* holder;  // the element instruction's holder cell
    const uint8_t* sub;     // its subscript's cell
    uint8_t* slot;          // its slot
    const uint8_t* src;     // stores: the value's cell; sums: the first addend's
    uint8_t* sum;           // sums: the result's cell
    vmaddr var;             // the loop variable's cell
    int32_t x, step, limit; // the variable (as stored), the cache's step and limit
    bool held;              // sums: the first addend is the result's cell, kept in a register
    bool sub_is_var;        // the subscript is the loop variable's cell
    uint32_t left;          // the loop's countdown to the yield point
#ifdef YB_COUNT_FORMS
    uint8_t handlers[3];
#endif
};

template <uint8_t kind, bool upward>
[[gnu::noinline]] turn_exit run_turns(turn_run& t) {
    uint8_t* const m = t.m;
    const uint8_t* const holder = t.holder;
    const uint8_t* const sub = t.sub;
    uint8_t* const slot = t.slot;
    const uint8_t* const src = t.src;
    uint8_t* const sum = t.sum;
    const vmaddr var = t.var;
    const int32_t step = t.step, limit = t.limit;
    const bool held = t.held;
    const bool sub_is_var = t.sub_is_var;
    int32_t x = t.x;
    uint32_t left = t.left;
    uint64_t total = kind == turn_sum && held ? host_rd64(sum) : 0;
#ifdef YB_COUNT_FORMS
#define TURN_COUNT(k) (++dop_dispatch_counts[t.handlers[k]])
#else
#define TURN_COUNT(k) ((void)0)
#endif
    turn_exit how;
    for (;;) {
        // The NEXT's own END, then a whole turn before the yield point.
        if (YB_UNLIKELY(--left < 3)) {
            how = turn_at_element;
            break;
        }
        // The element instruction. The variable's cell holds x (nothing
        // else wrote it), so a subscript that is the variable is x.
        vmaddr arr = host_rd32(holder);
        int32_t i = sub_is_var ? x : bits_to_int(host_rd64(sub));
        int64_t d = int64_t(i) - int32_t(host_rd32(m + (arr + 20)));
        if (YB_UNLIKELY(d < 0 || d >= int32_t(host_rd32(m + (arr + 16))))) {
            how = turn_at_subscript;
            break;
        }
        const vmaddr ea = arr + 20 + 8 * host_rd32(m + arr) + 8 * uint32_t(d);
        host_wr32(slot, ea);
        TURN_COUNT(0);
        --left;
        // The access. Only a store reaches the element (a sum reads it).
        if (kind == turn_sum) {
            uint64_t a = held ? total : host_rd64(src);
            uint64_t b = host_rd64(m + ea);
            int32_t s;
            if (YB_UNLIKELY(!bits_both_int(a, b)) ||
                YB_UNLIKELY(__builtin_add_overflow(int32_t(uint32_t(a)), int32_t(uint32_t(b)), &s))) {
                how = turn_at_access;
                break;
            }
            total = int_bits(s);
            host_wr64(sum, total);
        } else {
            if (YB_UNLIKELY(uint32_t(ea - var + 7) < 15)) {
                how = turn_at_access;
                break;
            }
            host_wr64(m + ea, host_rd64(src));
        }
        TURN_COUNT(1);
        --left;
        // The NEXT.
        if (YB_UNLIKELY(!in_fast_range(x))) {
            how = turn_at_next;
            break;
        }
        x += step;
        host_wr64(m + var, int_bits(x));
        TURN_COUNT(2);
        if (upward ? x > limit : x < limit) {
            how = turn_at_exit;
            break;
        }
    }
#undef TURN_COUNT
    t.left = left;
    return how;
}

// The NEXT's loop body, as next_cache has it.
[[gnu::noinline]] dop* link_body(dop* r, vmaddr body) {
    dop* n = code_lookup(body, vm.routine_index);
    if (n->handler != h_raw) {
        r->target_ip = body;
        r->turn = turn_kind(r, n);
        if (r->turn != turn_none) r->turn_body = n;
        else r->target = n;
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
    static void* carry_table[h_count][4][2];
    static bool table_ready = false;
    if (!table_ready) {
        // The labels, from the decoded column of opcodes.def and the
        // lists of code_cache.h; each label's body is below.
#define LABEL(x, list, sfx, ...) table[h_##x + DOP_FORM_SLOT(list, #sfx)] = &&l_##x##_##sfx;
#define CARRY_LABEL(x, list, sfx, form, operands, ...) \
    carry_table[h_##x + DOP_FORM_SLOT(list, #form)][operands][0] = &&l_##x##_##sfx##_i; \
    carry_table[h_##x + DOP_FORM_SLOT(list, #form)][operands][1] = &&l_##x##_##sfx##_d;
#define STREAM
#define ONE(x) table[h_##x] = &&l_##x;
#define FAST(x) table[h_##x] = &&l_##x; table[h_##x##_g] = &&l_##x##_g;
#define FORMS(x, list) DOP_FORMS_##list(LABEL, x, list) DOP_CARRY_##list(CARRY_LABEL, x, list)
#define SAME(x)
#define OP(byte, mnemonic, shape, handler, decoded) decoded
#define DOP_BIF(kind, decoded) decoded
        table[h_generic] = &&l_generic;
        table[h_raw] = &&l_raw;
#include "vm/opcodes.def"
        DOP_BIF_FASTS(DOP_BIF)
#undef DOP_BIF
#undef OP
#undef STREAM
#undef ONE
#undef FAST
#undef FORMS
#undef SAME
#undef LABEL
#undef CARRY_LABEL
        table_ready = true;
        if (mode == mode_main) {
            dop_main_labels = table;
            dop_carry_labels = carry_table;
        }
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
    // The bits of the number the last record stored into a frame cell,
    // for the successor's carried entries (carried results, code_cache.h):
    // an integer, or a normal double. (Kept as bits: a double variable
    // would live on the stack, there being no callee-saved vector
    // registers.)
    uint64_t carry = 0;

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
#define R(i) (m + host_rd32(fph + int32_t(rec->o[i].v)))
#define G(i) (m + general_address(m, rec->o[i]))
#define K(i) F(i)
    // An operand's bits in its letter's form; K, the carried operand, from the register.
#define RD(P, i) RD_##P(i)
#define RD_F(i) host_rd64(F(i))
#define RD_X(i) host_rd64(X(i))
#define RD_R(i) host_rd64(R(i))
#define RD_G(i) host_rd64(G(i))
    // A double operand's value (its bits `x` already read for the tag
    // test): from the register for K, else loaded again straight into a
    // vector register, so that the value does not wait for the integer
    // load and the move across (the compiler would merge two plain loads).
#define RD_DOUBLE(P, i, x) RD_DOUBLE_##P(i, x)
#define RD_DOUBLE_F(i, x) load_double(F(i))
#define RD_DOUBLE_X(i, x) load_double(X(i))
#define RD_DOUBLE_R(i, x) load_double(R(i))
#define RD_DOUBLE_G(i, x) load_double(G(i))
#define RD_DOUBLE_K(i, x) raw_double(x)
#define RD_K(i) (carried_double ? CARRIED_DOUBLE_BITS() : CARRIED_INT_BITS())
    // What the carried entries know of the value: an integer, or a double
    // that is no integer's bits, so its tag tests fold away.
#define CARRIED_INT_BITS() \
    ({ \
        if (!bits_is_int(carry)) __builtin_unreachable(); \
        carry; \
    })
#define CARRIED_DOUBLE_BITS() \
    ({ \
        if (bits_is_int(carry)) __builtin_unreachable(); \
        carry; \
    })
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
#ifdef YB_COUNT_FORMS
#define COUNT_DISPATCH() (++dop_dispatch_counts[rec->handler])
#else
#define COUNT_DISPATCH() ((void)0)
#endif
#define DISPATCH() \
    do { \
        COUNT_DISPATCH(); \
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
#define STORE_DOUBLE_AT(p, value) \
    do { \
        uint64_t bits_; \
        if (YB_UNLIKELY(!double_cell(value, bits_))) RAISE_AT(rec->next_ip, err_overflow); \
        host_wr64(p, bits_); \
    } while (0)
    // After a record that stored an integer's `bits` last into a cell of
    // the letter's form: on to the successor (which falls after it) by the
    // successor's carry_in entry, with the bits in `carry`. The yield point
    // between the two runs first, and then the successor alone, from
    // memory. Only results in frame cells are handed on.
#define CARRY_ON(letter, bits, entry) \
    do { \
        if (mode == mode_main && CARRIES_##letter) { \
            carry = (bits); \
            GO_NEXT(); \
            if (YB_UNLIKELY(--left == 0)) goto yield; \
            COUNT_DISPATCH(); \
            goto*(const_cast<void*>(rec->entry)); \
        } \
        GO_NEXT(); \
        END(); \
    } while (0)
#define CARRY_INT(letter, bits) CARRY_ON(letter, bits, carry_in)
    // The same for a normal double, by carry_in_double.
#define CARRY_DOUBLE(letter, d) CARRY_ON(letter, double_bits(d), carry_in_double)
#define CARRIES_F true
#define CARRIES_X false
#define CARRIES_R false
#define CARRIES_G false
    // A double result by the store rule: a normal double, stored from its
    // register and handed on; anything else as STORE_DOUBLE_AT has it. A
    // normal result is no NaN, so `value`, the operation that settles
    // which NaN a NaN result is, runs only when `raw` is not normal.
#define STORE_DOUBLE_CARRY(letter, p, raw, value) \
    do { \
        double d_ = (raw); \
        uint64_t bits_ = double_bits(d_); \
        if (YB_LIKELY(double_bits_normal(bits_))) { \
            std::memcpy(p, &d_, 8); \
            CARRY_DOUBLE(letter, d_); \
        } \
        d_ = (value); \
        if (YB_UNLIKELY(!double_cell(d_, bits_))) RAISE_AT(rec->next_ip, err_overflow); \
        host_wr64(p, bits_); \
        GO_NEXT(); \
        END(); \
    } while (0)
    // One label per form the list keeps (code_cache.h), the general one last.
#define BODY(x, sfx, ...) l_##x##_##sfx: BODY_OF_##x(__VA_ARGS__)
    // Carried entries: only the main loop goes to them (carry_in holds
    // its labels), so the other loops leave their bodies out.
#define CARRY_BODY(x, sfx, form, operands, ...) \
    l_##x##_##sfx##_i: { \
        if (mode != mode_main) __builtin_unreachable(); \
        constexpr bool carried_double = false; \
        BODY_OF_##x(__VA_ARGS__) \
    } \
    l_##x##_##sfx##_d: { \
        if (mode != mode_main) __builtin_unreachable(); \
        constexpr bool carried_double = true; \
        BODY_OF_##x(__VA_ARGS__) \
    }
#define FORMS(x, list) DOP_FORMS_##list(BODY, x) DOP_CARRY_##list(CARRY_BODY, x)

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

l_generic: {
    // A record that may write into the instruction stream forgets every
    // record after it has run: the stream is then what runs next.
    const bool clears = rec->clears;
    SYNC_AT(rec->ip + 1);
    op_handler_table[m[rec->ip]]();
    if (YB_UNLIKELY(clears)) code_cache_clear();
    AFTER_OUT();
    END();
}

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
        host_wr64(m + var, host_rd64(m + start)); \
        vmaddr limit = A(2); \
        vmaddr step = A(3); \
        uint64_t v = host_rd64(m + var), l = host_rd64(m + limit); \
        bool done = bits_negative(host_rd64(m + step)) ? bits_less(v, l) : bits_less(l, v); \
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
        uint64_t v = host_rd64(m + c.var);
        int32_t x = int32_t(uint32_t(v));
        if (YB_LIKELY(bits_is_int(v) && in_fast_range(x))) {
            x += c.step_i;
            // The whole cell: the body's 8-byte read of the variable then
            // takes it from the store (a 4-byte store cannot be forwarded).
            host_wr64(m + c.var, int_bits(x));
            if (YB_LIKELY(c.mode == 0) ? x > c.limit_i : x < c.limit_i) {
                GO_NEXT();
                END();
            }
            // The body follows from the bytes of the NEXT and its FOR alone.
            dop* t = rec->target;
            if (YB_UNLIKELY(t == nullptr)) {
                // A body of whole turns is found here, where a body not yet
                // linked is, so that every other NEXT pays nothing for it
                // (a handler of its own would not do: the body is known only
                // from the first turn on, when the records before the NEXT
                // may have kept its label already).
                if (rec->turn != turn_none) {
                    if (mode == mode_main) goto l_turn;
                    rec = rec->turn_body;
                    END();
                }
                rec = link_body(rec, c.body);
                END();
            }
            rec = t;
            END();
        }
    }
    if (!decoded) SYNC_AT(pos);
    next_general();
    if (vm.ip == rec->next_ip) GO_NEXT();
    else rec = rec->turn != turn_none ? rec->turn_body : link_body(rec, vm.ip);
    END();
}

    // Whole turns of a loop whose body is an element instruction and one
    // access through its slot (turn_kind), from the NEXT that has just
    // stepped the variable (x, in its cell) and goes back to the body.
    // Each turn does what the three records do, in the same order, every
    // read from VM memory as they make it, with two exceptions that are
    // checked: the slot is not read back after the element instruction
    // has written it (nothing comes between), and the variable (also
    // read as the subscript) and a sum's total stay in registers while
    // no store of the turn reaches their cells: a stored element is
    // compared with the variable's cell at each turn; the slot with both
    // cells, and a sum's cell with the variable's, once before the first
    // turn. Anything else (a yield point within the turn, a subscript out
    // of range, a value off the integer fast path, the variable leaving
    // the fast range) leaves at the record concerned, with the counter
    // where that record would find it, and runs it the ordinary way.
l_turn: {
    dop* const nx = rec;
    dop* const el = nx->turn_body;
    dop* const acc = el->next;
    const uint8_t kind = nx->turn;
    const next_cache_entry& c = next_cache;
    turn_run t;
    t.m = m;
    t.var = c.var;
    t.x = int32_t(uint32_t(host_rd64(m + c.var)));
    t.step = c.step_i;
    t.limit = c.limit_i;
    t.holder = fph + int32_t(el->o[0].v);
    t.sub = el->handler == h_nelem1 + DOP_FORM_SLOT(element, "fx") ? m + el->o[1].v : fph + int32_t(el->o[1].v);
    const vmaddr slot = fp - el->slot_off;
    t.slot = m + slot;
    t.src = kind == turn_store_x ? m + acc->o[0].v : fph + int32_t(acc->o[0].v);
    const vmaddr sum = kind == turn_sum ? fp + acc->o[2].v : t.var;
    t.sum = m + sum;
    t.held = kind == turn_sum && acc->o[0].v == acc->o[2].v;
    t.sub_is_var = t.sub == m + t.var;
#ifdef YB_COUNT_FORMS
    t.handlers[0] = el->handler;
    t.handlers[1] = acc->handler;
    t.handlers[2] = nx->handler;
#endif
    // A slot (4 bytes) meets an 8-byte cell when slot - cell lies in
    // -3 .. 7; two cells overlap when their difference lies in -7 .. 7.
    if (YB_UNLIKELY(uint32_t(slot - t.var + 3) < 11 || uint32_t(slot - sum + 3) < 11 ||
                    (kind == turn_sum && uint32_t(sum - t.var + 7) < 15))) {
        rec = el;
        END();
    }
    t.left = left;
    turn_exit how;
    const bool upward = c.mode == 0;
    if (kind == turn_sum) how = upward ? run_turns<turn_sum, true>(t) : run_turns<turn_sum, false>(t);
    else how = upward ? run_turns<turn_store_x, true>(t) : run_turns<turn_store_x, false>(t);  // either store
    left = t.left;
    switch (how) {
    case turn_at_element:
        rec = el;
        if (left == 0) goto yield;
        DISPATCH();
    case turn_at_access:
        rec = acc;
        DISPATCH();
    case turn_at_next:
        rec = nx;
        DISPATCH();
    case turn_at_subscript:
        rec = el;
        RAISE_AT(el->mid_ip, err_subscript);
    case turn_at_exit:
        break;
    }
    rec = nx->next;
    END();
}

#define MOV_BODY(P, Q) \
    { \
        uint64_t v = RD(P, 0); \
        uint8_t* dst = Q(1); \
        host_wr64(dst, v); \
        GO_NEXT(); \
        END(); \
    }
#define BODY_OF_mov MOV_BODY
    FORMS(mov, assign)
#undef BODY_OF_mov
#undef MOV_BODY

    // A comparison whose successor is BSET or BCLR runs the branch too
    // (main loop only: the others test after each instruction); the yield
    // point between the two stands at the branch.
#define COMPARE_BODY(P, Q, EXPR) \
    { \
        uint64_t x = RD(P, 0); \
        uint64_t y = RD(Q, 1); \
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
#define BODY_OF_eq EQ_BODY
    FORMS(eq, compare)
#undef BODY_OF_eq
#define BODY_OF_gt GT_BODY
    FORMS(gt, compare)
#undef BODY_OF_gt
#define BODY_OF_ge GE_BODY
    FORMS(ge, compare)
#undef BODY_OF_ge
#undef EQ_BODY
#undef GT_BODY
#undef GE_BODY
#undef COMPARE_BODY

    // Each tag is tested once: integers take their fast path, and two
    // doubles reach the operation after two compares.
#define ADDSUB_BODY(P, Q, R, OVERFLOW, OP, RAW) \
    { \
        uint8_t* r = R(2); \
        uint64_t x = RD(P, 0), y = RD(Q, 1); \
        double dx, dy; \
        if (bits_is_int(x)) { \
            if (YB_LIKELY(bits_is_int(y))) { \
                int32_t s; \
                if (YB_LIKELY(!OVERFLOW(int32_t(uint32_t(x)), int32_t(uint32_t(y)), &s))) { \
                    uint64_t v_ = int_bits(s); \
                    host_wr64(r, v_); \
                    CARRY_INT(R, v_); \
                } \
                dy = double(int32_t(uint32_t(y))); \
            } else { \
                dy = RD_DOUBLE(Q, 1, y); \
            } \
            dx = double(int32_t(uint32_t(x))); \
        } else { \
            dx = RD_DOUBLE(P, 0, x); \
            dy = YB_UNLIKELY(bits_is_int(y)) ? double(int32_t(uint32_t(y))) : RD_DOUBLE(Q, 1, y); \
        } \
        STORE_DOUBLE_CARRY(R, r, dx RAW dy, OP(dx, dy)); \
    }
#define ADD_BODY(P, Q, R) ADDSUB_BODY(P, Q, R, __builtin_add_overflow, double_sum, +)
#define SUB_BODY(P, Q, R) ADDSUB_BODY(P, Q, R, __builtin_sub_overflow, double_difference, -)
#define BODY_OF_add ADD_BODY
    FORMS(add, arith)
#undef BODY_OF_add
#define BODY_OF_sub SUB_BODY
    FORMS(sub, arith)
#undef BODY_OF_sub
#undef ADD_BODY
#undef SUB_BODY
#undef ADDSUB_BODY

#define MUL_BODY(P, Q, R) \
    { \
        uint8_t* r = R(2); \
        uint64_t x = RD(P, 0), y = RD(Q, 1); \
        double dx, dy; \
        if (bits_is_int(x)) { \
            if (YB_LIKELY(bits_is_int(y))) { \
                int32_t xi = int32_t(uint32_t(x)), yi = int32_t(uint32_t(y)); \
                if (YB_LIKELY(int_product_fits(xi, yi))) { \
                    uint64_t v_ = int_bits(xi * yi); \
                    host_wr64(r, v_); \
                    CARRY_INT(R, v_); \
                } \
                dy = double(yi); \
            } else { \
                dy = RD_DOUBLE(Q, 1, y); \
            } \
            dx = double(int32_t(uint32_t(x))); \
        } else { \
            dx = RD_DOUBLE(P, 0, x); \
            dy = YB_UNLIKELY(bits_is_int(y)) ? double(int32_t(uint32_t(y))) : RD_DOUBLE(Q, 1, y); \
        } \
        STORE_DOUBLE_CARRY(R, r, dx * dy, double_product(dx, dy)); \
    }
#define BODY_OF_mul MUL_BODY
    FORMS(mul, arith)
#undef BODY_OF_mul
#undef MUL_BODY

#define DIV_BODY(P, Q, R) \
    { \
        uint8_t* r = R(2); \
        uint64_t x = RD(P, 0), y = RD(Q, 1); \
        bool y_int = bits_is_int(y); \
        if (y_int ? uint32_t(y) == 0 : bits_double(y) == 0.0) RAISE_AT(rec->next_ip, err_division_by_zero); \
        if (y_int && bits_is_int(x)) { \
            int32_t xi = int32_t(uint32_t(x)), yi = int32_t(uint32_t(y)); \
            /* -1 first: x % -1 traps for the smallest x, whose quotient needs a double anyway. */ \
            if (yi == -1) { \
                if (xi != INT32_MIN) { \
                    uint64_t v_ = int_bits(-xi); \
                    host_wr64(r, v_); \
                    CARRY_INT(R, v_); \
                } \
            } else if (xi % yi == 0) { \
                uint64_t v_ = int_bits(xi / yi); \
                host_wr64(r, v_); \
                CARRY_INT(R, v_); \
            } \
        } \
        STORE_DOUBLE_CARRY(R, r, bits_double(x) / bits_double(y), bits_double(x) / bits_double(y)); \
    }
#define BODY_OF_div DIV_BODY
    FORMS(div, arith)
#undef BODY_OF_div
#undef DIV_BODY

    // Element slots: the subscript is checked against the current count;
    // only the slot descriptor's offset counts.
#define ELEMENT_BODY(P, Q) \
    { \
        vmaddr arr = host_rd32(P(0)); \
        int64_t d = int64_t(bits_to_int(host_rd64(Q(1)))) - int32_t(host_rd32(m + (arr + 20))); \
        if (YB_UNLIKELY(d < 0 || d >= int32_t(host_rd32(m + (arr + 16))))) RAISE_AT(rec->mid_ip, err_subscript); \
        host_wr32(m + (fp - rec->slot_off), arr + 20 + 8 * host_rd32(m + arr) + 8 * uint32_t(d)); \
        GO_NEXT(); \
        END(); \
    }
#define BODY_OF_nelem1 ELEMENT_BODY
    FORMS(nelem1, element)
#undef BODY_OF_nelem1
#define BODY_OF_selem1 ELEMENT_BODY
    FORMS(selem1, element)
#undef BODY_OF_selem1
#undef ELEMENT_BODY

l_call: {
    // op_call with the callee table read at decoding.
    const vmaddr entry = rec->target_ip;
    const uint32_t callee = rec->slot_off;
    // A simple prologue builds its frame here, as enter_summarised does,
    // from what the call site holds (frames.h); it cannot raise once the
    // room is there.
    const call_site* const cs = rec->site;
    const vmaddr t = vm.top;
    // The 16 prologue bytes in one load and compare (the site is made only
    // for an entry at most 2^32 - 16, where the 16 bytes do not wrap).
    if (YB_LIKELY(cs->size - 1 < t - vm.stack_base) &&
        YB_LIKELY(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(m + entry)),
                                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(cs->bytes)))) ==
                  0xFFFF)) {
        const uint32_t size = cs->size;
        uint8_t* const h = m + t;
        uint8_t* const cells = h + cs->cells;
        // The common frame's four cells first: the header stores below
        // write what they reach of the header (call_site::plain).
        const bool plain = cs->plain;
        if (YB_LIKELY(plain))
            for (uint32_t i = 0; i < 4; i++) host_wr64(cells + 8 * i, int_high);
        // The header in four stores: FP - 12 .. FP - 5 (the frame's own
        // resume word) stay as they are until it calls out, as in
        // enter_routine.
        host_wr64(h + fh_owned, cs->counts);  // fh_refs; fh_channels, fh_gosub_depth 0
        host_wr64(h + fh_error_text, 0);      // and fh_error_code
        host_wr32(h + fh_error_pos, 0);
        host_wr64(h + fh_prev, uint64_t(vm.unit_frame) << 32 | fp);  // and fh_saved_unit
        constexpr uint64_t undeclared = uint64_t(uint32_t(maxlen_undeclared)) << 32;
        if (YB_UNLIKELY(!plain)) {
            const uint32_t numbers = cs->numbers;
            if (cs->four_cells) {
                for (uint32_t i = 0; i < 4; i++) host_wr64(cells + 8 * i, int_high);
            } else {
                for (uint32_t i = 0; i < numbers; i++) host_wr64(cells + 8 * i, int_high);
            }
            for (uint32_t i = 0, strings = cs->strings; i < strings; i++)
                host_wr64(h + (fh_first_slot - 8 * int32_t(i)), undeclared | empty_string);
            if (cs->unit) vm.unit_frame = t;
        }
        // The parameters in item order, each into its own cell or slot,
        // unrolled: the last entry of `backward` is the first item.
#define CALL_PARAM(k) \
    do { \
        const call_site::call_param& p = cs->backward[k]; \
        const vmaddr a = (fp & p.mask) + p.v; \
        uint8_t* const to = h + p.to; \
        if (YB_LIKELY(p.item == item_val_num)) { \
            host_wr64(to, host_rd64(m + a)); \
        } else if (p.item == item_result_num) { \
            host_wr64(m + a, int_high); \
            host_wr64(to, a); \
        } else if (p.item == item_val_str) { \
            vmaddr b = host_rd32(m + a); \
            host_wr32(m + b, host_rd32(m + b) + 1); /* string_retain */ \
            host_wr64(to, undeclared | b); \
        } else { \
            host_wr64(to, a); \
        } \
    } while (0)
        switch (cs->params) {
        case 8: CALL_PARAM(7); [[fallthrough]];
        case 7: CALL_PARAM(6); [[fallthrough]];
        case 6: CALL_PARAM(5); [[fallthrough]];
        case 5: CALL_PARAM(4); [[fallthrough]];
        case 4: CALL_PARAM(3); [[fallthrough]];
        case 3: CALL_PARAM(2); [[fallthrough]];
        case 2: CALL_PARAM(1); [[fallthrough]];
        case 1: CALL_PARAM(0); [[fallthrough]];
        case 0: break;
        default: __builtin_unreachable();  // call_site_prepare keeps at most 8
        }
#undef CALL_PARAM
        // The record runs for the routine it was decoded for, the one the
        // site's resume word names.
        host_wr64(fph + fh_resume_ip, cs->resume_word);
        vm.pending_owned = -1;
        // vm.top and vm.fp in one store.
        static_assert(offsetof(vm_state, fp) == offsetof(vm_state, top) + 4);
        const uint64_t top_fp = uint64_t(t) << 32 | (t - size);
        std::memcpy(reinterpret_cast<char*>(&vm) + offsetof(vm_state, top), &top_fp, 8);
        fp = t;
        fph = h;
        // The running routine's tables are current: only select_routine
        // sets the routine and its index, and the records are forgotten
        // whenever the routine records are rebuilt. So a call within the
        // routine the record was decoded for (recursion) keeps them.
        if (rec->routine != callee) select_routine(callee);
        // The callee's first record, kept on the site once decoded (the
        // site goes with the records, and a record found at an address
        // stays there until every one is forgotten).
        dop* n = cs->first;
        if (YB_UNLIKELY(n == nullptr)) {
            vm.ip = cs->after;
            n = code_lookup(cs->after, callee);
            if (n->handler != h_raw) cs->first = n;
        }
        rec = n;
        END();
    }
    SYNC_AT(rec->next_ip);
    vm.callee_index = callee;
    vm.callee_entry = entry;
    enter_routine(callee, entry);
    AFTER_OUT();
    END();
}
l_leave: {
    // The common return as leave_routine makes it: a frame that owns
    // nothing but a few string slots, back to a frame that is not shared,
    // up the stack. Anything else (arrays, an error text, a link that
    // leave_routine would stop at), and the watch-frame test when it
    // fires, go the whole way.
    vmaddr q = fp;
    if (YB_LIKELY(q != 0)) {
        const uint64_t link = host_rd64(m + (q + fh_prev));  // fh_prev, then fh_saved_unit
        const vmaddr r = uint32_t(link);
        int16_t owned;
        std::memcpy(&owned, m + q + fh_owned, 2);
        const uint32_t text = host_rd32(m + (q + fh_error_text));
        // r above q and at most the stack's top word.
        bool plain = r > q && r <= vm.stack_base + (vm_stack_size - 4) && host_rd32(m + (r + fh_saved_unit)) != 0;
        // An error text or owned slots, in one test.
        if (YB_UNLIKELY((text | uint16_t(owned)) != 0) && plain) {
            // Owned slots are released here only when every one holds a
            // string block (an array's second word is negative); an error
            // text goes the whole way.
            plain = text == 0 && uint16_t(owned) <= 8;
            for (int32_t k = 0; plain && k < owned; k++)
                plain = int32_t(host_rd32(m + (host_rd32(fph + (fh_first_slot - 8 * k)) + 4))) >= 0;
            if (plain)
                for (int32_t k = 0; k < owned; k++) string_release(host_rd32(fph + (fh_first_slot - 8 * k)));
        }
        if (YB_LIKELY(plain)) {
            vm.unit_frame = uint32_t(link >> 32);
            const uint64_t top_fp = uint64_t(r) << 32 | q;  // vm.top and vm.fp
            std::memcpy(reinterpret_cast<char*>(&vm) + offsetof(vm_state, top), &top_fp, 8);
            fp = r;
            fph = m + fp;
            const uint64_t resume = host_rd64(fph + fh_resume_ip);  // fh_resume_ip, then fh_routine
            const vmaddr ip = uint32_t(resume);
            const uint32_t i = uint32_t(resume >> 32);
            // A return within one routine (recursion) finds its tables
            // current (see the call above).
            if (vm.routine_index != i) select_routine(i);
            if (YB_UNLIKELY(r > vm.watch_frame)) {
                vm.ip = ip;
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

    // DIVIDE (a, b, quotient, remainder): floor division on integers. By a
    // literal d >= 2, with M = floor(2^64 / d) + 1: the truncated quotient
    // of |a| is the high word of |a| * M (the product is |a| / d plus less
    // than 2^-32 <= 1 / d, which never reaches the next integer), and the
    // remainder of |a| is the high word of d times the low word of
    // |a| * M (that low word is 2^64 times the fraction of |a| / d, plus
    // less than d * 2^-32 parts of 2^64 / d). The remainder, the value the
    // next instruction mostly goes on with, takes two multiplications that
    // follow each other, not three; the quotient is worked out beside it.
#define DIVIDE_BODY(P, Q, QR, LITERAL) \
    { \
        if (YB_UNLIKELY(*rec->bif_slot != rec->bif_handler)) goto l_bif; \
        uint8_t* a = P(0); \
        uint8_t* b = Q(1); \
        uint8_t* q = QR(2); \
        uint8_t* r = QR(3); \
        uint64_t x = RD(P, 0), y = RD(Q, 1); \
        if (LITERAL && YB_LIKELY(y == rec->div_bits && bits_is_int(x))) { \
            int32_t xi = int32_t(uint32_t(x)), yi = int32_t(uint32_t(y)); \
            uint32_t ax = xi < 0 ? 0u - uint32_t(xi) : uint32_t(xi); \
            unsigned __int128 axm = (unsigned __int128)ax * rec->div_magic; \
            int32_t qi = int32_t(uint64_t(axm >> 64)); \
            int32_t ri = int32_t(uint64_t((unsigned __int128)uint64_t(axm) * uint32_t(yi) >> 64)); \
            if (xi < 0) { \
                /* floor: -q, or -q - 1 and d - r when |a| / d has a fraction */ \
                qi = -qi; \
                if (ri != 0) { \
                    qi -= 1; \
                    ri = yi - ri; \
                } \
            } \
            host_wr64(q, int_bits(qi)); \
            uint64_t v_ = int_bits(ri); \
            host_wr64(r, v_); \
            CARRY_INT(QR, v_); \
        } \
        if (YB_LIKELY(bits_both_int(x, y))) { \
            int32_t xi = int32_t(uint32_t(x)), yi = int32_t(uint32_t(y)); \
            if (YB_LIKELY(yi != 0 && !(xi == INT32_MIN && yi == -1))) { \
                int32_t qi = xi / yi, ri = xi % yi; \
                if (ri != 0 && (ri ^ yi) < 0) { \
                    qi -= 1; \
                    ri += yi; \
                } \
                host_wr64(q, int_bits(qi)); \
                uint64_t v_ = int_bits(ri); \
                host_wr64(r, v_); \
                CARRY_INT(QR, v_); \
            } \
        } \
        SYNC_AT(rec->next_ip); \
        num_divmod(VM_ADDR(a), VM_ADDR(b), VM_ADDR(q), VM_ADDR(r)); \
        GO_NEXT(); \
        END(); \
    }
// Quotient and remainder are frame cells in every form but the general one.
#define DIVIDE_F(P, Q) DIVIDE_BODY(P, Q, DIVIDE_OUT_##P, DIVIDE_LITERAL_##Q)
#define DIVIDE_LITERAL_F false
#define DIVIDE_LITERAL_X true
#define DIVIDE_LITERAL_G false
#define DIVIDE_LITERAL_K false
#define DIVIDE_OUT_F F
#define DIVIDE_OUT_K F
#define DIVIDE_OUT_X F
#define DIVIDE_OUT_R F
#define DIVIDE_OUT_G G
#define BODY_OF_bif_divide DIVIDE_F
    FORMS(bif_divide, divide)
#undef BODY_OF_bif_divide
#undef DIVIDE_F
#undef DIVIDE_OUT_F
#undef DIVIDE_OUT_X
#undef DIVIDE_OUT_R
#undef DIVIDE_OUT_G
#undef DIVIDE_OUT_K
#undef DIVIDE_LITERAL_K
#undef DIVIDE_LITERAL_F
#undef DIVIDE_LITERAL_X
#undef DIVIDE_LITERAL_G
#undef DIVIDE_BODY
#define VALUE_BODY(P, Q) \
    { \
        if (YB_UNLIKELY(*rec->bif_slot != rec->bif_handler)) goto l_bif; \
        double x = bits_double(RD(P, 0)); \
        uint8_t* out = Q(1); \
        SYNC_AT(rec->next_ip); \
        double v_ = reinterpret_cast<bif_value_fn>(rec->bif_work)(x); \
        STORE_DOUBLE_CARRY(Q, out, v_, v_); \
    }
#define INT_BODY(P, Q) \
    { \
        if (YB_UNLIKELY(*rec->bif_slot != rec->bif_handler)) goto l_bif; \
        uint64_t v_ = floor_bits(RD(P, 0)); \
        host_wr64(Q(1), v_); \
        /* an integer mostly; a double when it does not fit */ \
        if (YB_LIKELY(bits_is_int(v_))) CARRY_INT(Q, v_); \
        if (double_bits_normal(v_)) CARRY_DOUBLE(Q, raw_double(v_)); \
        GO_NEXT(); \
        END(); \
    }
#define BODY_OF_bif_value VALUE_BODY
    FORMS(bif_value, unary)
#undef BODY_OF_bif_value
#define BODY_OF_bif_int INT_BODY
    FORMS(bif_int, unary)
#undef BODY_OF_bif_int

    // PACKB and UNPACKB (CHR$ and ASC in compiled code): a whole byte in
    // line (string.h), anything else by the bif's work function.
#define PACKB_BODY(A) \
    { \
        if (YB_UNLIKELY(*rec->bif_slot != rec->bif_handler)) goto l_bif; \
        vmaddr target = A(0); \
        int32_t p = bits_to_int(host_rd64(m + A(1))); \
        int32_t c = bits_to_int(host_rd64(m + A(2))); \
        uint32_t v = uint32_t(bits_to_int(host_rd64(m + A(3)))); \
        if (YB_LIKELY(str_put_byte_in_place(m, target, p, c, v))) { \
            GO_NEXT(); \
            END(); \
        } \
        SYNC_AT(rec->next_ip); \
        reinterpret_cast<bif_packb_fn>(rec->bif_work)(target, p, c, v); \
        GO_NEXT(); \
        END(); \
    }
#define UNPACKB_BODY(A) \
    { \
        if (YB_UNLIKELY(*rec->bif_slot != rec->bif_handler)) goto l_bif; \
        vmaddr s_cell = A(0); \
        int32_t p = bits_to_int(host_rd64(m + A(1))); \
        int32_t c = bits_to_int(host_rd64(m + A(2))); \
        vmaddr out = A(3); \
        int32_t byte; \
        if (YB_LIKELY(str_get_byte(m, s_cell, p, c, byte))) { \
            host_wr64(m + out, int_bits(byte)); \
            GO_NEXT(); \
            END(); \
        } \
        SYNC_AT(rec->next_ip); \
        reinterpret_cast<bif_unpackb_fn>(rec->bif_work)(s_cell, p, c, out); \
        GO_NEXT(); \
        END(); \
    }
l_bif_packb:
    PACKB_BODY(FA)
l_bif_packb_g:
    PACKB_BODY(GA)
l_bif_unpackb:
    UNPACKB_BODY(FA)
l_bif_unpackb_g:
    UNPACKB_BODY(GA)
#undef PACKB_BODY
#undef UNPACKB_BODY
l_bif_pos: {
    if (YB_UNLIKELY(*rec->bif_slot != rec->bif_handler)) goto l_bif;
    vmaddr a = GA(0);
    vmaddr b = GA(1);
    int32_t start = bits_to_int(host_rd64(G(2)));
    vmaddr out = GA(3);
    SYNC_AT(rec->next_ip);
    reinterpret_cast<bif_pos_fn>(rec->bif_work)(a, b, start, out);
    GO_NEXT();
    END();
}
l_bif_hash_store: {
    if (YB_UNLIKELY(*rec->bif_slot != rec->bif_handler)) goto l_bif;
    vmaddr tab = GA(0);
    vmaddr key = GA(1);
    int32_t value = bits_to_int(host_rd64(G(2)));
    SYNC_AT(rec->next_ip);
    reinterpret_cast<bif_hash_store_fn>(rec->bif_work)(tab, key, value);
    GO_NEXT();
    END();
}
l_bif_hash_lookup: {
    if (YB_UNLIKELY(*rec->bif_slot != rec->bif_handler)) goto l_bif;
    vmaddr tab = GA(0);
    vmaddr key = GA(1);
    vmaddr out = GA(2);
    SYNC_AT(rec->next_ip);
    reinterpret_cast<bif_hash_lookup_fn>(rec->bif_work)(tab, key, out);
    GO_NEXT();
    END();
}
    // LEN: the length word of the string's block.
l_bif_len: {
    if (YB_UNLIKELY(*rec->bif_slot != rec->bif_handler)) goto l_bif;
    vmaddr s = GA(0);
    uint8_t* out = G(1);
    host_wr64(out, int_bits(int32_t(host_rd32(m + (host_rd32(m + s) + 4)))));
    GO_NEXT();
    END();
}
#undef VALUE_BODY
#undef INT_BODY

l_smov: {
    vmaddr src = GA(0);
    vmaddr dst = GA(1);
    SYNC_AT(rec->next_ip);
    string_assign(dst, host_rd32(m + src));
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
    // CAT and SUBSTR: the append to a string's own block with room, and
    // the piece into another block with room, in line (string.h).
#define CAT_BODY(A) \
    { \
        vmaddr a = A(0); \
        vmaddr b = A(1); \
        vmaddr r = A(2); \
        if (YB_LIKELY(str_append_in_place(m, a, b, r))) { \
            GO_NEXT(); \
            END(); \
        } \
        SYNC_AT(rec->next_ip); \
        str_concat_cells(a, b, r); \
        GO_NEXT(); \
        END(); \
    }
#define SUBSTR_BODY(A) \
    { \
        vmaddr a = A(0); \
        int32_t from = bits_to_int(host_rd64(m + A(1))); \
        int32_t to = bits_to_int(host_rd64(m + A(2))); \
        vmaddr r = A(3); \
        if (YB_LIKELY(str_substr_in_place(m, a, from, to, r))) { \
            GO_NEXT(); \
            END(); \
        } \
        SYNC_AT(rec->next_ip); \
        str_substr_cells(a, from, to, r); \
        GO_NEXT(); \
        END(); \
    }
l_cat:
    CAT_BODY(FA)
l_cat_g:
    CAT_BODY(GA)
l_substr:
    SUBSTR_BODY(FA)
l_substr_g:
    SUBSTR_BODY(GA)
#undef CAT_BODY
#undef SUBSTR_BODY

#undef COUNT
#undef RELOAD
#undef SYNC_AT
#undef RAISE_AT
#undef F
#undef X
#undef R
#undef G
#undef K
#undef RD
#undef RD_F
#undef RD_X
#undef RD_R
#undef RD_G
#undef RD_K
#undef RD_DOUBLE
#undef RD_DOUBLE_F
#undef RD_DOUBLE_X
#undef RD_DOUBLE_R
#undef RD_DOUBLE_G
#undef RD_DOUBLE_K
#undef CARRY_INT
#undef CARRY_DOUBLE
#undef CARRY_ON
#undef CARRIED_INT_BITS
#undef CARRIED_DOUBLE_BITS
#undef CARRIES_F
#undef CARRIES_X
#undef CARRIES_R
#undef CARRIES_G
#undef STORE_DOUBLE_CARRY
#undef CARRY_BODY
#undef FA
#undef GA
#undef VM_ADDR
#undef STORE_DOUBLE_AT
#undef FORMS
#undef BODY
#undef GO_NEXT
#undef GO_TARGET
#undef FIND
#undef AFTER_OUT
#undef DISPATCH
#undef COUNT_DISPATCH
#undef END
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
