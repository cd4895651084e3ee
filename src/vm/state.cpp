/*
 * Holds the interpreter's one global state and releases a program's blocks, clearing their
 * addresses, then the stack.
 */
#include "vm/state.h"

#include "vm/frames.h"
#include "vm/interp.h"

vm_state vm;

void release_program_memory() {
    block_free(vm.routines);
    vm.routines = 0;
    block_free(vm.image);
    vm.image = 0;
    vm.replacement_image = 0;
    block_free(vm.next_program_data);
    vm.next_program_data = 0;
    stack_release();
}
