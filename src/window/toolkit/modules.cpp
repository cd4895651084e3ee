// Loading the toolkit's lazy parts: dlopen beside the executable, then in
// the install's module folders (xp_modules.h).
#include "window/toolkit/modules.h"

#include <dlfcn.h>
#include <unistd.h>

#include <set>
#include <vector>

#include "window/toolkit/xp_modules.h"

// The folders an installed yb looks in, set by the build: a bound program
// is a copy of yb that may live anywhere, so its own folder is not enough.
#ifndef YB_MODULE_DIRS
#define YB_MODULE_DIRS ""
#endif

namespace {

struct module_state {
    std::set<std::string> hidden;   // tests: counted as missing
};
module_state mods;

std::string exe_dir() {
    std::vector<char> buf(4096);
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return {};
    std::string p(buf.data(), size_t(n));
    size_t s = p.rfind('/');
    return s == std::string::npos ? std::string() : p.substr(0, s);
}

std::vector<std::string> module_dirs() {
    std::vector<std::string> dirs;
    const std::string exe = exe_dir();
    if (!exe.empty()) dirs.push_back(exe);
    const std::string list = YB_MODULE_DIRS;
    for (size_t b = 0; b < list.size();) {
        size_t e = list.find(':', b);
        if (e == std::string::npos) e = list.size();
        const std::string d = list.substr(b, e - b);
        // A relative folder is taken from the executable's.
        if (!d.empty() && d[0] == '/') dirs.push_back(d);
        else if (!d.empty() && !exe.empty()) dirs.push_back(exe + "/" + d);
        b = e + 1;
    }
    return dirs;
}

}  // namespace

void* xp_detail::open_module(const char* file, std::string& why) {
    if (mods.hidden.count(file)) {
        why = "hidden by the test";
        return nullptr;
    }
    why.clear();
    for (const std::string& d : module_dirs()) {
        const std::string path = d + "/" + file;
        if (access(path.c_str(), F_OK) != 0) continue;
        if (void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return h;
        const char* e = dlerror();
        why = e ? e : path + ": cannot be loaded";
        return nullptr;
    }
    why = std::string("not found beside the program or in ") + (*YB_MODULE_DIRS ? YB_MODULE_DIRS : "the install");
    return nullptr;
}

void* xp_detail::open_library(const char* soname, std::string& why) {
    if (mods.hidden.count(soname)) {
        why = "hidden by the test";
        return nullptr;
    }
    void* h = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* e = dlerror();
        why = e ? e : std::string(soname) + ": cannot be loaded";
    }
    return h;
}

void* xp_detail::loaded_library(const char* soname) {
    return dlopen(soname, RTLD_NOW | RTLD_NOLOAD);
}

bool xp_detail::module_hidden(const char* file) { return mods.hidden.count(file) != 0; }

void xp_detail::modules_reset() { mods.hidden.clear(); }

void xp_test_hide_module(const char* file) { mods.hidden.insert(file); }
