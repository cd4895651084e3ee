// The integer operand readers and skipping operands.
#include "vm/operands.h"

#include "vm/values/number.h"

int32_t read_int_operand() {
    vmaddr cell = number_operand();
    if (num_is_int(cell)) return num_int(cell);
    uint64_t v = round_bits(num_bits(cell));
    if (uint32_t(v >> 32) == int_tag) return int32_t(uint32_t(v));
    // Still a double: beyond 32 bits (or NaN), saturate by its sign.
    return (v >> 63) ? INT32_MIN : INT32_MAX;
}

void write_int_operand(int32_t v) { set_integer(number_operand(), v); }

void skip_operands(int k) {
    for (; k > 0; k--) read_unsigned();
}
