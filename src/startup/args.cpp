#include "startup/args.h"

#include <unistd.h>

#include <climits>

std::string join_arguments(int argc, const char* const* argv) {
    std::string text;
    for (int i = 1; i < argc; i++) {
        if (i > 1) text += ' ';
        text += argv[i];
    }
    return text;
}

std::vector<std::string> split_command_line(const std::string& text) {
    std::vector<std::string> tokens;
    size_t i = 0, n = text.size();
    while (i < n) {
        while (i < n && text[i] == ' ') i++;
        size_t start = i;
        while (i < n && text[i] != ' ') i++;
        if (i > start) tokens.emplace_back(text, start, i - start);
    }
    return tokens;
}

std::vector<std::string> build_argument_vector(const std::string& exe_path,
                                               const std::string& command_line) {
    std::vector<std::string> v{exe_path};
    for (auto& t : split_command_line(command_line)) v.push_back(std::move(t));
    return v;
}

std::string self_exe_path(const char* fallback) {
    // The original kept 260 characters; a Linux path can be longer, and a cut
    // one would name another file, so the whole path is kept.
    std::string buf(PATH_MAX, '\0');
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n <= 0 || size_t(n) >= buf.size()) return fallback ? fallback : "";
    buf.resize(size_t(n));
    return buf;
}
