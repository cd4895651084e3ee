#include "vm/memory.h"

#include <sys/mman.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "vm/errors.h"

uint8_t* vm_base = nullptr;

// The block allocator keeps all of its bookkeeping in host memory, none in
// the region. A damaged program can write anywhere in the region (a stray
// operand, a stale reference into a freed block), so an allocator whose
// free lists or page headers lived there (mimalloc's arenas do) could be
// steered into host memory and crash the run-time. Here the worst such a
// write can do is damage the program's own data, and a free of anything
// that is not a live block is ignored.
//
// The arena (the region above the static area) is handed out in 4 KiB
// pages, best fit, freed runs merged with their neighbours. Blocks up to
// 64 KiB (with their 8-byte header) come in 44 size classes, each class
// carving spans of pages into equal slots; larger blocks take their own run
// of pages. vm_memory_reset gives all pages back to the system.

namespace {

constexpr uint64_t region_size = 1ull << 32;
// Readable zero pages past the top, so a multi-byte read at 0xFFFFFFFF stays mapped.
constexpr uint64_t guard_size = 1u << 20;
constexpr uint64_t base_align = 64ull << 20;

constexpr uint32_t page_shift = 12;
constexpr uint32_t page_size = 1u << page_shift;
constexpr vmaddr arena_start = vm_static_area_end;
// The top 64 KiB stay unused: no block ends at the very top of the region.
constexpr vmaddr arena_end = 0xFFFF0000u;
constexpr uint32_t arena_pages = (arena_end - arena_start) >> page_shift;
constexpr uint32_t no_run = 0xFFFFFFFFu;
// A freed run at least this long (16 MiB) goes back to the system at once;
// shorter ones keep their pages, which a program that allocates and frees
// in a loop would otherwise fault in again and again.
constexpr uint32_t release_pages = 4096;

inline uint32_t page_of(vmaddr a) { return (a - arena_start) >> page_shift; }
inline vmaddr page_addr(uint32_t page) { return arena_start + (page << page_shift); }
inline uint8_t* host(vmaddr a) { return vm_base + a; }

// Totals (header included) 16, 32 ... 128, then four steps per doubling up
// to 65536: the size classes.
constexpr int class_count = 44;

// A span: pages cut into the slots of one size class.
struct span {
    vmaddr start;
    uint32_t pages;
    uint32_t size;      // slot size
    uint32_t slots;
    uint32_t used;      // live blocks
    uint32_t fresh;     // slots from here on were never handed out
    int32_t avail_pos;  // place in its class's list of spans with room, -1 when full
    int cls;
    std::vector<uint32_t> free_slots;
    std::vector<uint64_t> live;
};

// The allocator's state. vm_memory_reset puts back everything but the
// settings (the byte ceiling, scrubbing) and the call counter, which last
// for the process; the region and the page-owner map stay mapped.
struct heap_state {
    std::map<uint32_t, uint32_t> free_runs;               // first page -> pages
    std::set<std::pair<uint32_t, uint32_t>> runs_by_size;  // (pages, first page)
    uint32_t top_page = 0;    // pages from here up are free
    uint32_t high_water = 0;  // pages from here up are untouched since the last reset
    std::vector<span> spans;
    std::vector<uint32_t> spare_span_ids;
    std::vector<uint32_t> avail[class_count];  // spans with room, by class
    int64_t live_blocks = 0;
    uint64_t live_bytes = 0;  // what the live blocks really hold, headers included
    int64_t fail_countdown = 0;
    // Kept across resets.
    int64_t alloc_calls = 0;
    uint64_t bytes_limit = 0;
    bool scrub = false;
};
heap_state heap;

// ---- runs of pages ----------------------------------------------------------


void forget_run(std::map<uint32_t, uint32_t>::iterator it) {
    heap.runs_by_size.erase({it->second, it->first});
    heap.free_runs.erase(it);
}

void remember_run(uint32_t first, uint32_t pages) {
    heap.free_runs.emplace(first, pages);
    heap.runs_by_size.emplace(pages, first);
}

uint32_t run_alloc(uint32_t pages) {
    auto fit = heap.runs_by_size.lower_bound({pages, 0});
    if (fit != heap.runs_by_size.end()) {
        uint32_t first = fit->second, have = fit->first;
        forget_run(heap.free_runs.find(first));
        if (have > pages) remember_run(first + pages, have - pages);
        return first;
    }
    if (pages > arena_pages - heap.top_page) return no_run;
    uint32_t first = heap.top_page;
    heap.top_page += pages;
    if (heap.top_page > heap.high_water) heap.high_water = heap.top_page;
    return first;
}

void run_free(uint32_t first, uint32_t pages) {
    auto next = heap.free_runs.find(first + pages);
    if (next != heap.free_runs.end()) {
        pages += next->second;
        forget_run(next);
    }
    auto prev = heap.free_runs.lower_bound(first);
    if (prev != heap.free_runs.begin()) {
        --prev;
        if (prev->first + prev->second == first) {
            first = prev->first;
            pages += prev->second;
            forget_run(prev);
        }
    }
    if (pages >= release_pages) madvise(host(page_addr(first)), size_t(pages) << page_shift, MADV_DONTNEED);
    if (first + pages == heap.top_page) {
        heap.top_page = first;
        return;
    }
    remember_run(first, pages);
}

// ---- who owns each page -------------------------------------------------------

// 0: no block starts in it. A span's pages hold its index + 1; the first page
// of a large block holds large_tag | its page count.
constexpr uint32_t large_tag = 0x80000000u;
// Mapped, not allocated: untouched entries cost neither time nor memory.
uint32_t* page_owner = nullptr;

// ---- size classes -------------------------------------------------------------

// The largest class (class_count above).
constexpr uint32_t small_max = 65536;

inline int class_of(uint32_t total) {
    if (total <= 128) return int((total + 15) >> 4) - 1 + (total == 0);
    uint32_t e = 31 - uint32_t(__builtin_clz(total - 1));
    uint32_t q = ((total - 1) >> (e - 2)) & 3;
    return int(8 + (e - 7) * 4 + q);
}

inline uint32_t class_size(int c) {
    if (c < 8) return uint32_t(c + 1) << 4;
    uint32_t e = uint32_t(c - 8) / 4 + 7, q = uint32_t(c - 8) % 4;
    return (5 + q) << (e - 2);
}



uint32_t span_new(int cls) {
    uint32_t size = class_size(cls);
    uint32_t pages = (8 * size + page_size - 1) >> page_shift;
    if (pages < 16) pages = 16;
    uint32_t first = run_alloc(pages);
    if (first == no_run) return no_run;
    uint32_t id;
    if (!heap.spare_span_ids.empty()) {
        id = heap.spare_span_ids.back();
        heap.spare_span_ids.pop_back();
    } else {
        id = uint32_t(heap.spans.size());
        heap.spans.emplace_back();
    }
    span& s = heap.spans[id];
    s.start = page_addr(first);
    s.pages = pages;
    s.size = size;
    s.slots = (pages << page_shift) / size;
    s.used = 0;
    s.fresh = 0;
    s.cls = cls;
    s.free_slots.clear();
    s.live.assign((s.slots + 63) / 64, 0);
    s.avail_pos = int32_t(heap.avail[cls].size());
    heap.avail[cls].push_back(id);
    for (uint32_t i = 0; i < pages; ++i) page_owner[first + i] = id + 1;
    return id;
}

void avail_remove(span& s) {
    std::vector<uint32_t>& list = heap.avail[s.cls];
    uint32_t moved = list.back();
    list[size_t(s.avail_pos)] = moved;
    heap.spans[moved].avail_pos = s.avail_pos;
    list.pop_back();
    s.avail_pos = -1;
}

// A slot's start, or 0 when the arena is full.
vmaddr small_alloc(int cls) {
    std::vector<uint32_t>& list = heap.avail[cls];
    uint32_t id = list.empty() ? span_new(cls) : list.back();
    if (id == no_run) return 0;
    span& s = heap.spans[id];
    uint32_t i;
    if (!s.free_slots.empty()) {
        i = s.free_slots.back();
        s.free_slots.pop_back();
    } else {
        i = s.fresh++;
    }
    s.live[i >> 6] |= 1ull << (i & 63);
    if (++s.used == s.slots) avail_remove(s);
    return s.start + i * s.size;
}

void small_free(uint32_t id, uint32_t i) {
    span& s = heap.spans[id];
    s.live[i >> 6] &= ~(1ull << (i & 63));
    s.free_slots.push_back(i);
    --s.used;
    if (s.avail_pos < 0) {
        s.avail_pos = int32_t(heap.avail[s.cls].size());
        heap.avail[s.cls].push_back(id);
    }
    // An empty span goes back to the pages unless it is its class's last.
    if (s.used == 0 && heap.avail[s.cls].size() > 1) {
        avail_remove(s);
        uint32_t first = page_of(s.start);
        for (uint32_t k = 0; k < s.pages; ++k) page_owner[first + k] = 0;
        run_free(first, s.pages);
        s.free_slots = {};
        s.live = {};
        heap.spare_span_ids.push_back(id);
    }
}

// ---- blocks -------------------------------------------------------------------


bool over_limit(uint64_t more) { return heap.bytes_limit != 0 && heap.live_bytes + more > heap.bytes_limit; }

// The handle word of the hidden header; only tools and tests read it, the
// allocator trusts nothing in the region.
constexpr uint32_t handle_tag = 0x5A17B10Cu;
inline uint32_t handle_for(vmaddr p) { return p ^ handle_tag; }

bool injected_failure() {
    ++heap.alloc_calls;
    if (heap.fail_countdown > 0 && --heap.fail_countdown == 0) return true;
    return false;
}

// What the allocator knows of the block whose user address is p.
struct block_info {
    bool live = false;
    bool large = false;
    uint32_t id = 0;     // span index, or the large block's first page
    uint32_t slot = 0;
    uint32_t total = 0;  // bytes held, header included
};

block_info find_block(vmaddr p) {
    block_info b;
    if (p < arena_start + 8 || p >= arena_end) return b;
    vmaddr start = p - 8;
    uint32_t page = page_of(start);
    uint32_t owner = page_owner[page];
    if (owner == 0) return b;
    if (owner & large_tag) {
        if (start != page_addr(page)) return b;
        b.live = b.large = true;
        b.id = page;
        b.total = (owner & ~large_tag) << page_shift;
        return b;
    }
    const span& s = heap.spans[owner - 1];
    uint32_t off = start - s.start;
    if (off % s.size != 0) return b;
    uint32_t i = off / s.size;
    if (i >= s.fresh || !((s.live[i >> 6] >> (i & 63)) & 1)) return b;
    b.live = true;
    b.id = owner - 1;
    b.slot = i;
    b.total = s.size;
    return b;
}

// A block of n usable bytes with its header, or 0 when the arena is full.
vmaddr raw_alloc(uint32_t n, uint32_t& total) {
    uint64_t t = uint64_t(n) + 8;
    vmaddr start;
    if (t <= small_max) {
        int c = class_of(uint32_t(t));
        total = class_size(c);
        start = small_alloc(c);
    } else {
        uint64_t pages = (t + page_size - 1) >> page_shift;
        if (pages > arena_pages) return 0;
        uint32_t first = run_alloc(uint32_t(pages));
        if (first == no_run) return 0;
        page_owner[first] = large_tag | uint32_t(pages);
        total = uint32_t(pages) << page_shift;
        start = page_addr(first);
    }
    if (start == 0) return 0;
    vmaddr p = start + 8;
    vm_wr32(start, n);
    vm_wr32(start + 4, handle_for(p));
    ++heap.live_blocks;
    heap.live_bytes += total;
    return p;
}

void raw_free(vmaddr p, const block_info& b) {
    vm_wr32(p - 4, 0);
    heap.live_bytes -= b.total;
    --heap.live_blocks;
    if (b.large) {
        uint32_t pages = page_owner[b.id] & ~large_tag;
        page_owner[b.id] = 0;
        run_free(b.id, pages);
    } else {
        small_free(b.id, b.slot);
    }
}

}  // namespace

