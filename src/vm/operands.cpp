// Skipping operands.
#include "vm/operands.h"

void skip_operands(int k) {
    // With k zero or negative, nothing is read and vm.ip stays put.
    for (; k > 0; k--) read_unsigned();
}
