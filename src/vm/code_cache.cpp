// Decoding instructions into records for the interpreter loop (see
// code_cache.h). The decoder reads the stream exactly as the opcode
// handlers do: the same operand readers, the same escapes, the same
// accessor kinds.
#include "vm/code_cache.h"

#include <sys/mman.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "vm/bifcall.h"
#include "vm/frames.h"
#include "vm/opcode_bytes.h"
#include "vm/operands.h"
#include "vm/routines.h"
#include "vm/state.h"
#include "vm/values/number.h"

uint32_t code_cache_epoch = 0;
bif_fast_path bif_fast_table[512];

#define NAME_FORM(x, sfx, ...) #x "_" #sfx,
#define STREAM
#define ONE(x) #x,
#define FAST(x) #x, #x "_g",
#define FORMS(x, list) DOP_FORMS_##list(NAME_FORM, x)
#define SAME(x)
#define OP(byte, mnemonic, shape, handler, decoded) decoded
#define DOP_BIF(kind, decoded) decoded
const char* const dop_handler_names[h_count] = {
    "generic",
    "raw",
#include "vm/opcodes.def"
    DOP_BIF_FASTS(DOP_BIF)
};
#undef DOP_BIF
#undef OP
#undef STREAM
#undef ONE
#undef FAST
#undef FORMS
#undef SAME
#undef NAME_FORM

bool code_cache_off = false;
void* const* dop_main_labels = nullptr;
void* const (*dop_carry_labels)[4][2] = nullptr;

namespace code_cache_detail {
dop** map = nullptr;
vmaddr map_base = 0;
uint32_t map_len = 0;
}  // namespace code_cache_detail

using namespace code_cache_detail;

