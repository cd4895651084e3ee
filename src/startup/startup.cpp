#include "startup/startup.h"

#include "vm/memory.h"

int yb_main(int argc, char** argv) {
    vm_memory_init();
    return 0;
}
