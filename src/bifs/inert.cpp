// Inert bifs: they read exactly their operands and do nothing else.
//
// Bifs 104, 448, 476 and 478 take no operands natively, but the language
// library's call sites pass three, two, six and five operands to them;
// reading and ignoring those keeps the operand bytes from ever being
// executed as instructions.
#include "bifs/bifs.h"
#include "vm/operands.h"
#include "vm/values/number.h"

void bif_no_operation() {}

void bif_consume_number_and_string() {
    number_operand();
    string_operand();
}

void bif_consume_string_array() { string_array_operand(); }

void bif_consume_two_strings() {
    string_operand();
    string_operand();
}

void bif_consume_strings() {
    string_operand();
    string_operand();
    string_operand();
}

void bif_pass_integer() {
    string_operand();
    int32_t n = read_int_operand();
    set_integer(number_operand(), n);
}

void bif_copy_number() {
    vmaddr x = number_operand();
    vmaddr out = number_operand();
    vm_move_bytes(out, x, 8);
}

void bif_skip_three() { skip_operands(3); }
void bif_skip_four() { skip_operands(4); }
void bif_skip_five() { skip_operands(5); }
void bif_skip_nine() { skip_operands(9); }
void bif_ignore_two() { skip_operands(2); }
void bif_ignore_three() { skip_operands(3); }
void bif_ignore_five() { skip_operands(5); }
void bif_ignore_six() { skip_operands(6); }
