#include "bifs/paths.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "vm/values/string.h"

std::string name_from_cell(vmaddr cell, size_t max_chars) {
    vmaddr block = cell_block(cell);
    size_t n = static_cast<size_t>(std::max<int32_t>(str_len(block), 0));
    n = std::min(n, max_chars);
    const char* text = reinterpret_cast<const char*>(vm_ptr(str_text(block)));
    const void* nul = std::memchr(text, 0, n);
    if (nul) n = static_cast<size_t>(static_cast<const char*>(nul) - text);
    return std::string(text, n);
}

std::string slash_path(std::string_view name) {
    std::string s(name);
    std::replace(s.begin(), s.end(), '\\', '/');
    if (s.size() >= 2 && std::isalpha(static_cast<unsigned char>(s[0])) && s[1] == ':') s.erase(0, 2);
    return s;
}

namespace {

bool exists(const std::string& p) {
    struct stat st;
    return lstat(p.empty() ? "." : p.c_str(), &st) == 0;
}

int lower(int c) { return std::tolower(static_cast<unsigned char>(c)); }

bool same_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// The entry of directory `dir` ("" for the current one) whose name equals
// `component` without regard to case; the first in byte order, or "".
std::string find_ignoring_case(const std::string& dir, std::string_view component) {
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return {};
    std::string best;
    while (dirent* e = readdir(d)) {
        std::string_view n(e->d_name);
        if (same_ignoring_case(n, component) && (best.empty() || n < best)) best = n;
    }
    closedir(d);
    return best;
}

// Trailing dots and blanks of a name component did not count on the
// original platform's file system: "A.TXT." and "a.txt " were a.txt there.
// A component of dots only ("." and "..") keeps them.
std::string without_trailing_dots(const std::string& part) {
    size_t last = part.find_last_not_of(". ");
    if (last == std::string::npos) return part;
    return part.substr(0, last + 1);
}

// The components of a slashed path, and whether it starts at the root or
// ends with a slash.
struct split_path {
    bool absolute = false;
    bool trailing_slash = false;
    std::vector<std::string> parts;
};

split_path split(const std::string& s) {
    split_path r;
    r.absolute = !s.empty() && s[0] == '/';
    r.trailing_slash = s.size() > 1 && s.back() == '/';
    size_t i = 0;
    while (i < s.size()) {
        size_t j = s.find('/', i);
        if (j == std::string::npos) j = s.size();
        if (j > i) r.parts.emplace_back(s, i, j - i);
        i = j + 1;
    }
    return r;
}

std::string join(const std::string& dir, const std::string& part) {
    if (dir.empty()) return part;
    if (dir.back() == '/') return dir + part;
    return dir + "/" + part;
}

// Looks up parts[0 .. count-1] one at a time; see host_path.
std::string resolve(const split_path& p, size_t count) {
    std::string dir = p.absolute ? "/" : "";
    bool lost = false;  // a component had no match: the rest is kept as written
    for (size_t i = 0; i < count; ++i) {
        const std::string& part = p.parts[i];
        std::string bare = without_trailing_dots(part);
        std::string candidate = join(dir, part);
        if (!lost && part != "." && part != ".." && !exists(candidate)) {
            std::string found = find_ignoring_case(dir, part);
            if (found.empty() && bare != part)
                found = exists(join(dir, bare)) ? bare : find_ignoring_case(dir, bare);
            if (found.empty()) lost = true;
            else candidate = join(dir, found);
        }
        // A name that is not there is made without them, as the original
        // platform made it.
        if (lost) candidate = join(dir, bare);
        dir = candidate;
    }
    return dir;
}

}  // namespace

std::string host_path(std::string_view name) {
    std::string s = slash_path(name);
    if (s.empty() || exists(s)) return s;
    split_path p = split(s);
    std::string r = resolve(p, p.parts.size());
    if (p.trailing_slash) r += '/';
    return r;
}

std::string host_path_for_new_name(std::string_view name) {
    std::string s = slash_path(name);
    split_path p = split(s);
    if (p.parts.empty()) return s;
    return join(resolve(p, p.parts.size() - 1), without_trailing_dots(p.parts.back()));
}

std::string host_path_to_open(std::string_view name) {
    if (same_ignoring_case(name, "NUL")) return "/dev/null";
    return host_path(name);
}

void split_host_pattern(std::string_view pattern, std::string& dir, std::string& last) {
    std::string s = slash_path(pattern);
    size_t slash = s.rfind('/');
    if (slash == std::string::npos) {
        dir.clear();
        last = s;
        return;
    }
    last = s.substr(slash + 1);
    dir = slash == 0 ? "/" : host_path(s.substr(0, slash));
}

namespace {

bool glob_match(std::string_view p, std::string_view n) {
    size_t pi = 0, ni = 0;
    size_t star = std::string_view::npos, mark = 0;
    while (ni < n.size()) {
        if (pi < p.size() && (p[pi] == '?' || (p[pi] != '*' && lower(p[pi]) == lower(n[ni])))) {
            ++pi;
            ++ni;
        } else if (pi < p.size() && p[pi] == '*') {
            star = pi++;
            mark = ni;
        } else if (star != std::string_view::npos) {
            pi = star + 1;
            ni = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    return pi == p.size();
}

}  // namespace

bool name_matches(std::string_view pattern, std::string_view name) {
    if (pattern == "*.*" || glob_match(pattern, name)) return true;
    if (name.find('.') != std::string_view::npos) return false;
    // Names without an extension match "NAME.*" and "NAME." as if they ended in a dot.
    if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*")
        return glob_match(pattern.substr(0, pattern.size() - 2), name);
    if (pattern.size() >= 1 && pattern.back() == '.' && pattern != "." && pattern != "..")
        return glob_match(pattern.substr(0, pattern.size() - 1), name);
    return false;
}

int name_compare(std::string_view a, std::string_view b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        int d = lower(a[i]) - lower(b[i]);
        if (d) return d;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}
