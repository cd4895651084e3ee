#include "vm/memory.h"

#include <mimalloc.h>
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>

#include "vm/errors.h"

uint8_t* vm_base = nullptr;

namespace {

constexpr uint64_t region_size = 1ull << 32;
// Readable zero pages past the top, so a multi-byte read at 0xFFFFFFFF stays mapped.
constexpr uint64_t guard_size = 1u << 20;
// mimalloc arenas want segment-aligned memory; 64 MiB covers every segment size.
constexpr uint64_t arena_align = 64ull << 20;

mi_arena_id_t arena_id;
mi_heap_t* heap = nullptr;
int64_t live_blocks = 0;
int64_t alloc_calls = 0;
int64_t fail_countdown = 0;
uint64_t live_bytes = 0;
uint64_t bytes_limit = 0;
bool scrub = false;

bool zero_block(const mi_heap_t*, const mi_heap_area_t*, void* block, size_t size, void*) {
    if (block) std::memset(block, 0, size);
    return true;
}

// live_bytes counts what the allocator really holds for the live blocks.
bool over_limit(uint64_t more) { return bytes_limit != 0 && live_bytes + more > bytes_limit; }

// The handle word lets block_free recognise its own blocks, so a stray or
// repeated free from a damaged program does nothing instead of corrupting
// the allocator.
constexpr uint32_t handle_tag = 0x5A17B10Cu;
inline uint32_t handle_for(vmaddr p) { return p ^ handle_tag; }

bool injected_failure() {
    ++alloc_calls;
    if (fail_countdown > 0 && --fail_countdown == 0) return true;
    return false;
}

bool owned_block(vmaddr p) {
    return p >= vm_static_area_end + 8 && vm_rd32(p - 4) == handle_for(p);
}

}  // namespace

void vm_memory_init() {
    if (vm_base) return;
    const uint64_t total = region_size + guard_size + arena_align;
    void* m = mmap(nullptr, total, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (m == MAP_FAILED) {
        std::fputs("yb: cannot reserve the 4 GiB VM address space\n", stderr);
        std::exit(1);
    }
    uintptr_t a = (reinterpret_cast<uintptr_t>(m) + arena_align - 1) & ~(arena_align - 1);
    vm_base = reinterpret_cast<uint8_t*>(a);
    uint8_t* arena_start = vm_base + vm_static_area_end;
    size_t arena_size = region_size - vm_static_area_end - arena_align;
    if (!mi_manage_os_memory_ex(arena_start, arena_size, true, false, true, -1, true, &arena_id)) {
        std::fputs("yb: cannot set up the VM allocator\n", stderr);
        std::exit(1);
    }
    heap = mi_heap_new_in_arena(arena_id);
}

void vm_memory_reset() {
    vm_memory_init();
    if (scrub) {
        mi_heap_visit_blocks(heap, true, zero_block, nullptr);
        // Untouched pages read as zeros again; the statics are set up anew
        // by whoever runs next (the empty string by strings_init).
        madvise(vm_base, vm_static_area_end, MADV_DONTNEED);
    }
    mi_heap_destroy(heap);
    heap = mi_heap_new_in_arena(arena_id);
    live_blocks = 0;
    live_bytes = 0;
    fail_countdown = 0;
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
    if (over_limit(n)) raise_error(err_out_of_memory);
    void* h = mi_heap_malloc_aligned(heap, size_t(n) + 8, 8);
    if (!h) raise_error(err_out_of_memory);
    vmaddr p = vm_addr(h) + 8;
    vm_wr32(p - 8, n);
    vm_wr32(p - 4, handle_for(p));
    if (scrub) std::memset(static_cast<uint8_t*>(h) + 8, 0, n);
    ++live_blocks;
    live_bytes += mi_usable_size(h);
    return p;
}

void block_free(vmaddr p) {
    if (p == 0) return;
    if (!owned_block(p)) return;
    vm_wr32(p - 4, 0);
    // The allocator's size, not the header's: a program may have damaged that.
    live_bytes -= mi_usable_size(vm_ptr(p - 8));
    if (scrub) std::memset(vm_ptr(p - 8), 0, mi_usable_size(vm_ptr(p - 8)));
    mi_free(vm_ptr(p - 8));
    --live_blocks;
}

vmaddr block_resize(vmaddr p, uint32_t n) {
    if (n == 0) return 0;
    if (p == 0) return block_alloc(n);
    if (!owned_block(p)) raise_error(err_out_of_memory);
    if (injected_failure()) raise_error(err_out_of_memory);
    uint32_t old = vm_rd32(p - 8);
    size_t old_real = mi_usable_size(vm_ptr(p - 8));
    if (n + 8 > old_real && over_limit(n + 8 - old_real)) raise_error(err_out_of_memory);
    void* h;
    if (scrub) {
        // By hand, so that the old place is zeroed whether or not it moves.
        h = mi_heap_malloc_aligned(heap, size_t(n) + 8, 8);
        if (!h) raise_error(err_out_of_memory);
        std::memcpy(static_cast<uint8_t*>(h) + 8, vm_ptr(p), n < old ? n : old);
        std::memset(vm_ptr(p - 8), 0, mi_usable_size(vm_ptr(p - 8)));
        mi_free(vm_ptr(p - 8));
    } else {
        h = mi_heap_realloc_aligned(heap, vm_ptr(p - 8), size_t(n) + 8, 8);
    }
    if (!h) raise_error(err_out_of_memory);
    live_bytes = live_bytes - old_real + mi_usable_size(h);
    if (scrub && n > old) std::memset(static_cast<uint8_t*>(h) + 8 + old, 0, n - old);
    vmaddr q = vm_addr(h) + 8;
    vm_wr32(q - 8, n);
    vm_wr32(q - 4, handle_for(q));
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

int64_t block_live_count() { return live_blocks; }
void block_fail_at(int64_t k) { fail_countdown = k; }
int64_t block_alloc_calls() { return alloc_calls; }
void block_limit_bytes(uint64_t limit) { bytes_limit = limit; }
void vm_memory_scrub(bool on) { scrub = on; }
uint64_t block_live_bytes() { return live_bytes; }
