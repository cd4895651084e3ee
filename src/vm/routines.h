// In-memory routine records: 32 bytes per routine, built at linking from
// the image's routine table. All fields are VM addresses.
#pragma once

#include <cstdint>

#include "vm/state.h"

enum : uint32_t {
    rr_code_base = 0,   // image record start + 4; code and table offsets are relative to it
    rr_num_desc = 4,
    rr_str_desc = 8,
    rr_num_arr_desc = 12,
    rr_str_arr_desc = 16,
    rr_callees = 20,
    rr_line_table = 24,
    rr_channel_table = 28,  // or the built-in empty table
    rr_size = 32,
};

inline vmaddr routine_record(uint32_t i) { return vm.routines + rr_size * i; }
inline vmaddr routine_field(uint32_t i, uint32_t field) { return vm_rd32(routine_record(i) + field); }