namespace {

std::deque<dop> pool;  // records never move while the cache lives
std::deque<call_site> sites;  // the call records' sites, likewise
bool map_built = false;
uint32_t built_len = 0;
size_t map_bytes = 0;  // the mapping behind `map`, 0 when there is none

// The record for everything that is not decoded: addresses outside the
// image, and a routine reaching another routine's decoded instruction.
dop raw_record;

// The map has a slot for every image byte, but only the slots near
// instructions that run are ever touched: it is reserved as zero pages
// that the system supplies on first write, so its host memory follows
// the code actually run (a page of slots per 512 image bytes reached),
// not the image's size (an image that carries megabytes of data costs
// nothing for it).
void release_map() {
    if (map_bytes != 0) munmap(map, map_bytes);
    map = nullptr;
    map_bytes = 0;
}

void build_map() {
    release_map();
    map_built = true;
    map_base = vm.image;
    built_len = vm.image_len;
    map_len = 0;
    if (vm.image_len == 0) return;
    size_t bytes = size_t(vm.image_len) * sizeof(dop*);
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return;  // nothing is decoded: every instruction runs from the stream
    map = static_cast<dop**>(p);
    map_bytes = bytes;
    map_len = vm.image_len;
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

// How each opcode is decoded, from the decoded column of opcodes.def.
enum : uint8_t { fam_stream, fam_one, fam_fast, fam_forms };
struct op_decoding {
    uint8_t family;
    uint8_t base;                  // the first loop handler of the opcode
    const char* const* forms;      // fam_forms: the list's suffixes, the general one last
    uint8_t form_count;
};
#define STREAM {fam_stream, h_generic, nullptr, 0}
#define ONE(x) {fam_one, h_##x, nullptr, 0}
#define FAST(x) {fam_fast, h_##x, nullptr, 0}
#define FORMS(x, list) {fam_forms, h_##x, dop_forms_##list, DOP_FORMS_COUNT(list)}
#define SAME(x) {fam_one, h_##x, nullptr, 0}
struct op_decodings {
    op_decoding by_byte[256] = {};
    const char* shape[256] = {};
    constexpr op_decodings() {
#define OP(byte, mnemonic, shape_, handler, decoded) \
    by_byte[byte] = op_decoding decoded;             \
    shape[byte] = shape_;
#include "vm/opcodes.def"
#undef OP
    }
};
constexpr op_decodings decodings;

// The same for the bifs' fast paths, by kind.
constexpr op_decoding bif_decodings[] = {
    STREAM,
#define DOP_BIF(kind, decoded) decoded,
    DOP_BIF_FASTS(DOP_BIF)
#undef DOP_BIF
};
#undef STREAM
#undef ONE
#undef FAST
#undef FORMS
#undef SAME

// The descriptor table an operand letter reads through; 0 for letters
// that are not operands.
vmaddr table_of(char letter) {
    switch (letter) {
    case 'N':
    case 'I': return vm.num_desc;
    case 'S': return vm.str_desc;
    case 'A': return vm.num_arr_desc;
    case 'B': return vm.str_arr_desc;
    default: return 0;
    }
}

// What walking a shape found.
struct walked {
    int n = 0;          // operands read into r.o
    bool fast = true;   // all of them in fast form
    vmaddr start[5];    // where each began in the stream
    vmaddr desc[5];     // the descriptor each used (escapes followed)
    vmaddr after_offset = 0;  // 'o': the stream position after the offset
    int32_t offset = 0;
    vmaddr offset_at = 0;
    uint32_t number = 0;      // 'u' or 'b'
};

// Reads the operands of `shape` at p, in stream order, as the handlers
// read them: up to four operands into r.o (letters N S A B I), a branch
// offset (o), an unsigned number (u) or a raw byte (b). Stops at a letter
// whose operands are decided elsewhere (*) or after a fifth operand, whose
// descriptor alone is kept (the element opcodes' slot).
walked walk(dop& r, const char* shape, vmaddr& p) {
    walked w;
    for (const char* c = shape; *c; c++) {
        if (vmaddr table = table_of(*c)) {
            if (w.n == 5) break;
            w.start[w.n] = p;
            vmaddr d = operand_descriptor_at(table, p);
            w.desc[w.n] = d;
            if (w.n < 4) {
                uint32_t word = vm_rd32(d);
                r.o[w.n] = operand_for(word & 0xFFFF, word >> 16);
                w.fast = w.fast && is_fast(r.o[w.n]);
            }
            w.n++;
        } else if (*c == 'o') {
            w.offset_at = p;
            w.offset = read_signed_at(p);
            w.after_offset = p;
        } else if (*c == 'u') {
            w.number = read_unsigned_at(p);
        } else if (*c == 'b') {
            w.number = vm_rd8(p);
            p += 1;
        } else {
            break;
        }
    }
    return w;
}

// An operand's form letter (f, x, r); 0 for anything else.
inline char form_of(const dop_operand& o) {
    if (o.base != base_fp) return 0;
    if (o.mask == 0) return o.ref ? 0 : 'x';
    return o.ref ? 'r' : 'f';
}

// The form handler of the operands' form, or the general one.
uint8_t pick_form(const op_decoding& d, const dop& r) {
    char form[4] = {};
    size_t n = std::strlen(d.forms[0]);
    for (size_t i = 0; i < n && i < 3; i++)
        if ((form[i] = form_of(r.o[i])) == 0) return uint8_t(d.base + d.form_count - 1);
    return uint8_t(d.base + form_slot(d.forms, d.form_count, form));
}

uint8_t pick(const op_decoding& d, const dop& r, const walked& w) {
    switch (d.family) {
    case fam_fast: return w.fast ? d.base : uint8_t(d.base + 1);
    case fam_forms: return pick_form(d, r);
    default: return d.base;
    }
}

// The records take the instruction stream as fixed. A fixed-address
// operand outside the literal tables but inside the image (only a damaged
// image has one) may be written, and so may change the code that the
// records stand for: such an instruction runs on the stream and every
// record is forgotten after it (dop::clears). Compiled code's literals all
// lie in the tables, from the number literals to the routine table.
bool strays_into_image(const walked& w, const dop& r) {
    for (int i = 0; i < w.n && i < 4; i++) {
        const dop_operand& o = r.o[i];
        if (o.mask != 0 || o.ref || o.v == 0) continue;
        uint64_t a = o.v;
        if (a >= vm.number_base1 && a < vm.routine_table) continue;
        if (a + 8 > vm.image && a < uint64_t(vm.image) + vm.image_len) return true;
    }
    return false;
}

// A bif call: its fast path when the register names one and the bif's
// handler is still the one named, else the general call.
void decode_bif(dop& r, vmaddr p) {
    r.handler = h_bif;
    const bif_fast_path& f = bif_fast_table[r.bif];
    if (f.kind == bf_none || bif_handler_table[r.bif] != f.handler || f.shape == nullptr) return;
    walked w = walk(r, f.shape, p);
    if (strays_into_image(w, r)) {
        r.handler = h_generic;
        r.clears = 1;
        return;
    }
    const op_decoding& d = bif_decodings[f.kind];
    r.handler = pick(d, r, w);
    // DIVIDE's forms have their outputs in frame cells.
    if (f.kind == bf_divide && (form_of(r.o[2]) != 'f' || form_of(r.o[3]) != 'f'))
        r.handler = uint8_t(d.base + d.form_count - 1);
    if (f.kind == bf_divide && form_of(r.o[1]) == 'x') {
        // Any other literal gets the bits of the integer 2 and 2's
        // multiplier: the cell holds those bits only if something wrote
        // them there, and then the multiplier is the right one.
        uint64_t y = vm_rd64(r.o[1].v);
        int32_t d = int32_t(uint32_t(y));
        if (!bits_is_int(y) || d < 2) {
            y = int_bits(2);
            d = 2;
        }
        r.div_bits = y;
        r.div_magic = UINT64_MAX / uint64_t(d) + 1;
    }
    r.bif_handler = f.handler;
    r.bif_work = f.work;
    r.next_ip = p;
    r.falls = 1;
}

void decode_into(dop& r, vmaddr ip) {
    uint8_t op = vm_rd8(ip);
    const op_decoding& d = decodings.by_byte[op];
    r.handler = h_generic;
    if (d.family == fam_stream) return;  // the handler reads the stream itself
    vmaddr p = ip + 1;
    walked w = walk(r, decodings.shape[op], p);
    if (d.base != h_bif && strays_into_image(w, r)) {
        r.handler = h_generic;
        r.clears = 1;
        return;
    }
    r.handler = pick(d, r, w);
    r.next_ip = p;
    r.falls = 1;
    if (w.after_offset != 0) r.target_ip = w.after_offset + w.offset;
    switch (d.base) {
    case h_jmp:
        r.falls = 0;
        return;
    case h_next:
        r.mid_ip = w.offset_at;  // the offset bytes: the key of the NEXT cache
        r.target_ip = 0;         // the body, found by the NEXT cache
        return;
    case h_call: {
        // The callee table and the routine records do not change while
        // the image runs: the callee and its entry are the call's own.
        vmaddr e = routine_field(vm.routine_index, rr_callees) + 4 * w.number;
        r.slot_off = vm_rd16(e + 2);
        r.target_ip = routine_field(r.slot_off, rr_code_base) + vm_rd16(e);
        r.falls = 0;  // next_ip: the first caller operand
        // The caller's tables are current: the record is decoded for it.
        call_site c;
        call_site_prepare(c, r.target_ip, r.next_ip);
        if (c.fast) {
            sites.push_back(c);
            r.site = &sites.back();
        }
        return;
    }
    case h_leave:
        r.falls = 0;
        return;
    case h_bif:
        r.bif = uint16_t((op == opc_bif2 ? 256 : 0) + w.number);
        r.bif_slot = &bif_handler_table[r.bif];
        r.falls = 0;
        decode_bif(r, p);
        return;
    case h_nelem1:
    case h_selem1:
        // The holder and the subscript in forms; of the slot descriptor
        // only the offset counts (a frame slot).
        r.mid_ip = w.start[2];
        r.slot_off = vm_rd16(w.desc[2] + 2);
        return;
    default:
        return;
    }
}

}  // namespace

#ifdef YB_COUNT_FORMS
uint64_t dop_dispatch_counts[h_count];

namespace {

// One line per handler that ran: name and count, appended to the file.
void write_dispatch_counts() {
    const char* path = std::getenv("YB_FORM_COUNTS");
    if (path == nullptr) return;
    FILE* f = std::fopen(path, "a");
    if (f == nullptr) return;
    for (int h = 0; h < h_count; h++)
        if (dop_dispatch_counts[h] != 0)
            std::fprintf(f, "%s %llu\n", dop_handler_names[h], static_cast<unsigned long long>(dop_dispatch_counts[h]));
    std::fclose(f);
}

const int counts_written_at_exit = std::atexit(write_dispatch_counts);

}  // namespace
#endif

size_t code_cache_call_sites() { return sites.size(); }

void code_cache_clear() {
    pool.clear();
    sites.clear();
    release_map();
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

// Carried results (DOP_CARRY_compare in code_cache.h). For the handlers
// with carried entries: the operands they read (the first `inputs`), and
// for those whose bodies hand on what they store, the operand they store
// last (-1: none; MOVE copies bits of any kind and hands on nothing).
struct carry_family {
    uint8_t first, last;  // the handler range, the general form last
    uint8_t inputs;
    int8_t result;
};
constexpr carry_family carry_families[] = {
    {h_add, h_add_g, 2, 2},   {h_sub, h_sub_g, 2, 2}, {h_mul, h_mul_g, 2, 2},
    {h_div, h_div_g, 2, 2},   {h_eq, h_eq_g, 2, -1},  {h_gt, h_gt_g, 2, -1},
    {h_ge, h_ge_g, 2, -1},    {h_mov, h_mov_g, 1, -1}, {h_bif_value, h_bif_value_g, 1, 1},
    {h_bif_int, h_bif_int_g, 1, 1}, {h_bif_divide, h_bif_divide_g, 2, 3},
};
const carry_family* carry_family_of(uint8_t h) {
    for (const carry_family& f : carry_families)
        if (h >= f.first && h <= f.last) return &f;
    return nullptr;
}

// The entries of n for a record d that falls through to it: n's carried
// entries when n reads, as a frame cell, the frame cell that d stores
// into last (both fp-relative, and nothing runs between the two but the
// yield point, which the loop tests before it takes the entry); else n's
// own label twice. False when d hands nothing on: only forms other than
// the general one do, and only into a frame cell (a cell reached through
// a reference slot could be the slot itself).
bool entries_after(const dop* d, const dop* n, const void* (&e)[2]) {
    const carry_family* fd = carry_family_of(d->handler);
    if (fd == nullptr || fd->result < 0 || d->handler == fd->last) return false;
    const dop_operand& out = d->o[fd->result];
    if (form_of(out) != 'f') return false;
    e[0] = e[1] = n->label;
    const carry_family* fn = carry_family_of(n->handler);
    if (fn == nullptr || n->handler == fn->last || dop_carry_labels == nullptr) return true;
    unsigned mask = 0;
    for (int i = 0; i < fn->inputs; i++)
        if (form_of(n->o[i]) == 'f' && n->o[i].v == out.v) mask |= 1u << i;
    if (mask != 0 && dop_carry_labels[n->handler][mask][0] != nullptr) {
        e[0] = dop_carry_labels[n->handler][mask][0];
        e[1] = dop_carry_labels[n->handler][mask][1];
    }
    return true;
}

// A comparison followed by a conditional branch: the pair runs as one
// step of the main loop (counted as two instructions).
void link_successor(dop* d, dop* n) {
    d->next = n;
    uint8_t h = d->handler;
    bool compare = (h >= h_eq && h <= h_eq_g) || (h >= h_gt && h <= h_gt_g) || (h >= h_ge && h <= h_ge_g);
    if (compare && (n->handler == h_bset || n->handler == h_bclr))
        d->fuse = n->handler == h_bset ? 1 : 2;
    const void* e[2];
    if (entries_after(d, n, e)) {
        if (n->carry_in == nullptr) {
            n->carry_in = e[0];
            n->carry_in_double = e[1];
        }
        if (n->carry_in != e[0] || n->carry_in_double != e[1]) {
            d->handler = carry_family_of(h)->last;
            d->label = dop_main_labels[d->handler];
        }
    }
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
