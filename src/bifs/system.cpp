// Bif 507, the native body of the language's System subroutine: one entry
// point whose option selects a directory operation, a listing, the disk
// space, setting the date or time, or filling a string. Results come back
// through the string operands.
#include "bifs/system.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/process.h"
#include "bifs/args.h"
#include "bifs/bifs.h"
#include "bifs/files.h"
#include "bifs/paths.h"
#include "vm/errors.h"
#include "vm/operands.h"
#include "vm/values/string.h"

// Carries out one of twelve file-system, clock or string jobs chosen by number. The entry point at
// the end reads the operands and hands them to a helper, which turns them into host names or
// numbers, makes the system call and then either stores string results or raises an error code.
// Listings and disk figures are built whole before they are stored, so a raise on the way leaves
// the outputs alone. The lasting state is a pointer to the clock setter, through which dates and
// times are set.
system_state system_bifs;

void system_reset() { system_bifs = system_state{}; }

int system_clock_set_default(const std::tm& local) {
    std::tm t = local;
    // A negative value makes mktime work out for itself whether summer time applies on that date;
    // the flag copied from the caller belongs to the current time.
    t.tm_isdst = -1;
    // A result of -1 is also the valid time one second before the epoch, so errno is cleared here
    // to tell the two apart.
    errno = 0;
    std::time_t when = std::mktime(&t);
    if (when == static_cast<std::time_t>(-1) && errno != 0) return errno;
    timespec ts{when, 0};
    return clock_settime(CLOCK_REALTIME, &ts) == 0 ? 0 : errno;
}

