// ybasm: assemble the text form of a program image (docs/assembly.md)
// into an image, or with --bind into a bound executable.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bound.h"
#include "ybasm.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: ybasm FILE.ybs -o OUTPUT\n"
                 "       ybasm --bind [--runtime PATH] FILE.ybs -o OUTPUT\n"
                 "  --bind          write a bound executable (runtime + image + trailer)\n"
                 "  --runtime PATH  the runtime to bind with (default: yb beside ybasm)\n");
    return 2;
}

// The runtime beside this executable.
std::string default_runtime() {
    std::vector<char> buf(4096);
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return "yb";
    std::string self(buf.data(), size_t(n));
    size_t slash = self.rfind('/');
    return slash == std::string::npos ? "yb" : self.substr(0, slash + 1) + "yb";
}

}  // namespace

int main(int argc, char** argv) {
    std::string input, output, runtime;
    bool bind = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "-o" && i + 1 < argc) output = argv[++i];
        else if (a == "--bind") bind = true;
        else if (a == "--runtime" && i + 1 < argc) runtime = argv[++i];
        else if (a == "-h" || a == "--help") return usage();
        else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "ybasm: unknown option %s\n", a.c_str());
            return usage();
        } else if (input.empty()) input = a;
        else return usage();
    }
    if (input.empty() || output.empty()) return usage();
    std::vector<uint8_t> text;
    std::string err;
    if (!read_file(input, text, err)) {
        std::fprintf(stderr, "ybasm: %s\n", err.c_str());
        return 1;
    }
    asm_result r = assemble(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), input);
    if (!r.ok()) {
        std::fputs(r.error_text().c_str(), stderr);
        return 1;
    }
    bool ok = bind ? bind_executable(runtime.empty() ? default_runtime() : runtime, r.bytes, output, err)
                   : write_file_atomic(output, r.bytes, false, err);
    if (!ok) {
        std::fprintf(stderr, "ybasm: %s\n", err.c_str());
        return 1;
    }
    return 0;
}
