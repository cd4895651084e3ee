// Number opcodes: assignment, comparisons, arithmetic and array element
// addressing. The arithmetic rules (integer fast paths, double fallback,
// zero normalisation, 1002 and 3001) are the number unit's.
#include "vm/errors.h"
#include "vm/opcodes.h"
#include "vm/operands.h"
#include "vm/values/array.h"
#include "vm/values/number.h"

namespace {

// Element address of the array at `arr_cell` for the subscripts that follow
// in the stream, stored into the slot of the operand read last (through
// `slot_table`: only the slot descriptor's offset counts).
inline void element_one(vmaddr arr_cell, vmaddr slot_table) {
    vmaddr a = vm_rd32(arr_cell);
    int64_t d = int64_t(read_int_operand()) - array_lower(a, 0);
    if (d < 0 || d >= array_count(a)) raise_error(err_subscript);
    vmaddr slot = operand_descriptor(slot_table);
    vm_wr32(vm.fp - vm_rd16(slot + 2), array_elements(a) + 8 * uint32_t(d));
}

inline void element_any(vmaddr arr_cell, vmaddr slot_table) {
    vmaddr a = vm_rd32(arr_cell);
    int32_t dims = array_dims(a);
    int64_t c = 0;
    for (int k = 0; k < dims; k++) {
        int32_t count = array_dim_count(a, k);
        int64_t d = int64_t(read_int_operand()) - array_lower(a, k);
        if (d < 0 || d >= count) raise_error(err_subscript);
        c = c * count + d;
    }
    vmaddr slot = operand_descriptor(slot_table);
    vm_wr32(vm.fp - vm_rd16(slot + 2), array_elements(a) + 8 * uint32_t(c));
}

}  // namespace

void op_num_assign() {
    vmaddr src = number_operand();
    num_copy(number_operand(), src);
}

void op_num_eq() {
    vmaddr a = number_operand();
    vmaddr b = number_operand();
    vm.cond = num_equal(a, b);
}

void op_num_gt() {
    vmaddr a = number_operand();
    vmaddr b = number_operand();
    vm.cond = num_less(b, a);
}

void op_num_ge() {
    vmaddr a = number_operand();
    vmaddr b = number_operand();
    vm.cond = !num_less(a, b);
}

void op_num_add() {
    vmaddr a = number_operand();
    vmaddr b = number_operand();
    num_add(a, b, number_operand());
}

void op_num_sub() {
    vmaddr a = number_operand();
    vmaddr b = number_operand();
    num_sub(a, b, number_operand());
}

void op_num_mul() {
    vmaddr a = number_operand();
    vmaddr b = number_operand();
    num_mul(a, b, number_operand());
}

void op_num_div() {
    vmaddr a = number_operand();
    vmaddr b = number_operand();
    num_div(a, b, number_operand());
}

void op_num_element1() { element_one(number_array_operand(), vm.num_desc); }
void op_num_element() { element_any(number_array_operand(), vm.num_desc); }
void op_str_element1() { element_one(string_array_operand(), vm.str_desc); }
void op_str_element() { element_any(string_array_operand(), vm.str_desc); }
