// Decoding instructions into records for the interpreter loop (see
// code_cache.h). The decoder reads the stream exactly as the opcode
// handlers do: the same operand readers, the same escapes, the same
// accessor kinds.
#include "vm/code_cache.h"

#include <cstddef>
#include <cstring>
#include <deque>
#include <vector>

#include "vm/bifcall.h"
#include "vm/operands.h"
#include "vm/routines.h"
#include "vm/state.h"

uint32_t code_cache_epoch = 0;
bool code_cache_off = false;
void* const* dop_main_labels = nullptr;

namespace code_cache_detail {
dop** map = nullptr;
vmaddr map_base = 0;
uint32_t map_len = 0;
}  // namespace code_cache_detail

using namespace code_cache_detail;

namespace {

std::vector<dop*> slots;
std::deque<dop> pool;  // records never move while the cache lives
bool map_built = false;
uint32_t built_len = 0;

// The record for everything that is not decoded: addresses outside the
// image, and a routine reaching another routine's decoded instruction.
dop raw_record;

void build_map() {
    slots.assign(vm.image_len, nullptr);
    map = slots.data();
    map_base = vm.image;
    map_len = vm.image_len;
    built_len = vm.image_len;
    map_built = true;
}

constexpr uint8_t base_fp = offsetof(vm_state, fp);
constexpr uint8_t base_unit = offsetof(vm_state, unit_frame);
constexpr uint8_t base_main = offsetof(vm_state, main_frame);
constexpr uint8_t base_shared = offsetof(vm_state, shared_frames);
static_assert(offsetof(vm_state, shared_frames) + 8 < 256, "base offsets fit a byte");

// A frame-relative operand: base register - off.
inline dop_operand relative(uint8_t base, uint32_t off, uint8_t ref) {
    return {0u - off, 0xFFFFFFFFu, base, ref};
}

dop_operand operand_for(uint32_t kind, uint32_t off) {
    switch (kind) {
    case 0: return relative(base_unit, off, 0);
    case 8: return relative(base_fp, off, 0);
    case 16: return relative(base_unit, off, 1);
    case 24: return relative(base_fp, off, 1);
    case 32: return {vm.number_base1 + off, 0, base_fp, 0};
    case 40: return {vm.string_ptr_base + off, 0, base_fp, 0};
    case 48: return {vm.number_base2 + off, 0, base_fp, 0};
    case 56: return relative(base_main, off, 0);
    case 72: return relative(base_shared, off, 0);
    case 80: return relative(base_shared + 4, off, 0);
    case 88: return relative(base_shared + 8, off, 0);
    default: return {0, 0, base_fp, 0};  // the null cell, as kind_address gives it
    }
}

inline bool is_fast(const dop_operand& o) { return !o.ref && o.base == base_fp; }

// One operand at p through `table`, as resolve_operand reads it.
dop_operand decode_operand(vmaddr table, vmaddr& p) {
    vmaddr d = operand_descriptor_at(table, p);
    uint32_t w = vm_rd32(d);
    return operand_for(w & 0xFFFF, w >> 16);
}

// Reads n operands through `table` into r.o[first ...]; true when all are
// in fast form.
bool decode_operands(dop& r, int first, int n, vmaddr table, vmaddr& p) {
    bool fast = true;
    for (int k = first; k < first + n; k++) {
        r.o[k] = decode_operand(table, p);
        fast = fast && is_fast(r.o[k]);
    }
    return fast;
}

// h_X when every operand is in fast form, else its general form h_X + 1.
inline uint8_t pick(uint8_t fast_handler, bool fast) {
    return fast ? fast_handler : uint8_t(fast_handler + 1);
}

// An operand's form for the form handlers: 0 a frame cell, 1 a fixed
// address, 2 through a frame reference slot, -1 anything else.
inline int form_of(const dop_operand& o) {
    if (o.base != base_fp) return -1;
    if (o.mask == 0) return o.ref ? -1 : 1;
    return o.ref ? 2 : 0;
}

// The operand-form handler of a two- or three-operand opcode.
uint8_t pick_form(const dop& r, uint8_t h, int n, bool fast) {
    uint8_t general = uint8_t(h + (n == 2 ? forms_of_2 : forms_of_3));
    (void)fast;
    int k = 0, scale = 1;
    for (int i = 0; i < n; i++, scale *= 3) {
        int f = form_of(r.o[i]);
        if (f < 0) return general;
        k += f * scale;
    }
    return uint8_t(h + k);
}

void decode_into(dop& r, vmaddr ip) {
    uint8_t op = vm_rd8(ip);
    vmaddr p = ip + 1;
    r.handler = h_generic;
    switch (op) {
    case 0x80:
    case 0x82:
    case 0x84: {
        int32_t off = read_signed_at(p);
        r.handler = op == 0x80 ? h_bset : op == 0x82 ? h_bclr : h_jmp;
        r.next_ip = p;
        r.target_ip = p + off;
        r.falls = op != 0x84;
        return;
    }
    case 0x88: {
        bool fast = decode_operands(r, 0, 4, vm.num_desc, p);
        int32_t off = read_signed_at(p);
        r.handler = pick(h_for, fast);
        r.next_ip = p;
        r.target_ip = p + off;
        r.falls = 1;
        return;
    }
    case 0x8A:
        r.mid_ip = p;  // the offset bytes: the key of the NEXT cache
        read_signed_at(p);
        r.handler = h_next;
        r.next_ip = p;
        r.falls = 1;
        return;
    case 0x90: {
        // The callee table and the routine records do not change while
        // the image runs: the callee and its entry are the call's own.
        uint32_t u = read_unsigned_at(p);
        vmaddr e = routine_field(vm.routine_index, rr_callees) + 4 * u;
        r.slot_off = vm_rd16(e + 2);
        r.target_ip = routine_field(r.slot_off, rr_code_base) + vm_rd16(e);
        r.handler = h_call;
        r.next_ip = p;  // the first caller operand
        return;
    }
    case 0x92:
        r.handler = h_leave;
        r.next_ip = p;
        return;
    case 0x94:
    case 0x9C:
        r.bif = uint16_t((op == 0x9C ? 256 : 0) + vm_rd8(p));
        r.bif_slot = &bif_handler_table[r.bif];
        p += 1;
        r.handler = h_bif;
        {
            // A few bifs with fixed number operands run in the loop, as
            // long as the handler they were decoded for is in the table.
            bif_fn h = bif_handler_table[r.bif];
            int n = 0;
            if (h == bif_fast.divide) {
                r.handler = h_bif_divide;  // N, N, N out, N out
                n = 4;
            } else if (auto f = bif_fast.value_of ? bif_fast.value_of(h) : nullptr) {
                r.handler = h_bif_value;  // N x, N out
                r.bif_value = f;
                n = 2;
            } else if (h == bif_fast.int_) {
                r.handler = h_bif_int;  // N x, N out
                n = 2;
            } else if (h == bif_fast.pos || h == bif_fast.hash_store || h == bif_fast.hash_lookup) {
                r.handler = h == bif_fast.pos ? h_bif_pos : h == bif_fast.hash_store ? h_bif_hash_store : h_bif_hash_lookup;
                r.bif_handler = h;
                decode_operands(r, 0, 2, vm.str_desc, p);
                decode_operands(r, 2, h == bif_fast.pos ? 2 : 1, vm.num_desc, p);
                r.next_ip = p;
                r.falls = 1;
            } else if (h == bif_fast.packb || h == bif_fast.unpackb) {
                r.handler = h == bif_fast.packb ? h_bif_packb : h_bif_unpackb;
                r.bif_handler = h;
                r.fast = decode_operands(r, 0, 1, vm.str_desc, p);
                r.fast = decode_operands(r, 1, 3, vm.num_desc, p) && r.fast;
                r.next_ip = p;
                r.falls = 1;
            }
            if (n != 0) {
                r.bif_handler = h;
                r.fast = decode_operands(r, 0, n, vm.num_desc, p);
                if (n == 2) r.handler = pick_form(r, r.handler, 2, r.fast);
                if (n == 4) {
                    bool outs_in_frame = form_of(r.o[2]) == 0 && form_of(r.o[3]) == 0;
                    r.handler = outs_in_frame ? pick_form(r, r.handler, 2, true)
                                              : uint8_t(r.handler + forms_of_2);
                }
                r.next_ip = p;
                r.falls = 1;
            }
        }
        return;
    case 0x98:
    case 0xFE:
        r.handler = h_nop;
        r.next_ip = p;
        r.falls = 1;
        return;
    case 0xC0:
    case 0xC6:
    case 0xC8:
    case 0xCA: {
        bool fast = decode_operands(r, 0, 2, vm.num_desc, p);
        uint8_t h = op == 0xC0 ? h_mov : op == 0xC6 ? h_eq : op == 0xC8 ? h_gt : h_ge;
        r.handler = pick_form(r, h, 2, fast);
        r.next_ip = p;
        r.falls = 1;
        return;
    }
    case 0xCC:
    case 0xCE:
    case 0xD0:
    case 0xD2: {
        bool fast = decode_operands(r, 0, 3, vm.num_desc, p);
        uint8_t h = op == 0xCC ? h_add : op == 0xCE ? h_sub : op == 0xD0 ? h_mul : h_div;
        r.handler = pick_form(r, h, 3, fast);
        r.next_ip = p;
        r.falls = 1;
        return;
    }
    case 0xC2:
    case 0xE2: {
        bool numbers = op == 0xC2;
        r.o[0] = decode_operand(numbers ? vm.num_arr_desc : vm.str_arr_desc, p);
        r.o[1] = decode_operand(vm.num_desc, p);
        r.mid_ip = p;
        // Only the slot descriptor's offset counts (a frame slot).
        vmaddr slot = operand_descriptor_at(numbers ? vm.num_desc : vm.str_desc, p);
        r.slot_off = vm_rd16(slot + 2);
        r.handler = pick_form(r, numbers ? h_nelem1 : h_selem1, 2, is_fast(r.o[0]) && is_fast(r.o[1]));
        r.next_ip = p;
        r.falls = 1;
        return;
    }
    case 0xE0:
    case 0xE6:
    case 0xE8:
    case 0xEA:
        decode_operands(r, 0, 2, vm.str_desc, p);
        r.handler = op == 0xE0 ? h_smov : op == 0xE6 ? h_seq : op == 0xE8 ? h_sgt : h_sge;
        r.next_ip = p;
        r.falls = 1;
        return;
    case 0xEC:
        decode_operands(r, 0, 3, vm.str_desc, p);
        r.handler = h_cat;
        r.next_ip = p;
        r.falls = 1;
        return;
    case 0xEE:
        decode_operands(r, 0, 1, vm.str_desc, p);
        decode_operands(r, 1, 2, vm.num_desc, p);
        decode_operands(r, 3, 1, vm.str_desc, p);
        r.handler = h_substr;
        r.next_ip = p;
        r.falls = 1;
        return;
    default:
        return;  // the handler reads the stream itself
    }
}

}  // namespace

