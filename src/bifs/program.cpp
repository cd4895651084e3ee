// Program-flow bifs: thin handlers over the interpreter's services.
#include "bifs/program.h"

#include <algorithm>

#include "base/process.h"
#include "bifs/bifs.h"
#include "vm/interp.h"
#include "vm/opcodes.h"
#include "vm/operands.h"
#include "vm/state.h"
#include "vm/values/number.h"
#include "vm/values/string.h"

void (*replace_image_hook)(vmaddr text, uint32_t len) = nullptr;

// Bif 114: the program ends whatever call boundary is set.
void bif_end_program() { end_program(read_int_operand()); }

// Bif 372 (S new image, S data for the next program): replaces the image
// and starts it on the same stack; the data waits for the next program's
// argument bif.
void bif_chain_program() {
    vmaddr img = cell_block(string_operand());
    vmaddr data = cell_block(string_operand());
    uint32_t ilen = uint32_t(std::max(str_len(img), 0));
    uint32_t dlen = uint32_t(std::max(str_len(data), 0));

    block_free(vm.next_program_data);
    vm.next_program_data = block_alloc(dlen);
    vm_move_bytes(vm.next_program_data, str_text(data), dlen);
    vm.next_program_data_len = dlen;

    if (!replace_image_hook) fatal_stop("image replacement is not available");
    replace_image_hook(str_text(img), ilen);
}

// Bif 405: a local handler block that ends without returning drops its
// GOSUB entries; its own return address stays.
void bif_drop_handler_block() { drop_handler_block(); }

// Bif 452 (I n): a non-zero n stops the yield points from pumping; setting
// it back to 0 catches up at once.
void bif_pump_inhibit() {
    vm.pump_inhibit = read_int_operand();
    if (vm.pump_inhibit == 0 && vm.pump_enabled) pump_messages();
}

// Bif 454 (N new period, N out previous period). The new period is the
// rounded value's low word, as the counter arithmetic has always taken it.
void bif_instruction_period() {
    vmaddr p = number_operand();
    vmaddr out = number_operand();
    uint32_t period = uint32_t(round_bits(num_bits(p)));
    int32_t previous = int32_t(vm.instr_period);
    set_instruction_period(period);
    set_integer(out, previous);
}
