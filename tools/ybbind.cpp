// ybbind: makes a bound program (runtime + image + trailer), or takes the
// image out of a bound program, whatever runtime it was bound to.
//
//   ybbind IMAGE -o PROGRAM [--runtime RUNTIME]
//   ybbind --extract BOUND -o IMAGE
//
// RUNTIME defaults to the yb beside ybbind. An IMAGE that is itself a bound
// program (it ends in a trailer and does not start with the image magic) is
// re-bound: its image is taken out and bound to RUNTIME. Errors are one line
// on standard error and a non-zero exit; the output appears only complete.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bound.h"
#include "startup/args.h"

namespace {

const char usage_text[] =
    "usage: ybbind IMAGE -o PROGRAM [--runtime RUNTIME]\n"
    "       ybbind --extract BOUND -o IMAGE\n";

int usage() {
    std::fputs("ybbind: usage: ybbind IMAGE -o PROGRAM [--runtime RUNTIME] | ybbind --extract BOUND -o IMAGE\n",
               stderr);
    return 2;
}

int fail(const std::string& why) {
    std::fprintf(stderr, "ybbind: %s\n", why.c_str());
    return 1;
}

bool starts_with_magic(const std::vector<uint8_t>& b) {
    static const uint8_t magic[4] = {0xD4, 0x42, 0x55, 0x58};
    return b.size() >= 4 && std::memcmp(b.data(), magic, 4) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string input, output, runtime;
    bool extract = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "-o" || a == "--runtime") {
            if (i + 1 >= argc) return usage();
            (a == "-o" ? output : runtime) = argv[++i];
        } else if (a == "--extract") {
            extract = true;
        } else if (a == "-h" || a == "--help") {
            std::fputs(usage_text, stdout);
            return 0;
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            return usage();
        } else if (input.empty()) {
            input = a;
        } else {
            return usage();
        }
    }
    if (input.empty() || output.empty()) return usage();
    std::string err;

    if (extract) {
        std::vector<uint8_t> image;
        if (!extract_image(input, image, err)) return fail(err);
        if (!write_file_atomic(output, image, false, err)) return fail(err);
        return 0;
    }

    if (runtime.empty()) {
        std::string self = self_exe_path(argv[0]);
        size_t slash = self.rfind('/');
        runtime = (slash == std::string::npos ? std::string() : self.substr(0, slash + 1)) + "yb";
    }
    std::vector<uint8_t> image;
    if (!read_file(input, image, err)) return fail(err);
    if (!starts_with_magic(image) && has_trailer(image)) {
        size_t off, len;
        if (!locate_image(image, off, len, err)) return fail(input + ": " + err);
        image = std::vector<uint8_t>(image.begin() + off, image.begin() + off + len);
    }
    if (!bind_executable(runtime, image, output, err)) return fail(err);
    return 0;
}