void code_cache_clear() {
    pool.clear();
    slots.clear();
    map = nullptr;
    map_base = 0;
    map_len = 0;
    map_built = false;
    ++code_cache_epoch;
}

namespace {

// A new record for ip in the current routine, entered in the map; nullptr
// where the instruction is not decoded (see code_decode).
dop* decode_one(vmaddr ip) {
    uint32_t i = ip - map_base;
    if (i >= map_len || map[i] != nullptr || map_base != vm.image || built_len != vm.image_len)
        return nullptr;
    dop& r = pool.emplace_back();
    std::memset(&r, 0, sizeof r);
    r.ip = ip;
    r.routine = vm.routine_index;
    decode_into(r, ip);
    r.label = dop_main_labels[r.handler];
    map[i] = &r;
    return &r;
}

// An undecoded record of its own, for a successor that must be linked.
dop* raw_at(vmaddr ip) {
    dop& r = pool.emplace_back();
    std::memset(&r, 0, sizeof r);
    r.handler = h_raw;
    r.label = dop_main_labels[h_raw];
    r.ip = ip;
    r.routine = vm.routine_index;
    return &r;
}

// A comparison followed by a conditional branch: the pair runs as one
// step of the main loop (counted as two instructions).
void link_successor(dop* d, dop* n) {
    d->next = n;
    bool compare = d->handler >= h_eq && d->handler < h_add;
    if (compare && (n->handler == h_bset || n->handler == h_bclr))
        d->fuse = n->handler == h_bset ? 1 : 2;
}

}  // namespace

dop* code_raw(vmaddr ip) {
    raw_record.handler = h_raw;
    raw_record.label = dop_main_labels[h_raw];
    raw_record.ip = ip;
    raw_record.routine = vm.routine_index;
    return &raw_record;
}

dop* code_decode(vmaddr ip) {
    if (code_cache_off) return code_raw(ip);
    if (!map_built) build_map();
    dop* r = decode_one(ip);
    // Outside the image, another routine's record, or an image the cache
    // was not built for (it is forgotten at every link): run undecoded.
    if (!r) return code_raw(ip);
    // The records that fall through get their successors now, decoding
    // on along the straight line until a record that exists already.
    for (dop* d = r; d->falls && d->next == nullptr;) {
        uint32_t i = d->next_ip - map_base;
        dop* n = i < map_len ? map[i] : nullptr;
        if (n != nullptr && n->routine == d->routine) {
            link_successor(d, n);
            break;
        }
        dop* fresh = decode_one(d->next_ip);
        link_successor(d, fresh ? fresh : raw_at(d->next_ip));
        d = d->next;
    }
    return r;
}