namespace {

// One number can stand for several failures: 9003 is raised for a missing name, but also when
// mkdir meets EACCES and when statvfs fails.
enum : int32_t {
    err_invalid_directory = -11267,
    err_no_current_directory = -11268,
    err_unknown_option = -11269,
    err_no_stat = -11270,
    err_no_such_file = 9003,
    err_protected = 9001,
    err_disk_trouble = 9002,
};

constexpr size_t directory_max = 1023;

// Assigns both texts, or raises 1106 before either is written.
void set_pair(vmaddr a, const std::string& ta, vmaddr b, const std::string& tb) {
    if (ta.size() > size_t(cell_maxlen(a)) || tb.size() > size_t(cell_maxlen(b))) raise_error(err_string_too_long);
    string_set_bytes(a, ta.data(), static_cast<int32_t>(ta.size()));
    string_set_bytes(b, tb.data(), static_cast<int32_t>(tb.size()));
}

// The eight-byte big-endian form of NUM$.
std::string num_string(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    std::string s(8, '\0');
    // Shifts of 56, 48 and so on down to 0 put the high byte first whatever the host's byte order:
    // 1.0 gives 3F F0 and six zero bytes.
    for (int i = 0; i < 8; ++i) s[i] = static_cast<char>(bits >> (56 - 8 * i));
    return s;
}

// --- listings --------------------------------------------------------------

struct listing_entry {
    std::string name;
    bool added_directory;  // found by the subdirectory pass of option 2
};

bool is_directory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string in_dir(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

std::vector<std::string> directory_names(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    // A directory that can't be opened gives no names, so list_directory ends with two empty texts
    // and no error.
    if (!d) return names;
    while (dirent* e = readdir(d)) names.emplace_back(e->d_name);
    closedir(d);
    return names;
}

void list_directory(int32_t option, vmaddr s1, vmaddr s2, vmaddr s3) {
    std::string pattern = name_from_cell(s1, SIZE_MAX);
    std::string dir, last;
    // With an empty pattern, option 2 skips the name match and lists subdirectories alone, while
    // option 4 falls back to *.* and matches names.
    bool match_any = !pattern.empty() || option == 4;
    if (pattern.empty()) last = "*.*";
    else split_host_pattern(pattern, dir, last);

    std::vector<std::string> names = directory_names(dir);
    std::vector<listing_entry> list;
    if (match_any)
        for (const auto& n : names)
            if (name_matches(last, n)) list.push_back({n, false});
    // Option 2 adds the subdirectories the pattern missed. With *.c, a directory src comes in here
    // and is shown as D, whereas one the pattern had matched keeps its single entry and is shown
    // as d.
    if (option == 2) {
        for (const auto& n : names) {
            if (!is_directory(in_dir(dir, n))) continue;
            bool listed = std::any_of(list.begin(), list.end(),
                                      [&](const listing_entry& e) { return name_compare(e.name, n) == 0; });
            if (!listed) list.push_back({n, true});
        }
    }
    // Directory order means nothing; equal names (in different case) go in byte order.
    std::sort(list.begin(), list.end(), [](const listing_entry& a, const listing_entry& b) {
        int c = name_compare(a.name, b.name);
        return c != 0 ? c < 0 : a.name < b.name;
    });

    std::string name_list, details;
    for (const auto& e : list) {
        if (e.name == "." || e.name == "..") continue;
        name_list += e.name;
        name_list += "\r\n";
        std::string path = in_dir(dir, e.name);
        struct stat st;
        // A link that leads nowhere is still listed, as the link itself.
        if (stat(path.c_str(), &st) != 0 && lstat(path.c_str(), &st) != 0) raise_error(err_no_stat);
        char kind = S_ISDIR(st.st_mode) ? (e.added_directory ? 'D' : 'd') : '-';
        char writable = (st.st_mode & S_IWUSR) ? 'w' : '-';
        char when[64];
        // The fallback has the 25 characters of a ctime_r text, its newline included, so the line
        // keeps the same layout.
        if (!ctime_r(&st.st_mtime, when)) std::strcpy(when, "??? ??? ?? ??:??:?? ????\n");
        char line[64 + 2 * NAME_MAX];
        std::snprintf(line, sizeof line, "%cr%c%c%10ld  %s  %s", kind, writable, '-',
                      static_cast<long>(st.st_size), when, e.name.c_str());
        details += line;
        details += "\r\n";
    }
    set_pair(s2, name_list, s3, details);
}

// --- date and time ---------------------------------------------------------

// Digits of s (C library atoi: blanks, a sign, leading digits; 0 when none).
int field(const std::string& s, size_t from, size_t n) { return std::atoi(s.substr(from, n).c_str()); }

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, as it indexes the table; set_clock tests the month first, and && stops before
// this call.
int days_in_month(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : days[m - 1];
}

// Replaces either the date or the time of day in the current local time and passes the result to
// the installed setter. A bad field or a refusal is logged and the program gets no error; a text
// that isn't eight bytes long raises.
void set_clock(int32_t option, vmaddr s1) {
    vmaddr block = cell_block(s1);
    if (str_len(block) != 8) raise_error(1);
    str_bytes b = string_bytes(block);
    std::string s(reinterpret_cast<const char*>(b.p), 8);
    std::time_t now = std::time(nullptr);
    std::tm t;
    localtime_r(&now, &t);
    bool valid;
    if (option == 9) {
        // Reads YYYYMMDD: 20240229 gives 2024, 2 and 29, which passes because 2024 is a leap year.
        int y = field(s, 0, 4), m = field(s, 4, 2), d = field(s, 6, 2);
        // The kernel would take 2003-02-30 as 2 March; the original system refused it.
        valid = y >= 1601 && m >= 1 && m <= 12 && d >= 1 && d <= days_in_month(y, m);
        t.tm_year = y - 1900;
        t.tm_mon = m - 1;
        t.tm_mday = d;
    } else {
        // Hours, minutes and seconds sit at offsets 0, 3 and 6, as in 12:34:56; the bytes at 2 and
        // 5 are skipped unchecked.
        int h = field(s, 0, 2), mi = field(s, 3, 2), sec = field(s, 6, 2);
        valid = h >= 0 && h <= 23 && mi >= 0 && mi <= 59 && sec >= 0 && sec <= 59;
        t.tm_hour = h;
        t.tm_min = mi;
        t.tm_sec = sec;
    }
    int e = valid ? system_bifs.clock_set(t) : EINVAL;
    if (e != 0) debug_log(option == 9 ? "set date failed: %d" : "set time failed: %d", e);
}

// --- the rest --------------------------------------------------------------

// Decimal value of s (blanks, an optional sign, digits; 0 when none),
// saturating at the 32-bit ends.
int32_t decimal_value(vmaddr cell) {
    str_bytes b = cell_bytes(cell);
    uint32_t i = 0;
    while (i < b.n && b.p[i] == ' ') ++i;
    bool negative = false;
    if (i < b.n && (b.p[i] == '+' || b.p[i] == '-')) negative = b.p[i++] == '-';
    int64_t v = 0;
    // The cap of 2^32 lies beyond both 32-bit ends and keeps v * 10 from overflowing however many
    // digits follow. For -99999999999, v stops at 4294967296 and the final clamp gives
    // -2147483648.
    for (; i < b.n && b.p[i] >= '0' && b.p[i] <= '9'; ++i) v = std::min<int64_t>(v * 10 + (b.p[i] - '0'), 1ll << 32);
    if (negative) v = -v;
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

void fill_string(vmaddr s1, vmaddr s2, vmaddr s3) {
    int32_t n = std::max(decimal_value(s1), 0);
    str_bytes with = cell_bytes(s3);
    // The byte is taken before s2 is replaced: s3 may be the same variable.
    uint8_t c = with.n > 0 ? with.p[0] : 0;
    vmaddr block = string_prepare_new(s2, n);
    vm_wr32(block + 4, static_cast<uint32_t>(n));
    std::memset(vm_ptr(str_text(block)), c, static_cast<size_t>(n));
}

void disk_space(vmaddr s1, vmaddr s2) {
    struct statvfs fs;
    if (statvfs(".", &fs) != 0) raise_error(err_no_such_file);
    double unit = static_cast<double>(fs.f_frsize);
    double total = unit * static_cast<double>(fs.f_blocks);
    // f_bavail leaves out blocks reserved for the superuser, so those count as used in s1. The
    // products are taken in double, where large block counts can't overflow.
    double free = unit * static_cast<double>(fs.f_bavail);
    set_pair(s1, num_string(total - free), s2, num_string(free));
}

// Runs the operation and maps its errno to an error code. raise_error doesn't return, so an errno
// that no case picks out breaks from the switch and ends as 9002; removing a directory that still
// has entries gives 9001.
void directory_call(int32_t option, const std::string& name) {
    std::string path = host_path(name);
    int e = 0;
    if (option == 7) e = file_delete_errno(name);  // refuses a read-only file
    else if ((option == 3 ? mkdir(path.c_str(), 0777) : rmdir(path.c_str())) != 0) e = errno;
    if (e == 0) return;
    switch (option) {
    case 3:
        if (e == EACCES) raise_error(err_no_such_file);
        if (e == ENOTEMPTY) raise_error(err_protected);
        break;
    case 6:
        if (e == ENOENT) raise_error(err_no_such_file);
        if (e == ENOTEMPTY || e == EEXIST) raise_error(err_protected);
        break;
    default:
        // The original platform refused to delete a read-only file or a directory with EACCES.
        if (e == EACCES || e == EPERM || e == EISDIR) raise_error(err_protected);
        if (e == ENOENT) raise_error(err_no_such_file);
        break;
    }
    raise_error(err_disk_trouble);
}

}  // namespace

// N option, S s1, S s2, S s3
void bif_system() {
    // All four operands are read in order before the option is looked at, so an option that uses
    // none of them still consumes them.
    int32_t option = read_int_operand();
    vmaddr s1 = string_operand();
    vmaddr s2 = string_operand();
    vmaddr s3 = string_operand();

    switch (option) {
    case 0: {
        std::string cwd = current_directory_text();
        if (cwd.empty()) raise_error(err_no_current_directory);
        if (cwd.size() > directory_max) cwd.resize(directory_max);
        string_set_bytes(s1, cwd.data(), static_cast<int32_t>(cwd.size()));
        return;
    }
    case 1: {
        std::string name = name_from_cell(s1, SIZE_MAX);
        // An empty name leaves the current directory as it is and raises nothing.
        if (!name.empty() && chdir(host_path(name).c_str()) != 0) raise_error(err_invalid_directory);
        return;
    }
    case 2:
    case 4:
        return list_directory(option, s1, s2, s3);
    case 3:
    case 6:
    case 7:
        return directory_call(option, name_from_cell(s1, SIZE_MAX));
    case 5: {
        int32_t status = file_rename_names(name_from_cell(s1, SIZE_MAX), name_from_cell(s2, SIZE_MAX));
        if (status != file_ok) raise_error(status);
        return;
    }
    case 8:
        return disk_space(s1, s2);
    case 9:
    case 10:
        return set_clock(option, s1);
    case 11:
        return fill_string(s1, s2, s3);
    default:
        raise_error(err_unknown_option);
    }
}
