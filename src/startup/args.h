// The argument vector and the program arguments.
//
// Entry 0 is the running executable's full path; the rest are the tokens of
// the command-line text. On Linux the system hands over an argv, so the
// arguments are first joined with single blanks into that text, which is then
// cut at runs of spaces exactly as the original platform cut it: no quoting,
// no other white space separates, no empty tokens. A program thus sees the
// same tokens it would have seen there (a  "b c" gives a, "b and c").
#pragma once

#include <string>
#include <vector>

// argv[1..] joined with single blanks.
std::string join_arguments(int argc, const char* const* argv);
// Tokens of a command-line text, cut at every run of spaces.
std::vector<std::string> split_command_line(const std::string& text);
// Entry 0 followed by the tokens; its size is argc.
std::vector<std::string> build_argument_vector(const std::string& exe_path,
                                               const std::string& command_line);

// The running executable's path, from /proc/self/exe (`fallback` if that
// cannot be read).
std::string self_exe_path(const char* fallback);
