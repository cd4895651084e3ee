// ybasm: assemble the text form of a program image (docs/assembly.md)
// into an image, or with --bind into a bound executable.
#include <cstdio>
#include <string>
#include <vector>

#include "bound.h"
#include "cli.h"
#include "ybasm.h"

namespace {

// The options listed here have to agree with longopts, the short option string and the switch in
// main; nothing ties the four together.
const char help_text[] =
    "Usage: ybasm [OPTION]... FILE.ybs -o OUTPUT\n"
    "Assemble the B-code text form (see docs/assembly.md) into a program image,\n"
    "or with --bind into a bound program that runs on its own. FILE '-' reads\n"
    "standard input; OUTPUT '-' writes standard output.\n"
    "\n"
    "  -o, --output=FILE      write FILE (required)\n"
    "  -b, --bind             write a bound program (run-time + image + trailer)\n"
    "  -r, --runtime=PATH     the run-time to bind to (default: the yb beside ybasm)\n"
    "      --no-strip         with --bind, append the run-time as it is\n"
    "  -h, --help             show this help and exit\n"
    "  -V, --version          show the version and exit\n"
    "\n"
    "Errors are printed as FILE:LINE:COLUMN: reason, all of them up to a limit.\n"
    "Do not strip a bound program: strip drops its appended image.\n"
    "Exit status: 0 on success, 1 on errors, 2 for a wrong command line.\n";

}  // namespace

// Runs in stages, each ending the program at its first failure. Neither output call is reached
// until the whole source has assembled, so a source with errors does not touch an existing output
// file.
int main(int argc, char** argv) {
    cli::init("ybasm");
    std::string output, runtime;
    bool bind = false, strip = true;
    // 256 is above every character code, so the long-only option cannot collide with a short
    // option letter in the switch.
    enum { opt_no_strip = 256 };
    static const option longopts[] = {
        {"output", required_argument, nullptr, 'o'}, {"bind", no_argument, nullptr, 'b'},
        {"runtime", required_argument, nullptr, 'r'}, {"no-strip", no_argument, nullptr, opt_no_strip},
        {"help", no_argument, nullptr, 'h'},          {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    // In getopt's syntax the leading colon makes a missing argument come back as ':' instead of
    // '?'. The callback returns -1 to carry on, or an exit status to stop, as --help and --version
    // do.
    int st = cli::parse(argc, argv, ":o:br:hV", longopts, [&](int c, const char* arg) {
        switch (c) {
        case 'o': output = arg; break;
        case 'b': bind = true; break;
        case 'r': runtime = arg; break;
        case opt_no_strip: strip = false; break;
        case 'h': return cli::print_help(help_text);
        case 'V': return cli::print_version();
        }
        return -1;
    });
    if (st >= 0) return st;
    if (optind >= argc) return cli::usage_error("no source file named");
    // optind is the index of the first operand. For "ybasm -o out a.ybs b.ybs" it is 3 and argc is
    // 5, so 4 < 5 and b.ybs is reported.
    if (optind + 1 < argc) return cli::usage_error(std::string("unexpected argument '") + argv[optind + 1] + "'");
    std::string input = argv[optind];
    if (output.empty()) return cli::usage_error("no output named (-o FILE)");
    if (cli::same_file(input, output)) return cli::fail(output, "the output would replace the input");

    std::vector<uint8_t> text;
    std::string err;
    if (!cli::read_input(input, text, err)) return cli::fail(input, err);
    // The view borrows the bytes of text without copying them, so text must not change or go away
    // while assemble runs. The second argument is the name for the source, with a readable label
    // in place of '-'.
    asm_result r = assemble(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()),
                            input == "-" ? "<stdin>" : input);
    if (!r.ok()) {
        for (const asm_error& e : r.errors) std::fprintf(stderr, "%s\n", cli::escape(e.text()).c_str());
        return cli::status_failure;
    }
    if (bind) {
        // "yb" is appended with no separator, so self_dir() has to supply the trailing one itself.
        if (runtime.empty()) runtime = cli::self_dir() + "yb";
        std::vector<uint8_t> rt;
        std::string warning;
        // A failure here is reported against the run-time and a failure in binding against the
        // output, so the message names the right file. A warning is printed but does not stop the
        // binding.
        if (!read_runtime(runtime, strip, rt, warning, err)) return cli::fail(runtime, err);
        if (!warning.empty())
            std::fprintf(stderr, "ybasm: warning: %s: %s\n", cli::escape(runtime).c_str(),
                         cli::escape(warning).c_str());
        if (!bind_with_runtime(rt, r.bytes, output, err)) return cli::fail(output, err);
        return 0;
    }
    if (!cli::write_output(output, r.bytes, false, err)) return cli::fail(output, err);
    return 0;
}
