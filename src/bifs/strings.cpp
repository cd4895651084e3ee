// String bifs: length, the six searches, case conversion, bit packing into
// strings, and the keyed integer table kept inside a string.
//
// The searches run over host bytes with memchr/memmem where the result is
// the same as the byte-by-byte scan, so long texts are searched at library
// speed. PACKB/UNPACKB strings and table strings are stored formats that
// programs keep in files: their layouts and the hash are fixed.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "bifs/args.h"
#include "bifs/bifs.h"
#include "vm/errors.h"
#include "vm/operands.h"
#include "vm/values/number.h"
#include "vm/values/string.h"

namespace {

// Byte membership for the character-set searches.
struct byte_set {
    uint64_t bits[4] = {};
    explicit byte_set(str_bytes set) {
        for (uint32_t i = 0; i < set.n; ++i) bits[set.p[i] >> 6] |= 1ull << (set.p[i] & 63);
    }
    bool has(uint8_t c) const { return (bits[c >> 6] >> (c & 63)) & 1; }
};

// One search operand triple and the result cell, read in stream order.
struct search_args {
    str_bytes a, b;
    int64_t start;
    vmaddr out;
};

inline search_args read_search_args() {
    search_args r;
    r.a = cell_bytes(string_operand());
    r.b = cell_bytes(string_operand());
    r.start = read_int_operand();
    r.out = number_operand();
    return r;
}

#if defined(__SSE2__)
// The first i >= d where b (m >= 2 bytes) occurs in a (n bytes), or -1.
// Sixteen start positions at a time are filtered on b's first, second and
// last byte; only the few that pass are compared in full. On texts over a
// small alphabet (where the library's memmem keeps verifying) this is
// several times faster, and it never reads outside a.
int64_t find_filtered(const uint8_t* a, int64_t n, const uint8_t* b, int64_t m, int64_t d) {
    const __m128i first = _mm_set1_epi8(char(b[0]));
    const __m128i second = _mm_set1_epi8(char(b[1]));
    const __m128i last = _mm_set1_epi8(char(b[m - 1]));
    int64_t i = d;
    for (; i + m + 15 <= n; i += 16) {
        __m128i f = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)), first);
        __m128i s = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i + 1)), second);
        __m128i l = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i + m - 1)), last);
        unsigned mask = unsigned(_mm_movemask_epi8(_mm_and_si128(_mm_and_si128(f, s), l)));
        while (mask != 0) {
            int64_t at = i + __builtin_ctz(mask);
            if (m <= 3 || std::memcmp(a + at + 2, b + 2, size_t(m - 3)) == 0) return at;
            mask &= mask - 1;
        }
    }
    for (; i + m <= n; ++i)
        if (a[i] == b[0] && std::memcmp(a + i + 1, b + 1, size_t(m - 1)) == 0) return i;
    return -1;
}
#endif

int32_t pos_forward(str_bytes a, str_bytes b, int64_t start) {
    int64_t n = a.n, m = b.n;
    int64_t d = start - 1 > 0 ? start - 1 : 0;
    if (m == 0) return int32_t(d < n ? d + 1 : n + 1);
    if (n < d + m) return 0;
    if (m == 1) {
        const void* f = std::memchr(a.p + d, b.p[0], size_t(n - d));
        return f ? int32_t(static_cast<const uint8_t*>(f) - a.p) + 1 : 0;
    }
#if defined(__SSE2__)
    int64_t at = find_filtered(a.p, n, b.p, m, d);
    return at >= 0 ? int32_t(at) + 1 : 0;
#else
    const void* f = memmem(a.p + d, size_t(n - d), b.p, size_t(m));
    return f ? int32_t(static_cast<const uint8_t*>(f) - a.p) + 1 : 0;
#endif
}

