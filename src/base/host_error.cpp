/*
 * Each line is a separate debug_log call, so an overlong message text is cut on its own line and
 * the other fields stay whole.
 */
#include "base/host_error.h"

#include "base/process.h"

void log_host_error(const char* api_name, const char* category, uint32_t message_id,
                    const char* message_text) {
    debug_log("A bit more about the unspecified interpreter system error:");
    debug_log("- --- ---- ----- --- ----------- ----------- ------ -----");
    debug_log("API name:      %s", api_name);
    debug_log("Category text: %s", category);
    debug_log("Message id:    %x", message_id);
    debug_log("Message text:  %s", message_text);
}
