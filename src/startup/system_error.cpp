#include "startup/system_error.h"

#include "startup/process.h"
#include "vm/state.h"
#include "window/toolkit/xp.h"

long system_error_callback(const xp_error_record& err) {
    if (!vm.started) return 0;
    debug_log("A bit more about the unspecified interpreter system error:");
    debug_log("- --- ---- ----- --- ----------- ----------- ------ -----");
    debug_log("API name:      %s", err.api_name.c_str());
    debug_log("Category text: %s", err.category.c_str());
    debug_log("Message id:    %x", err.message_id);
    debug_log("Message text:  %s", err.message_text.c_str());
    return 1;
}