int32_t pos_reverse(str_bytes a, str_bytes b, int64_t start) {
    int64_t n = a.n, m = b.n;
    int64_t i = n - m < start - 1 ? n - m : start - 1;
    if (i < 0) return 0;
    if (m == 0) return int32_t(i + 1);
    // Candidates are the places of b's first byte at or before i.
    size_t span = size_t(i + 1);
    while (span > 0) {
        const void* f = memrchr(a.p, b.p[0], span);
        if (!f) return 0;
        size_t at = size_t(static_cast<const uint8_t*>(f) - a.p);
        if (std::memcmp(a.p + at + 1, b.p + 1, size_t(m - 1)) == 0) return int32_t(at + 1);
        span = at;
    }
    return 0;
}

// First (forward) or last (reverse) position whose byte is in the set
// (want = true) or not in it (want = false); 1-based, 0 when none.
int32_t scan_forward(str_bytes a, str_bytes set, int64_t i, bool want) {
    if (set.n == 1 && want) {
        const void* f = std::memchr(a.p + i, set.p[0], size_t(a.n - i));
        return f ? int32_t(static_cast<const uint8_t*>(f) - a.p) + 1 : 0;
    }
    byte_set s(set);
    for (int64_t k = i; k < a.n; ++k)
        if (s.has(a.p[k]) == want) return int32_t(k + 1);
    return 0;
}

int32_t scan_reverse(str_bytes a, str_bytes set, int64_t i, bool want) {
    if (set.n == 1 && want) {
        const void* f = memrchr(a.p, set.p[0], size_t(i + 1));
        return f ? int32_t(static_cast<const uint8_t*>(f) - a.p) + 1 : 0;
    }
    byte_set s(set);
    for (int64_t k = i; k >= 0; --k)
        if (s.has(a.p[k]) == want) return int32_t(k + 1);
    return 0;
}

inline int64_t forward_start(int64_t s) { return s - 1 > 0 ? s - 1 : 0; }
inline int64_t reverse_start(int64_t s, int64_t n) { return s - 1 < n - 1 ? s - 1 : n - 1; }

// Case conversion of s into the result cell; `from` .. `from + 25` are the
// letters changed by adding `delta`. The result may be s itself: the
// source block is looked up again after the result is made writable, so
// it is then either the untouched source or the result's own copy of it.
void convert_case(uint8_t from, int delta) {
    vmaddr src = string_operand();
    vmaddr out = string_operand();
    int32_t k = str_len(cell_block(src));
    vmaddr dst = string_prepare_keep(out, k);
    const uint8_t* p = vm_ptr(str_text(cell_block(src)));
    uint8_t* q = vm_ptr(str_text(dst));
    for (int32_t i = 0; i < k; ++i) {
        uint8_t c = p[i];
        q[i] = uint8_t(c - from) < 26 ? uint8_t(c + delta) : c;
    }
    vm_wr32(dst + 4, uint32_t(k));
}

// PACKB and UNPACKB take this count to mean a little-endian 32-bit word.
constexpr int32_t count_long = 0x4C4F4E47;  // "LONG"

}  // namespace

void bif_LEN() {
    vmaddr s = string_operand();
    set_integer(number_operand(), str_len(cell_block(s)));
}

void bif_POS() {
    search_args r = read_search_args();
    set_integer(r.out, pos_forward(r.a, r.b, r.start));
}

void pos_cells(vmaddr a, vmaddr b, int32_t start, vmaddr out) {
    set_integer(out, pos_forward(cell_bytes(a), cell_bytes(b), start));
}

void bif_POSR() {
    search_args r = read_search_args();
    set_integer(r.out, pos_reverse(r.a, r.b, r.start));
}

void bif_CPOS() {
    search_args r = read_search_args();
    int64_t i = forward_start(r.start);
    set_integer(r.out, i >= r.a.n || r.b.n == 0 ? 0 : scan_forward(r.a, r.b, i, true));
}

void bif_CPOSR() {
    search_args r = read_search_args();
    int64_t i = reverse_start(r.start, r.a.n);
    set_integer(r.out, i < 0 || r.b.n == 0 ? 0 : scan_reverse(r.a, r.b, i, true));
}

