// ybdis: print a program image or bound executable in the text form of
// docs/assembly.md (assembling the output gives the same image), or with
// --summary describe what it holds and what is damaged.
#include <cstdio>
#include <string>
#include <vector>

#include "bound.h"
#include "ybasm.h"

int main(int argc, char** argv) {
    std::string input;
    bool summary = false;
    dis_options opt;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--summary") summary = true;
        else if (a == "--no-comments") opt.comments = false;
        else if (a[0] == '-' || !input.empty()) {
            std::fprintf(stderr, "usage: ybdis [--summary] [--no-comments] IMAGE-OR-BOUND-EXECUTABLE\n");
            return 2;
        } else input = a;
    }
    if (input.empty()) {
        std::fprintf(stderr, "usage: ybdis [--summary] [--no-comments] IMAGE-OR-BOUND-EXECUTABLE\n");
        return 2;
    }
    std::vector<uint8_t> file;
    std::string err;
    if (!read_file(input, file, err)) {
        std::fprintf(stderr, "ybdis: %s\n", err.c_str());
        return 1;
    }
    std::vector<uint8_t> image = image_from_file_bytes(file);
    std::string text = summary ? image_summary(image) : disassemble(image, opt);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}