void vm_memory_init() {
    if (vm_base) return;
    const uint64_t total = region_size + guard_size + base_align;
    void* m = mmap(nullptr, total, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (m == MAP_FAILED) {
        std::fputs("yb: cannot reserve the 4 GiB VM address space\n", stderr);
        std::exit(1);
    }
    uintptr_t a = (reinterpret_cast<uintptr_t>(m) + base_align - 1) & ~(base_align - 1);
    vm_base = reinterpret_cast<uint8_t*>(a);
    void* o = mmap(nullptr, size_t(arena_pages) * 4, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (o == MAP_FAILED) {
        std::fputs("yb: cannot set up the VM allocator\n", stderr);
        std::exit(1);
    }
    page_owner = static_cast<uint32_t*>(o);
}

void vm_memory_reset() {
    vm_memory_init();
    // Every page back to the system: the next run finds zeros wherever it
    // looks, whatever this one left. That is the whole region above the
    // statics, not only the pages handed out: a stray operand (a shared
    // frame's cell with no shared frame is just below 2^32) writes where
    // no block ever was, and the next run in this process would read it.
    // Pages never touched cost the system nothing to give back.
    madvise(host(arena_start), size_t(region_size - arena_start), MADV_DONTNEED);
    if (heap.high_water > 0) std::fill(page_owner, page_owner + heap.high_water, 0);
    // The statics are set up anew by whoever runs next (the empty string by
    // strings_init).
    if (heap.scrub) madvise(vm_base, vm_static_area_end, MADV_DONTNEED);
    heap_state fresh;
    fresh.alloc_calls = heap.alloc_calls;
    fresh.bytes_limit = heap.bytes_limit;
    fresh.scrub = heap.scrub;
    heap = std::move(fresh);
}

void vm_read_bytes(void* dst, vmaddr src, uint32_t n) {
    auto* d = static_cast<uint8_t*>(dst);
    while (n) {
        uint64_t room = region_size - src;
        uint32_t k = room < n ? static_cast<uint32_t>(room) : n;
        std::memcpy(d, vm_base + src, k);
        d += k; src += k; n -= k;
    }
}

void vm_write_bytes(vmaddr dst, const void* src, uint32_t n) {
    auto* s = static_cast<const uint8_t*>(src);
    while (n) {
        uint64_t room = region_size - dst;
        uint32_t k = room < n ? static_cast<uint32_t>(room) : n;
        std::memcpy(vm_base + dst, s, k);
        s += k; dst += k; n -= k;
    }
}

void vm_move_bytes(vmaddr dst, vmaddr src, uint32_t n) {
    // The common case never wraps; the wrapping one goes byte by byte.
    if (uint64_t(dst) + n <= region_size && uint64_t(src) + n <= region_size) {
        std::memmove(vm_base + dst, vm_base + src, n);
    } else if (dst < src) {
        for (uint32_t i = 0; i < n; i++) vm_base[vmaddr(dst + i)] = vm_base[vmaddr(src + i)];
    } else {
        for (uint32_t i = n; i-- > 0;) vm_base[vmaddr(dst + i)] = vm_base[vmaddr(src + i)];
    }
}

vmaddr block_alloc(uint32_t n) {
    if (injected_failure()) raise_error(err_out_of_memory);
    if (over_limit(uint64_t(n) + 8)) raise_error(err_out_of_memory);
    uint32_t total;
    vmaddr p = raw_alloc(n, total);
    if (p == 0) raise_error(err_out_of_memory);
    if (heap.scrub) std::memset(host(p), 0, n);
    return p;
}

void block_free(vmaddr p) {
    if (p == 0) return;
    block_info b = find_block(p);
    if (!b.live) return;
    raw_free(p, b);
}

vmaddr block_resize(vmaddr p, uint32_t n) {
    if (n == 0) return 0;
    if (p == 0) return block_alloc(n);
    block_info b = find_block(p);
    if (!b.live) raise_error(err_out_of_memory);
    if (injected_failure()) raise_error(err_out_of_memory);
    // Still fits (growing inside the slot, or any shrink): in place.
    if (uint64_t(n) + 8 <= b.total) {
        vm_wr32(p - 8, n);
        return p;
    }
    if (over_limit(uint64_t(n) + 8)) raise_error(err_out_of_memory);
    uint32_t total;
    vmaddr q = raw_alloc(n, total);
    if (q == 0) raise_error(err_out_of_memory);
    uint32_t keep = b.total - 8;
    std::memmove(host(q), host(p), keep);
    if (heap.scrub) std::memset(host(q) + keep, 0, n - keep);
    raw_free(p, b);
    return q;
}

vmaddr block_alloc_zeroed(uint32_t count, uint32_t size) {
    uint64_t n = uint64_t(count) * size;
    if (n > 0xFFFFFFF0u) raise_error(err_out_of_memory);
    vmaddr p = block_alloc(static_cast<uint32_t>(n));
    std::memset(vm_ptr(p), 0, n);
    return p;
}

vmaddr block_dup(const void* bytes, uint32_t n) {
    vmaddr p = block_alloc(n);
    vm_write_bytes(p, bytes, n);
    return p;
}

uint32_t block_size(vmaddr p) { return vm_rd32(p - 8); }

vmaddr block_grow(vmaddr holder, uint32_t old_size, uint32_t new_size) {
    vmaddr p = vm_rd32(holder);
    if (old_size >= new_size) return p;
    p = block_resize(p, new_size);
    vm_wr32(holder, p);
    return p;
}

int64_t block_live_count() { return heap.live_blocks; }
void block_fail_at(int64_t k) { heap.fail_countdown = k; }
int64_t block_alloc_calls() { return heap.alloc_calls; }
void block_limit_bytes(uint64_t limit) { heap.bytes_limit = limit; }
void vm_memory_scrub(bool on) { heap.scrub = on; }
uint64_t block_live_bytes() { return heap.live_bytes; }

uint64_t block_room() {
    const uint64_t total = heap.bytes_limit != 0 ? std::min(heap.bytes_limit, region_size) : region_size;
    return total > heap.live_bytes ? total - heap.live_bytes : 0;
}
