// ybbind: makes a bound program (runtime + image + trailer), or takes the
// image out of a bound program, whatever runtime it was bound to. An IMAGE
// that is itself a bound program (it ends in a trailer and does not start
// with the image magic) is re-bound: its image is taken out and bound to
// the runtime. The output appears only complete.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bound.h"
#include "cli.h"
#include "image_view.h"

namespace {

const char help_text[] =
    "Usage: ybbind [OPTION]... IMAGE -o PROGRAM\n"
    "       ybbind --extract [OPTION]... PROGRAM -o IMAGE\n"
    "Bind a program image to the run-time yb, making one executable file,\n"
    "or take the image out of a bound program (ours or one made for the\n"
    "original platform). IMAGE may itself be a bound program: its image is\n"
    "bound again. '-' reads standard input or writes standard output.\n"
    "\n"
    "  -o, --output=FILE      write FILE (required)\n"
    "  -r, --runtime=PATH     the run-time to bind to (default: the yb beside ybbind)\n"
    "  -x, --extract          take the image out of a bound program\n"
    "  -f, --force            bind an image that the run-time's checks refuse\n"
    "      --no-strip         append the run-time as it is, symbols included\n"
    "  -h, --help             show this help and exit\n"
    "  -V, --version          show the version and exit\n"
    "\n"
    "The run-time is stripped before the image is appended (with strip(1),\n"
    "when it still has symbols). Do not strip a bound program afterwards:\n"
    "strip drops the appended image and the program no longer runs.\n"
    "Exit status: 0 on success, 1 on failure, 2 for a wrong command line.\n";

bool starts_with_magic(const std::vector<uint8_t>& b) {
    static const uint8_t magic[4] = {0xD4, 0x42, 0x55, 0x58};
    return b.size() >= 4 && std::memcmp(b.data(), magic, 4) == 0;
}

// The first of the start-up checks that `image` fails ("" when none): the
// header, sizes, records and entry point as the loader tests them. A record
// that is not laid out the usual way is the disassembler's concern, not
// the loader's, so it does not count here.
std::string loader_objection(const std::vector<uint8_t>& image) {
    bcode::image_view v;
    v.parse(image);
    for (const std::string& p : v.problems) {
        bool layout_only = false;
        for (size_t i = 0; i < v.records.size(); i++)
            if (!v.records[i].structured && v.records[i].in_image &&
                p == "routine " + std::to_string(i) + ": " + v.records[i].why_not)
                layout_only = true;
        if (!layout_only) return p;
    }
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    cli::init("ybbind");
    std::string output, runtime;
    bool extract = false, force = false, strip = true;
    enum { opt_no_strip = 256 };
    static const option longopts[] = {
        {"output", required_argument, nullptr, 'o'},  {"runtime", required_argument, nullptr, 'r'},
        {"extract", no_argument, nullptr, 'x'},       {"force", no_argument, nullptr, 'f'},
        {"no-strip", no_argument, nullptr, opt_no_strip},
        {"help", no_argument, nullptr, 'h'},          {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    int st = cli::parse(argc, argv, ":o:r:xfhV", longopts, [&](int c, const char* arg) {
        switch (c) {
        case 'o': output = arg; break;
        case 'r': runtime = arg; break;
        case 'x': extract = true; break;
        case 'f': force = true; break;
        case opt_no_strip: strip = false; break;
        case 'h': return cli::print_help(help_text);
        case 'V': return cli::print_version();
        }
        return -1;
    });
    if (st >= 0) return st;
    if (optind >= argc) return cli::usage_error(extract ? "no bound program named" : "no image named");
    if (optind + 1 < argc) return cli::usage_error(std::string("unexpected argument '") + argv[optind + 1] + "'");
    std::string input = argv[optind];
    if (output.empty()) return cli::usage_error("no output named (-o FILE)");
    if (cli::same_file(input, output)) return cli::fail(output, "the output would replace the input");
    std::string err;

    if (extract) {
        std::vector<uint8_t> image;
        if (!read_image_reason(input, image, err)) return cli::fail(input, err);
        if (!cli::write_output(output, image, false, err)) return cli::fail(output, err);
        return 0;
    }

    if (runtime.empty()) runtime = cli::self_dir() + "yb";
    if (cli::same_file(runtime, output)) return cli::fail(output, "the output would replace the run-time");
    std::vector<uint8_t> image;
    if (!cli::read_input(input, image, err)) return cli::fail(input, err);
    if (!starts_with_magic(image) && has_trailer(image)) {
        size_t off, len;
        if (!locate_image(image, off, len, err)) return cli::fail(input, err);
        image = std::vector<uint8_t>(image.begin() + long(off), image.begin() + long(off + len));
    }
    if (std::string why = loader_objection(image); !why.empty()) {
        if (!force) return cli::fail(input, "the run-time would refuse this image: " + why + " (--force binds it anyway)");
        std::fprintf(stderr, "ybbind: warning: %s: the run-time will refuse this image: %s\n",
                     cli::escape(input).c_str(), cli::escape(why).c_str());
    }
    std::vector<uint8_t> rt;
    std::string warning;
    if (!read_runtime(runtime, strip, rt, warning, err)) return cli::fail(runtime, err);
    if (!warning.empty())
        std::fprintf(stderr, "ybbind: warning: %s: %s\n", cli::escape(runtime).c_str(), cli::escape(warning).c_str());
    if (!bind_with_runtime(rt, image, output, err)) return cli::fail(output, err);
    return 0;
}
