// ybdis: print a program image or bound executable in the text form of
// docs/assembly.md (assembling the output gives the same image), or with
// --summary describe what it holds and what is damaged.
#include <cstdio>
#include <string>
#include <vector>

#include "bound.h"
#include "cli.h"
#include "image_view.h"
#include "ybasm.h"

namespace {

const char help_text[] =
    "Usage: ybdis [OPTION]... FILE\n"
    "Print the program image in FILE (an image, or a bound program: its image\n"
    "is found through the trailer) in the text form that ybasm assembles back\n"
    "into the same bytes. FILE '-' reads standard input.\n"
    "\n"
    "  -o, --output=FILE      write FILE instead of standard output\n"
    "  -s, --summary          describe the image: routines, sizes, bif usage,\n"
    "                         literals, and what is damaged\n"
    "      --no-comments      leave out the offset and decoding comments\n"
    "  -h, --help             show this help and exit\n"
    "  -V, --version          show the version and exit\n"
    "\n"
    "Exit status: 0 on success, 1 when the file cannot be read or written or the\n"
    "image is damaged (the text is written all the same), 2 for a wrong command line.\n";

}  // namespace

// The text is written before the image is checked for damage, so a damaged image still gives its
// full text or summary, and only then a message and a failure status.
int main(int argc, char** argv) {
    cli::init("ybdis");
    // Starting as '-' makes standard output the default, which -o replaces.
    std::string output = "-";
    bool summary = false;
    dis_options opt;
    // Starts above the character codes, so the value cannot match a short option letter.
    enum { opt_no_comments = 256 };
    static const option longopts[] = {
        {"output", required_argument, nullptr, 'o'}, {"summary", no_argument, nullptr, 's'},
        {"no-comments", no_argument, nullptr, opt_no_comments},
        {"help", no_argument, nullptr, 'h'},          {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    // The callback's -1 means keep parsing; any status of 0 or more becomes st and ends main just
    // below.
    int st = cli::parse(argc, argv, ":o:shV", longopts, [&](int c, const char* arg) {
        switch (c) {
        case 'o': output = arg; break;
        case 's': summary = true; break;
        case opt_no_comments: opt.comments = false; break;
        case 'h': return cli::print_help(help_text);
        case 'V': return cli::print_version();
        }
        return -1;
    });
    if (st >= 0) return st;
    if (optind >= argc) return cli::usage_error("no file named");
    if (optind + 1 < argc) return cli::usage_error(std::string("unexpected argument '") + argv[optind + 1] + "'");
    std::string input = argv[optind];
    // Tested before the input is read, and so well before write_output could overwrite it.
    if (cli::same_file(input, output)) return cli::fail(output, "the output would replace the input");

    std::vector<uint8_t> image;
    bool bound = false;
    std::string err;
    if (!read_image_file(input, image, bound, err)) return cli::fail(input, err);
    // opt reaches only the disassembler, so --no-comments has no effect on a summary.
    std::string text = summary ? image_summary(image) : disassemble(image, opt);
    // The string is copied into a byte vector because write_output takes bytes. On failure '-' is
    // spelled out, so that the message names something readable.
    if (!cli::write_output(output, std::vector<uint8_t>(text.begin(), text.end()), false, err))
        return cli::fail(output == "-" ? "standard output" : output, err);
    // Both text functions hand back only a string, so the image is parsed here to get the list of
    // problems that decides the exit status.
    bcode::image_view v;
    v.parse(image);
    if (!v.problems.empty()) {
        // Only the first problem is printed in full and the rest are counted: three problems add "
        // (and 2 more; see --summary)", while a single one adds nothing.
        std::string more = v.problems.size() > 1
                               ? " (and " + std::to_string(v.problems.size() - 1) + " more; see --summary)"
                               : "";
        return cli::fail(input, "damaged image: " + v.problems.front() + more);
    }
    return 0;
}