void bif_NCPOS() {
    search_args r = read_search_args();
    int64_t i = forward_start(r.start);
    int32_t v = i >= r.a.n ? 0 : r.b.n == 0 ? int32_t(i + 1) : scan_forward(r.a, r.b, i, false);
    set_integer(r.out, v);
}

void bif_NCPOSR() {
    search_args r = read_search_args();
    int64_t i = reverse_start(r.start, r.a.n);
    int32_t v = i < 0 ? 0 : r.b.n == 0 ? int32_t(i + 1) : scan_reverse(r.a, r.b, i, false);
    set_integer(r.out, v);
}

void bif_UCASE_string() { convert_case('a', 'A' - 'a'); }
void bif_LCASE_string() { convert_case('A', 'a' - 'A'); }

// Bits are numbered from the most significant bit of byte 0 (bit 1). A
// start beyond the end is pulled back to the end, so the string only ever
// grows by appending.
namespace {

[[gnu::noinline]] void pack_bits(vmaddr target, int64_t p, int64_t c, uint32_t v) {
    int64_t len = cell_bytes(target).n;
    if (c == count_long) {
        int64_t o = p - 1 < 0 ? 0 : p - 1 > len ? len : p - 1;
        int64_t n = o + 4 > len ? o + 4 : len;
        if (n > maxlen_undeclared) raise_error(err_string_too_long);
        vmaddr block = string_prepare_keep(target, int32_t(n));
        uint8_t* q = vm_ptr(str_text(block)) + o;
        for (int i = 0; i < 4; ++i) q[i] = uint8_t(v >> (8 * i));
        vm_wr32(block + 4, uint32_t(n));
        return;
    }

    if (c < 0) c = -c;
    int64_t b = p - 1 < 0 ? 0 : p - 1 > 8 * len ? 8 * len : p - 1;
    int64_t need = (b + c + 7) / 8 > len ? (b + c + 7) / 8 : len;
    if (need > maxlen_undeclared) raise_error(err_string_too_long);
    vmaddr block = string_prepare_keep(target, int32_t(need));
    uint8_t* q = vm_ptr(str_text(block));

    if (c % 8 == 0 && b % 8 == 0) {
        int64_t i = b / 8;
        // Counts beyond 32 bits start with zero bytes.
        if (c > 32) {
            int64_t zeros = (c - 32) / 8;
            std::memset(q + i, 0, size_t(zeros));
            i += zeros;
            c = 32;
        }
        for (; c > 0; c -= 8, ++i) q[i] = uint8_t(int32_t(v) >> (c - 8));
        if (i > len) len = i;
    } else {
        while (c > 0) {
            int64_t i = b / 8;
            // Whole zero bytes of the padding beyond 32 bits at once.
            if (c - 32 >= 8 && b % 8 == 0) {
                int64_t zeros = (c - 32) / 8;
                std::memset(q + i, 0, size_t(zeros));
                if (i + zeros > len) len = i + zeros;
                b += 8 * zeros;
                c -= 8 * zeros;
                continue;
            }
            if (i == len) q[len++] = 0;
            uint8_t mask = uint8_t(0x80u >> (b % 8));
            bool bit = c <= 32 && ((v >> (c - 1)) & 1);
            q[i] = bit ? uint8_t(q[i] | mask) : uint8_t(q[i] & ~mask);
            --c;
            ++b;
        }
    }
    vm_wr32(block + 4, uint32_t(len));
}

}  // namespace

void bif_PACKB() {
    vmaddr target = string_operand();
    int32_t p = read_int_operand();
    int32_t c = read_int_operand();
    uint32_t v = uint32_t(read_int_operand());
    packb_cells(target, p, c, v);
}

void packb_cells(vmaddr target, int32_t p, int32_t c, uint32_t v) {
    // CHR$: one whole byte inside an unshared string with room, which
    // then keeps its block and its length.
    if (str_put_byte_in_place(vm_base, target, p, c, v)) return;
    pack_bits(target, p, c, v);
}

