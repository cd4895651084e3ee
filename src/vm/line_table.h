// Line-table entry bytes by name (ln_protect, ln_step, ...), from
// line_table.def; the ranges give their first byte (ln_step) and last
// (ln_step_last).
#pragma once

#include <cstdint>

enum : uint8_t {
#define LN_RANGE(name, first, last) ln_##name = first, ln_##name##_last = last,
#define LN_MARK(byte, name) ln_##name = byte,
#define LN_END(byte, name) ln_##name = byte,
#define LN_NAME(byte, name) ln_##name = byte,
#include "vm/line_table.def"
#undef LN_RANGE
#undef LN_MARK
#undef LN_END
#undef LN_NAME
};
