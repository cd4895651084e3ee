// The run-time's own version, for the debug log's start line.
#pragma once

constexpr const char* runtime_version = "0.9.0";