namespace {

[[gnu::noinline]] void unpack_bits(str_bytes s, int64_t p, int64_t c, vmaddr out) {
    if (c == count_long) {
        int64_t o = p - 1 < 0 ? 0 : p - 1;
        int32_t r = 0;
        if (o + 4 <= int64_t(s.n)) {
            uint32_t w = 0;
            for (int i = 3; i >= 0; --i) w = (w << 8) | s.p[o + i];
            r = int32_t(w);
        }
        set_integer(out, r);
        return;
    }

    int64_t b = p - 1 > 0 ? p - 1 : 0;
    bool is_signed = c < 0;
    if (is_signed) c = -c;
    if (c == 0) return set_integer(out, 0);
    // The field is bits b .. b + c - 1, most significant first; bits past
    // the end of s read as 0. The result is the field's value in 32 bits
    // (signed: the first bit extended), so only its last 32 bits and, for a
    // field of up to 32 bits, its first bit can matter: the rest would only
    // be shifted out. (The byte-aligned reading with a signed first byte
    // gives the same value.)
    int64_t bits_in = 8 * int64_t(s.n);
    auto bit = [&](int64_t i) -> uint32_t { return i < bits_in ? (s.p[i / 8] >> (7 - i % 8)) & 1 : 0; };
    int64_t kept = c < 32 ? c : 32;
    uint32_t r = 0;
    for (int64_t i = b + c - kept; i < b + c; ++i) r = (r << 1) | bit(i);
    if (is_signed && c < 32 && bit(b)) r |= ~0u << c;
    set_integer(out, int32_t(r));
}

}  // namespace

// Bits beyond the end read as 0; only the last 32 bits read survive. A
// negative count reads a signed field.
void bif_UNPACKB() {
    vmaddr s_cell = string_operand();
    int32_t p = read_int_operand();
    int32_t c = read_int_operand();
    unpackb_cells(s_cell, p, c, number_operand());
}

void unpackb_cells(vmaddr s_cell, int32_t p, int32_t c, vmaddr out) {
    // ASC and other whole bytes inside the string.
    int32_t byte;
    if (str_get_byte(vm_base, s_cell, p, c, byte)) {
        set_integer(out, byte);
        return;
    }
    unpack_bits(cell_bytes(s_cell), p, c, out);
}

// ---- keyed integer table ---------------------------------------------------

