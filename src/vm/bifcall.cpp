#include "vm/bifcall.h"

#include "base/process.h"
#include "vm/frames.h"
#include "vm/routines.h"
#include "vm/state.h"

bif_fn bif_handler_table[512];

void bif_unimplemented() { fatal_stop("unimplemented bif"); }

namespace {

// Until the bifs layer fills the table every number is served by the
// image's B-code, never by a null handler.
struct table_start {
    table_start() {
        for (auto& h : bif_handler_table) h = bif_unimplemented;
    }
} fill_at_start;

}  // namespace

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
