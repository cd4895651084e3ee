/*
 * Hands a toolkit error's name, category, id and text to log_host_error, once vm.started is set.
 */
#include "startup/system_error.h"

#include "base/host_error.h"
#include "vm/state.h"
#include "window/toolkit/xp.h"

long system_error_callback(const xp_error_record& err) {
    if (!vm.started) return 0;
    log_host_error(err.api_name.c_str(), err.category.c_str(), err.message_id,
                   err.message_text.c_str());
    return 1;
}
