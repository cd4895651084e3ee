// Loading the toolkit's lazy parts (xp_modules.h).
#pragma once

#include <string>

namespace xp_detail {

// The toolkit's module `file` (built beside yb, installed in the package's
// library folder), dlopen'd from the running executable's folder, then
// from the install's module folders. nullptr when none loads; `why` then
// says why. A module, once loaded, stays for the process.
void* open_module(const char* file, std::string& why);
// A system library by its soname, through the dynamic linker's own search.
void* open_library(const char* soname, std::string& why);
// The library if something in the process has loaded it already, else
// nullptr (nothing is loaded). Hiding does not count here: this asks what
// the process holds.
void* loaded_library(const char* soname);
// Whether a test hid the module or library (xp_test_hide_module).
bool module_hidden(const char* file);
// Forgets what tests hid.
void modules_reset();

}  // namespace xp_detail