namespace {

// A store into a string that is not a well-formed table. The table layout
// leaves this case open; a lookup in such a string simply finds nothing.
constexpr int32_t err_damaged_table = -4021;

constexpr int32_t fresh_buckets = 119;
constexpr uint32_t fresh_size = 4 * (1 + fresh_buckets);  // 480 bytes

int32_t table_hash(const uint8_t* key, uint32_t k) {
    // Byte j goes to accumulator j mod 3, each byte sign-extended.
    auto sx = [](uint8_t c) { return uint32_t(int32_t(int8_t(c))); };
    uint32_t x0 = 0, x1 = 0, x2 = 0, j = 0;
    for (; j + 3 <= k; j += 3) {
        x0 ^= sx(key[j]);
        x1 ^= sx(key[j + 1]);
        x2 ^= sx(key[j + 2]);
    }
    if (j < k) x0 ^= sx(key[j]);
    if (j + 1 < k) x1 ^= sx(key[j + 1]);
    return int32_t(x0 * 65536u + x1 * 256u + x2);
}

// The same hash of a key of up to 8 bytes held in a word (first byte
// lowest, the bytes past the key 0, which leave the accumulators as
// they are).
inline int32_t table_hash_word(uint64_t w) {
    auto sx = [w](int i) { return uint32_t(int32_t(int8_t(uint8_t(w >> (8 * i))))); };
    uint32_t x0 = sx(0) ^ sx(3) ^ sx(6);
    uint32_t x1 = sx(1) ^ sx(4) ^ sx(7);
    uint32_t x2 = sx(2) ^ sx(5);
    return int32_t(x0 * 65536u + x1 * 256u + x2);
}

// Byte offset of the bucket head for a hash.
inline uint32_t head_offset_of(int32_t hash, int32_t buckets) {
    // Truncating: the sign of the hash. The usual count divides by a constant.
    int32_t bucket = buckets == fresh_buckets ? hash % fresh_buckets : hash % buckets;
    if (bucket < 0) bucket = -bucket;
    return 4 * (1 + uint32_t(bucket));
}

// Byte offset of the bucket head for a key.
inline uint32_t head_offset(const uint8_t* key, uint32_t k, int32_t buckets) {
    return head_offset_of(table_hash(key, k), buckets);
}

// A string cell's bytes for the table bifs: string_bytes' answer, with
// its clamps taken only when the length is negative, large or runs past
// the top of the address space (out of line, so the searches keep their
// registers).
[[gnu::noinline]] str_bytes table_cell_bytes_slow(vmaddr block) { return string_bytes(block); }

inline str_bytes table_block_bytes(vmaddr block) {
    vmaddr text = str_text(block);
    uint32_t n = uint32_t(str_len(block));
    if (YB_UNLIKELY(n > (1u << 20) || n > 0xFFFFFFFFu - text)) return table_cell_bytes_slow(block);
    return {vm_ptr(text), n};
}

inline str_bytes table_cell_bytes(vmaddr cell) { return table_block_bytes(cell_block(cell)); }

// The mask of a key of k bytes held in a word, k up to 8.
constexpr uint64_t key_masks[9] = {0,
                                   0xFFull,
                                   0xFFFFull,
                                   0xFFFFFFull,
                                   0xFFFFFFFFull,
                                   0xFFFFFFFFFFull,
                                   0xFFFFFFFFFFFFull,
                                   0xFFFFFFFFFFFFFFull,
                                   ~0ull};

struct table_find {
    enum { found, absent, damaged } kind;
    uint32_t offset;  // found: the entry; absent: the word that must link to a new entry
};

// The chains of the tables searched last, remembered so that a walk need
// not wait for each link's load before it reads the next entry. The
// memory of a chain is only a guess at where the next load goes: the walk
// still reads every link, key length and key word that the plain walk
// reads and decides on them alone, so whatever wrote the table's bytes (a
// store, a substring assignment, a file read, a stray operand) the answer
// is the stored bytes' answer. A link that differs from the guess drops
// the rest of that chain's memory and the walk goes on from the link it
// read. (A memory checked against a generation that writes move could
// skip the walk, but B-code can write a table's text without any string
// operation: tests/table_memo_test.cpp has such a program.)
struct chain_memo {
    vmaddr text = 0;  // the table text the chains were read in
    int32_t buckets = 0;
    // Per bucket, memo_words words: the count of remembered entries, then
    // their indices in order. One block per bucket, found from the head
    // alone, keeps a pointer's load off the way to the first entry.
    std::vector<uint32_t> chains;
};
// A chain's first memo_words - 1 entries are remembered, the rest walked.
constexpr uint32_t memo_words = 64;
// Tables with more buckets than this are walked without a memory.
constexpr int32_t memo_max_buckets = 1024;

// The bucket heads of the keys searched last, by the key's cell, so that
// the loads of the head and of the chain's first entries need not wait
// for the key's text and its hash. A guess holds only while the cell's key
// has the same length and bytes (compared once they have loaded) in a
// table of the usual bucket count; the head is then the key's by the hash.
struct key_guess {
    vmaddr cell = 0;
    uint16_t head = 0;
    uint16_t k = 0xFFFF;
    uint64_t word = 0;
};
constexpr uint32_t key_guesses = 4096;

struct table_memo_state {
    chain_memo memo[2];  // the two tables searched last
    uint32_t last = 0;   // which of them was searched last
    key_guess guesses[key_guesses];  // by the key cell's address
} table_memo;

// A new table's memory: no chain remembered yet. Out of line, so that the
// searches, which take it in line, keep their registers.
[[gnu::noinline]] void memo_start(chain_memo& c, vmaddr text, int32_t buckets) {
    c.text = text;
    c.buckets = buckets;
    c.chains.resize(size_t(buckets) * memo_words);
    for (size_t b = 0; b < size_t(buckets); b++) c.chains[b * memo_words] = 0;
}

__attribute__((always_inline)) inline uint32_t* memo_chain(vmaddr text, int32_t buckets, uint32_t head) {
    if (buckets > memo_max_buckets) return nullptr;
    table_memo_state& s = table_memo;
    uint32_t i = s.last;
    if (s.memo[i].text != text) {
        i ^= 1;  // the other one, or else the one searched longer ago
        s.last = i;
    }
    chain_memo& c = s.memo[i];
    if (YB_UNLIKELY(c.text != text || c.buckets != buckets)) memo_start(c, text, buckets);
    return c.chains.data() + size_t(head / 4 - 1) * memo_words;
}

// A store moved the table's text from `from` to `to` with the same bytes
// (a copy into a larger or an unshared block): its chains' memory follows
// it. Left at the old place, every chain would be walked again without a
// memory after each move of a growing table. (The memory stays a guess:
// the searches check it.)
void memo_moved(vmaddr from, vmaddr to) {
    for (chain_memo& c : table_memo.memo)
        if (c.text == to) c.text = 0;  // an old table's, at the same place
    for (chain_memo& c : table_memo.memo)
        if (c.text == from) c.text = to;
}

inline key_guess& key_guess_for(vmaddr cell) { return table_memo.guesses[(cell >> 3) % key_guesses]; }

// A key of more than 8 bytes: the plain walk, out of line, so that its
// hash (vectorised by the compiler) does not spill the short keys' registers.
[[gnu::noinline]] table_find table_search_long(const uint8_t* t, uint32_t len, const uint8_t* key, uint32_t k, int32_t buckets) {
    table_find r{table_find::damaged, 0};
    uint64_t previous = uint64_t(buckets);  // entries follow the bucket heads
    uint64_t link = head_offset(key, k, buckets);
    for (;;) {
        uint64_t e = host_rd32(t + link);
        if (e == 0) return {table_find::absent, uint32_t(link)};
        if (e <= previous || 4 * e + 12 > len) return r;
        uint64_t at = 4 * e;
        uint32_t kl = host_rd32(t + at + 8);
        if (kl > len - at - 12) return r;
        if (kl == k && std::memcmp(t + at + 12, key, k) == 0) return {table_find::found, uint32_t(at)};
        previous = e;
        link = at;
    }
}

// Where a walk along a chain's memory stopped.
struct memo_step {
    enum { found, damaged, on } how;
    uint64_t at;        // found: the entry; on: the word that links on
    const uint32_t* p;  // on: the first remembered entry not confirmed
};

// The walk along the remembered entries [p, end) of a chain from the word
// at `link`, for a key of up to 4 bytes (Short: its length and bytes in
// one word, the entry's bytes 8..15) or of 5 to 8 (its length and a
// second word). One loop for each, so that no entry tests the key's
// length.
template <bool Short>
__attribute__((always_inline)) inline memo_step memo_walk(const uint8_t* t, uint64_t link, const uint32_t* p,
                                                          const uint32_t* const end, uint64_t room,
                                                          uint64_t short_word, uint64_t short_mask,
                                                          uint64_t key_word, uint64_t mask) {
    for (; p != end; ++p) {
        uint64_t g = *p;
        if (YB_UNLIKELY(host_rd32(t + link) != g)) break;
        // The same value, but the compiler must not know it: the next
        // address comes from the guess, not the load.
        __asm__("" : "+r"(g));
        uint64_t at = 4 * g;
        uint64_t w = host_rd64(t + at + 8);
        if (uint32_t(w) > room - at) return {memo_step::damaged, 0, p};
        bool same = Short ? ((w ^ short_word) & short_mask) == 0
                          : (((w ^ short_word) & 0xFFFFFFFFu) | ((host_rd64(t + at + 12) ^ key_word) & mask)) == 0;
        if (same) return {memo_step::found, at, p};
        link = at;
    }
    return {memo_step::on, link, p};
}

// Walks the key's chain. Every index is checked against the string before
// it is followed, and chain indices must rise (entries are only ever
// appended, so a chain built by hash_store always runs forward): a damaged
// or foreign string can neither be read outside nor loop forever.
//
// Chains are long (119 buckets that never grow), so a key of up to 8
// bytes is held in a masked word and compared with the entry's first 8
// text bytes at once, without a branch on the length (equal lengths are
// common and would be mispredicted at every other step). Bytes read past
// a short key or an entry lie in the VM region, whose top has a guard, and
// are masked off. Such keys walk with the chain's memory (chain_memo).
__attribute__((always_inline)) inline table_find table_search(const uint8_t* t, uint32_t len, const uint8_t* key, uint32_t k, vmaddr key_cell) {
    table_find r{table_find::damaged, 0};
    if (len < 4 || len % 4 != 0) return r;
    int32_t buckets = int32_t(host_rd32(t));
    if (buckets <= 0 || uint64_t(buckets) + 1 > len / 4) return r;
    uint64_t previous = uint64_t(buckets);  // entries follow the bucket heads
    if (k <= 8) {
        uint64_t mask = key_masks[k];
        uint64_t key_word = host_rd64(key) & mask;
        uint32_t head;
        key_guess& g = key_guess_for(key_cell);
        if (YB_LIKELY(buckets == fresh_buckets && g.cell == key_cell && g.k == k && g.word == key_word)) {
            head = g.head;
        } else {
            head = head_offset_of(table_hash_word(key_word), buckets);
            if (buckets == fresh_buckets) g = {key_cell, uint16_t(head), uint16_t(k), key_word};
        }
        uint64_t link = head;  // the word that links on
        // Entry e fits when 4e + 12 <= len.
        const uint64_t last = (std::max(len, 12u) - 12) / 4;
        uint32_t* chain = memo_chain(vm_addr(t), buckets, head);
        uint32_t i = 0;
        if (chain != nullptr && chain[0] != 0) {
            // The remembered entries rise (each was checked against the one
            // before when it was read), so a link that equals the guess
            // passes that check, and when the last of them fits the text
            // every one of them does.
            const uint32_t* guess = chain + 1;
            const uint32_t known = chain[0];
            if (guess[known - 1] <= last) {
                // A key of up to 4 bytes is compared with its length in
                // one word (the entry's bytes 8..15); a longer one with
                // its length and a second word.
                const uint64_t short_word = uint64_t(k) | key_word << 32;
                const uint64_t short_mask = 0xFFFFFFFFu | mask << 32;
                const uint64_t room = len - 12;  // an entry at `at` fits a key of room - at bytes
                memo_step m = k <= 4 ? memo_walk<true>(t, link, guess, guess + known, room, short_word, short_mask, key_word, mask)
                                     : memo_walk<false>(t, link, guess, guess + known, room, short_word, short_mask, key_word, mask);
                if (m.how == memo_step::found) return {table_find::found, uint32_t(m.at)};
                if (m.how == memo_step::damaged) return r;
                link = m.at;
                const uint32_t* p = m.p;
                i = uint32_t(p - guess);
                if (i != 0) previous = guess[i - 1];
            }
            chain[0] = i;  // what follows is read from the text
        }
        for (;;) {
            uint64_t e = host_rd32(t + link);
            if (e == 0) return {table_find::absent, uint32_t(link)};
            if (e <= previous || e > last) return r;
            uint64_t at = 4 * e;
            uint32_t kl = host_rd32(t + at + 8);
            if (kl > len - at - 12) return r;
            if (chain != nullptr && chain[0] < memo_words - 1) chain[++chain[0]] = uint32_t(e);
            uint64_t diff = (host_rd64(t + at + 12) ^ key_word) & mask;
            if (((kl ^ k) | diff) == 0) return {table_find::found, uint32_t(at)};
            previous = e;
            link = at;
        }
    }
    return table_search_long(t, len, key, k, buckets);
}

}  // namespace

