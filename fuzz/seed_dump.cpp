// Seeds from the test programs: in the fuzz build, yb_tests is linked with
// --wrap=link_and_start, and with YB_FUZZ_DUMP_IMAGES set to a folder every
// image a test links (after any damage the test did to it) is written
// there, named by its content. fuzz_seeds turns the folder into corpora.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "vm/memory.h"
#include "vm/state.h"

extern "C" void __real__Z14link_and_startv();

extern "C" void __wrap__Z14link_and_startv() {
    static const char* dir = std::getenv("YB_FUZZ_DUMP_IMAGES");
    if (dir && *dir && vm.image && vm.image_len > 0 && vm.image_len < (16u << 20)) {
        std::string bytes(vm.image_len, '\0');
        vm_read_bytes(bytes.data(), vm.image, vm.image_len);
        uint64_t h = 1469598103934665603ull;
        for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
        char name[32];
        std::snprintf(name, sizeof name, "/img-%016llx", static_cast<unsigned long long>(h));
        if (FILE* f = std::fopen((std::string(dir) + name).c_str(), "wb")) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
    }
    __real__Z14link_and_startv();
}
