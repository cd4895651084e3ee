// The command-line conventions shared by ybasm, ybdis and ybbind, so the
// three behave alike: getopt_long parsing, --help on standard output with
// status 0, --version, "PROG: FILE: reason" messages with unprintable bytes
// escaped, "-" for standard input and output, and write errors (a full
// disk) reported with a non-zero status.
#pragma once

#include <getopt.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// Exit statuses: 1 for a failure of the work itself, 2 for a command line
// that cannot be used.
constexpr int status_failure = 1;
constexpr int status_usage = 2;

// The version of the project, from CMake's project(VERSION).
const char* version();

// The program's name for messages, set once by init().
void init(const char* program);
const char* program();

// `s` with control bytes, DEL and bytes that are not part of a valid UTF-8
// sequence written as \xNN, so a message is one readable line whatever
// bytes a file name or a source holds.
std::string escape(std::string_view s);

// "PROG: reason" / "PROG: FILE: reason" on standard error, escaped.
// Both return status_failure so a caller can `return cli::fail(...)`.
int fail(std::string_view reason);
int fail(std::string_view file, std::string_view reason);

// A usage error: "PROG: reason" and "Try 'PROG --help'." on standard
// error; returns status_usage.
int usage_error(std::string_view reason);

// Prints the version line on standard output; returns 0 (or 1 when
// standard output cannot be written).
int print_version();
// Prints `text` on standard output; returns 0 (or 1 when standard output
// cannot be written, as for --help > /dev/full).
int print_help(std::string_view text);

// Runs getopt_long over argv. Each option error is reported in our form
// ("option requires an argument", "unknown option") and returns
// status_usage; on success returns -1 with every option handed to
// `on_option(code, optarg)`, which may itself return a status to stop.
template <class F>
int parse(int argc, char** argv, const char* shortopts, const option* longopts, F on_option) {
    opterr = 0;
    optind = 1;
    for (;;) {
        int prev = optind;
        int c = getopt_long(argc, argv, shortopts, longopts, nullptr);
        if (c == -1) return -1;
        if (c == '?' || c == ':') {
            // getopt has stepped past the option it refuses (a cluster of
            // short options aside), so argv[optind - 1] names its form.
            std::string last = optind > prev && optind - 1 < argc ? argv[optind - 1] : "";
            std::string what;
            if (last.rfind("--", 0) == 0)
                what = last.substr(0, last.find('='));
            else
                what = std::string("-") + char(optopt);
            return usage_error(c == ':' ? "option '" + what + "' requires an argument"
                                        : "unknown option '" + what + "'");
        }
        int r = on_option(c, optarg);
        if (r >= 0) return r;
    }
}

// The whole of a file, or of standard input for "-". A directory, or a
// file that cannot be opened or read, fails with err = "reason" (the
// caller names the file).
bool read_input(const std::string& path, std::vector<uint8_t>& bytes, std::string& err);

// Writes `bytes` to `path`: "-" is standard output; a regular file (or a
// path that does not exist yet) is written beside and renamed over, so a
// failure leaves the old file; any other existing file (a device, a pipe)
// is written in place. Every write error, the last flush included, fails
// with err = "reason".
bool write_output(const std::string& path, const std::vector<uint8_t>& bytes, bool executable,
                  std::string& err);

// True when writing `output` would replace `input` (the same name, or
// the same file through another name or link). "-" is never the same.
bool same_file(const std::string& input, const std::string& output);

// The path of the running executable's directory, with a trailing slash
// ("" when unknown), for finding the yb beside a tool.
std::string self_dir();

}  // namespace cli