void table_memo_reset() {
    // Member by member: the key guesses make the state too large for a
    // temporary on the stack.
    table_memo_state& s = table_memo;
    for (chain_memo& c : s.memo) c = chain_memo{};
    s.last = 0;
    std::fill(std::begin(s.guesses), std::end(s.guesses), key_guess{});
}

void bif_hash_store() {
    vmaddr table = string_operand();
    vmaddr key_cell = string_operand();
    hash_store_cells(table, key_cell, read_int_operand());
}

void hash_store_cells(vmaddr table, vmaddr key_cell, int32_t value) {
    vmaddr key_block = cell_block(key_cell);
    string_hold hold(key_block);
    str_bytes key = table_block_bytes(key_block);
    str_bytes t = table_cell_bytes(table);

    bool fresh = t.n == 0;
    table_find f;
    if (fresh) {
        f = {table_find::absent, head_offset(key.p, key.n, fresh_buckets)};
    } else {
        f = table_search(t.p, t.n, key.p, key.n, key_cell);
        if (f.kind == table_find::damaged) raise_error(err_damaged_table);
    }

    if (f.kind == table_find::found) {
        vmaddr block = string_prepare_keep(table, int32_t(t.n));
        host_wr32(vm_ptr(str_text(block)) + f.offset + 4, uint32_t(value));
        if (str_text(block) != vm_addr(t.p)) memo_moved(vm_addr(t.p), str_text(block));
        return;
    }

    uint64_t base = fresh ? fresh_size : t.n;
    uint64_t padded = (uint64_t(key.n) + 3) & ~3ull;
    uint64_t n = base + 12 + padded;
    if (n > uint64_t(maxlen_undeclared)) raise_error(err_string_too_long);
    vmaddr block = string_prepare_keep(table, int32_t(n));
    uint8_t* q = vm_ptr(str_text(block));
    if (fresh) {
        std::memset(q, 0, fresh_size);
        host_wr32(q, fresh_buckets);
    }
    uint8_t* e = q + base;
    host_wr32(e, 0);
    host_wr32(e + 4, uint32_t(value));
    host_wr32(e + 8, key.n);
    if (key.n <= 8) {
        // The key and its padding as one masked word (read before it is
        // written: a damaged key may run over the table).
        uint64_t w = host_rd64(key.p) & (key.n == 8 ? ~0ull : (1ull << (8 * key.n)) - 1);
        if (padded == 8) std::memcpy(e + 12, &w, 8);
        else if (padded == 4) std::memcpy(e + 12, &w, 4);
    } else {
        std::memmove(e + 12, key.p, key.n);  // a damaged key may run over the table
        std::memset(e + 12 + key.n, 0, size_t(padded - key.n));
    }
    host_wr32(q + f.offset, uint32_t(base / 4));
    vm_wr32(block + 4, uint32_t(n));
    if (!fresh && str_text(block) != vm_addr(t.p)) memo_moved(vm_addr(t.p), str_text(block));
}

void bif_hash_lookup() {
    vmaddr table = string_operand();
    vmaddr key_cell = string_operand();
    hash_lookup_cells(table, key_cell, number_operand());
}

void hash_lookup_cells(vmaddr table, vmaddr key_cell, vmaddr out) {
    str_bytes t = table_cell_bytes(table);
    str_bytes key = table_cell_bytes(key_cell);
    int32_t v = -1;
    if (t.n != 0) {
        table_find f = table_search(t.p, t.n, key.p, key.n, key_cell);
        if (f.kind == table_find::found) v = int32_t(host_rd32(t.p + f.offset + 4));
    }
    set_integer(out, v);
}
