// The program image: loading it from the end of the executable, checking
// it, and setting the bases the interpreter reads it through.
//
// Image layout (offsets from the image start, little-endian):
//
//   0     4     magic D4 42 55 58
//   4     4     version, 2200
//   8     4     S2  string literal area size
//   12    4     S3  number literal area size
//   16    4     S4  string pointer table size (S4/4 entries)
//   20    4     S5  routine table size (S5/4 routines)
//   24    4     (not read)
//   28    2     entry offset, from the entry routine's code base
//   30    2     entry routine
//   32    4     S8  second number base, offset into the number area
//   36    4     S9  tail of the pointer table addressed by the string pointer base
//   40    2048  bif usage table: 512 x (u16 code offset, u16 routine)
//   2088        string literals, numbers, pointer table, routine table, records
//
// The image lives in one block_alloc block, so everything reads it through
// VM addresses.
#pragma once

#include <cstdint>
#include <string>

#include "vm/memory.h"

enum : uint32_t {
    image_magic = 0x585542D4u,  // the bytes D4 42 55 58
    image_version = 2200,
    image_hdr_s2 = 8,
    image_hdr_s3 = 12,
    image_hdr_s4 = 16,
    image_hdr_s5 = 20,
    image_hdr_entry_offset = 28,
    image_hdr_entry_routine = 30,
    image_hdr_s8 = 32,
    image_hdr_s9 = 36,
    image_bif_usage = 40,
    image_bif_count = 512,
    image_header_size = 2088,
    routine_record_header = 18,  // length, seven table offsets; code follows
};

// The "no image" marker of an executable without a trailer, kept in the
// low static area (start-up's statics live from this address on). The
// image length is then 0, so the version check stops the run.
constexpr vmaddr no_image_marker = 0x00F00000u;

// The file load_bound_image opens for `path`: ".EXE" is appended only when
// the path as given does not exist and has no '.' anywhere.
std::string image_file_path(const std::string& path);

// Reads the image bound to the executable at `exe_path` into a new block and
// sets vm.image and vm.image_len. Stops with "This application contains no
// bcode. " when the file cannot be opened or is empty; without a trailer the
// image is the marker above (length 0). A trailer whose length runs past the
// start of the file stops as a damaged image.
void load_bound_image(const std::string& exe_path);

// The first steps of linking, on vm.image / vm.image_len: the magic and
// version check ("version error"), then a check that every header size and
// offset, every routine record start, the entry point, the bif usage entries
// and every string pointer entry lie inside the image (a damaged image stops
// with a text saying which one does not, before anything outside the image
// is read or anything is changed); then it sets vm.bif_usage,
// vm.string_area, the three constant bases, vm.string_ptr_table,
// vm.routine_table and vm.routine_count and relocates the string pointers.
// It also serves an image installed by image replacement.
void image_check_and_relocate();

// Turns the file form of the pointer table (offsets of length fields from
// the string literal area) into block addresses: entry = area + entry - 4.
void relocate_string_pointers(vmaddr table, uint32_t table_size, vmaddr string_area);

// Header fields of the loaded image.
uint16_t image_entry_offset();
uint16_t image_entry_routine();
