// The host's own errors (the toolkit's system-error records) as text in the
// debug log: one form, whoever reports them.
#pragma once

#include <cstdint>

// Six lines in the debug log: a heading, a rule, then the API name, the
// category, the message id (hex) and the message text.
void log_host_error(const char* api_name, const char* category, uint32_t message_id,
                    const char* message_text);
