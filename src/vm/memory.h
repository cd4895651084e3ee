// The VM address space and the run-time's memory blocks.
//
// Everything B-code can address lives in one 4 GiB region reserved at start.
// A VM address is a 32-bit offset into it; 0 is the null address. Because
// every 32-bit offset (plus a guard for multi-byte reads at the top) lands
// inside the region, a damaged image or a stray POKE can only damage the
// program's own data, never the run-time's. Host pointers are never stored
// in VM memory; translate with the helpers below and nowhere else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

using vmaddr = uint32_t;

// Start of the region; set once by vm_memory_init() and never moved.
extern uint8_t* vm_base;

// The low part of the region, below this address, is never handed out by
// block_alloc: the null address and run-time statics (the empty string,
// the "no image" marker) live there.
constexpr vmaddr vm_static_area_end = 64u << 20;

inline uint8_t* vm_ptr(vmaddr a) { return vm_base + a; }
inline vmaddr vm_addr(const void* p) {
    return static_cast<vmaddr>(static_cast<const uint8_t*>(p) - vm_base);
}

// Loads and stores at a host address inside the region: vm_ptr(a), or
// vm_base kept in a local plus a VM address, or a frame's host address
// plus an offset. Code that runs for every instruction keeps vm_base in a
// local, because a store through VM memory may alias anything as far as
// the compiler knows (vm_base and every register would be read again).
inline uint16_t host_rd16(const uint8_t* p) { uint16_t v; std::memcpy(&v, p, 2); return v; }
inline int16_t host_rds16(const uint8_t* p) { int16_t v; std::memcpy(&v, p, 2); return v; }
inline uint32_t host_rd32(const uint8_t* p) { uint32_t v; std::memcpy(&v, p, 4); return v; }
inline uint64_t host_rd64(const uint8_t* p) { uint64_t v; std::memcpy(&v, p, 8); return v; }
inline void host_wr16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
inline void host_wr32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline void host_wr64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

inline uint8_t vm_rd8(vmaddr a) { return vm_base[a]; }
inline uint16_t vm_rd16(vmaddr a) { return host_rd16(vm_base + a); }
inline int16_t vm_rds16(vmaddr a) { return host_rds16(vm_base + a); }
inline uint32_t vm_rd32(vmaddr a) { return host_rd32(vm_base + a); }
inline int32_t vm_rds32(vmaddr a) { return int32_t(host_rd32(vm_base + a)); }
inline uint64_t vm_rd64(vmaddr a) { return host_rd64(vm_base + a); }
inline void vm_wr8(vmaddr a, uint8_t v) { vm_base[a] = v; }
inline void vm_wr16(vmaddr a, uint16_t v) { host_wr16(vm_base + a, v); }
inline void vm_wr32(vmaddr a, uint32_t v) { host_wr32(vm_base + a, v); }
inline void vm_wr64(vmaddr a, uint64_t v) { host_wr64(vm_base + a, v); }

// Copies between host memory and the region. Lengths come from VM data, so
// callers bound them; the region itself cannot be left by a 32-bit address
// but a length can run past its top, so these wrap like the address does.
void vm_read_bytes(void* dst, vmaddr src, uint32_t n);
void vm_write_bytes(vmaddr dst, const void* src, uint32_t n);
void vm_move_bytes(vmaddr dst, vmaddr src, uint32_t n);

// Reserve the region and set up the allocator. Idempotent.
void vm_memory_init();
// Free every block at once and start the allocator afresh (tests, and the
// end of a run). Statics in the low area are kept.
void vm_memory_reset();

// Memory blocks: every block carries an 8-byte hidden header in front of
// the address returned: the usable size (32-bit), then a handle word.
// Allocation failure raises error 5000 ("Out of memory.").
vmaddr block_alloc(uint32_t n);
void block_free(vmaddr p);
vmaddr block_resize(vmaddr p, uint32_t n);
vmaddr block_alloc_zeroed(uint32_t count, uint32_t size);
vmaddr block_dup(const void* bytes, uint32_t n);
uint32_t block_size(vmaddr p);
// `holder` is the VM address of a word that holds the block's address.
vmaddr block_grow(vmaddr holder, uint32_t old_size, uint32_t new_size);

// Number of blocks allocated and not yet freed; tests use it to find leaks.
int64_t block_live_count();

// Failure injection for tests: when set to k > 0, the k-th block_alloc or
// block_resize from now fails (raises 5000) and the countdown stops.
// block_alloc_calls() counts the allocation calls made so far.
void block_fail_at(int64_t k);
int64_t block_alloc_calls();

// A ceiling on the bytes held in live blocks (as the allocator counts them): an allocation
// or resize that would pass it fails with 5000 as if the region were full.
// 0 (the default) means no ceiling. The fuzz targets use it so that a
// program that legitimately fills gigabytes does not count as a finding.
void block_limit_bytes(uint64_t limit);
uint64_t block_live_bytes();
// The most a new block could hold now: what the ceiling (or the region)
// leaves beside the live blocks. Host buffers that end up as a block are
// checked against it before they are made.
uint64_t block_room();

// Fuzzing: while on, blocks are handed out zero-filled, and
// vm_memory_reset zeroes the static area too (the arena always comes back
// as zeros), so that what a damaged program reads outside its own data
// does not depend on the runs before it (a kept input then replays as it
// was found).
void vm_memory_scrub(bool on);
