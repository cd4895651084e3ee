#include "vm/bifcall.h"

#include "startup/process.h"
#include "vm/code_cache.h"
#include "vm/frames.h"
#include "vm/routines.h"
#include "vm/state.h"

bif_fn bif_handler_table[512];

namespace {

struct table_filler {
    table_filler() { bif_table_reset(); }
} fill_at_start;

}  // namespace

void bif_unimplemented() { fatal_stop("unimplemented bif"); }

void bif_table_reset() {
    for (int n = 0; n < 512; n++) {
        bif_fn h = native_bif(n);
        bif_handler_table[n] = h ? h : bif_unimplemented;
        bif_fast_table[n] = native_bif_fast(n);
    }
}

void call_bcode_bif(uint32_t n) {
    vmaddr entry = vm.bif_usage + 4 * n;
    uint32_t offset = vm_rd16(entry);
    if (offset == 0) {
        debug_log("unimplemented bif %u", n);
        fatal_stop("unimplemented bif");
    }
    vm.callee_index = vm_rd16(entry + 2);
    vm.callee_entry = routine_field(vm.callee_index, rr_code_base) + offset;
    enter_routine(vm.callee_index, vm.callee_entry);
}
