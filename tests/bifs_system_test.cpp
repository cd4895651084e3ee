// Bif 507, the System subroutine, through B-code: listings against a fixture
// directory, directory operations and their errors, disk space, setting the
// date and time (through the clock hook: the machine's clock is never
// touched) and the fill option.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "bifs/system.h"
#include "harness.h"
#include "bifs_files_support.h"

namespace {

// Shared by SetUp, which stamps b.txt with it, and by DetailLineOfAFile, which formats it for the
// expected line; both must use the same value.
constexpr std::time_t fixed_mtime = 1000000000;  // 2001-09-09, as a local time

// Splits on CR LF only, so a lone line feed inside a detail line stays in its element. A closing
// CR LF adds no empty element: "a\r\nb\r\n" and "a\r\nb" both give {a, b}, and an empty string
// gives no elements.
std::vector<std::string> lines_of(const std::string& s) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        size_t j = s.find("\r\n", i);
        if (j == std::string::npos) j = s.size();
        out.push_back(s.substr(i, j - i));
        i = j + 2;
    }
    return out;
}

// The names mix upper and lower case so that ignoring case shows in the order: by byte value "Zed"
// would come before "b.txt", here it must come last. "sub" holds a file and "Zed" is empty, which
// gives directory removal one case to refuse and one to accept.
class SystemBif : public temp_dir_test {
  protected:
    void SetUp() override {
        temp_dir_test::SetUp();
        write_file("b.txt", std::string(1234, 'b'));
        write_file("A.TXT", "0123456789");
        write_file("c.dat", "c");
        std::filesystem::create_directory("sub");
        write_file("sub/inside", "i");
        std::filesystem::create_directory("Zed");
        // The first element is the access time, the second the modification time. This has to
        // follow the write, which would stamp the file with the current time again.
        timespec times[2] = {{fixed_mtime, 0}, {fixed_mtime, 0}};
        utimensat(AT_FDCWD, "b.txt", times, 0);
    }
    // An error raised in the body ends up in the variable "code" and the program still exits with
    // 0, so the tests read "code" even where the call is expected to fail.
    run_result run(const std::string& decls, const std::string& body) {
        run_result r = run_program(protected_main(decls, body));
        EXPECT_EQ(r.end_text(), "program_exit(0)");
        return r;
    }
    // Names and the kind letters of the detail lines of one listing.
    struct listing {
        int code;
        std::vector<std::string> names;
        std::string kinds;
        std::vector<std::string> details;
    };
    listing list(int option, const std::string& pattern) {
        auto r = run("str names, details",
                     "bif 507(" + std::to_string(option) + ", " + lit(pattern) + ", names, details)");
        listing l{r.num("code"), lines_of(r.str("names")), "", lines_of(r.str("details"))};
        // One letter per detail line, with '?' for an empty line, so the string length also shows
        // how many detail lines there were.
        for (const auto& d : l.details) l.kinds += d.empty() ? '?' : d[0];
        return l;
    }
};

using names = std::vector<std::string>;

// Kind d marks a directory that the pattern matched, D one that option 2 adds whatever the
// pattern. Patterns ignore case, "*.*" also takes names without a dot, and a pattern that matches
// nothing gives empty lists with code 0.
TEST_F(SystemBif, ListingsInCaseInsensitiveOrder) {
    struct {
        int option;
        const char* pattern;
        names expected;
        const char* kinds;
    } cases[] = {
        {4, "", {"A.TXT", "b.txt", "c.dat", "sub", "Zed"}, "---dd"},
        {4, "*.txt", {"A.TXT", "b.txt"}, "--"},
        {4, "*.*", {"A.TXT", "b.txt", "c.dat", "sub", "Zed"}, "---dd"},
        {4, "nothing*", {}, ""},
        {2, "", {"sub", "Zed"}, "DD"},
        {2, "*.TXT", {"A.TXT", "b.txt", "sub", "Zed"}, "--DD"},
        {2, "s*", {"sub", "Zed"}, "dD"},  // matched by the pattern: listed once, kind d
        {4, "SUB\\*", {"inside"}, "-"},    // a pattern with a directory lists that directory
    };
    for (const auto& c : cases) {
        listing l = list(c.option, c.pattern);
        EXPECT_EQ(l.code, 0);
        EXPECT_EQ(l.names, c.expected) << c.option << " " << c.pattern;
        EXPECT_EQ(l.kinds, c.kinds) << c.option << " " << c.pattern;
    }
}

TEST_F(SystemBif, DetailLineOfAFile) {
    chmod("c.dat", 0444);
    listing l = list(4, "");
    ASSERT_EQ(l.details.size(), 5u);
    char when[64];
    // The text depends on the local time zone, so it is computed here instead of being written
    // out. It ends in a line feed, which is the 25th character.
    ctime_r(&fixed_mtime, when);
    ASSERT_EQ(std::strlen(when), 25u);
    // Every detail line carries the line feed of the time text before its name.
    EXPECT_EQ(l.details[1], std::string("-rw-      1234  ") + when + "  b.txt");
    // The size is right-aligned in ten columns after the four mode characters. The comparison
    // stops at 16 characters because the time of c.dat is not fixed.
    EXPECT_EQ(l.details[2].substr(0, 16), "-r--         1  ") << "read-only";
    EXPECT_EQ(l.details[3].substr(0, 4), "drw-");
}

TEST_F(SystemBif, ListingTooLongForItsVariableWritesNothing) {
    // Only names has a limit. The details would fit their variable, yet they must stay unwritten
    // too.
    auto r = run("str names*3, details", "smov \"old\", names\n  bif 507(4, \"\", names, details)");
    EXPECT_EQ(r.num("code"), 1106);
    EXPECT_EQ(r.str("names"), "old");
    EXPECT_EQ(r.str("details"), "");
}

// The rows run in order on one directory and build on each other: the first creates the directory
// that the second finds existing, and "moved" must exist before it can be refused the name of
// b.txt. Reordering rows changes the expected codes.
TEST_F(SystemBif, DirectoryOperationsAndTheirErrors) {
    struct {
        const char* call;
        int code;
    } cases[] = {
        {"bif 507(3, \"NewDir\", s2, s3)", 0},
        {"bif 507(3, \"NEWDIR\", s2, s3)", 9002},      // exists, whatever the case
        {"bif 507(3, \"nodir\\\\x\", s2, s3)", 9002},
        {"bif 507(6, \"sub\", s2, s3)", 9001},          // not empty
        {"bif 507(6, \"missing\", s2, s3)", 9003},
        {"bif 507(6, \"zed\", s2, s3)", 0},
        {"bif 507(7, \"C.DAT\", s2, s3)", 0},
        {"bif 507(7, \"missing\", s2, s3)", 9003},
        {"bif 507(7, \"sub\", s2, s3)", 9001},
        {"bif 507(5, \"a.txt\", \"moved\", s3)", 0},
        {"bif 507(5, \"missing\", \"x\", s3)", 3},      // the file status itself
        {"bif 507(5, \"moved\", \"B.TXT\", s3)", 4},
        {"bif 507(1, \"nope\", s2, s3)", -11267},
        {"bif 507(1, \"\", s2, s3)", 0},
        {"bif 507(12, \"\", s2, s3)", -11269},
        {"bif 507(-1, \"\", s2, s3)", -11269},
    };
    for (const auto& c : cases) {
        auto r = run("str s2, s3", c.call);
        EXPECT_EQ(r.num("code"), c.code) << c.call;
    }
    EXPECT_TRUE(std::filesystem::is_directory("NewDir"));
    EXPECT_FALSE(exists("Zed"));
    EXPECT_FALSE(exists("c.dat"));
    EXPECT_EQ(read_file("moved"), "0123456789");
    // The full size shows that the refused rename did not overwrite b.txt.
    EXPECT_EQ(read_file("b.txt").size(), 1234u);
}

// Option 7 refuses a read-only file with 9001, as the file bif does with
// status 1; the data stays.
TEST_F(SystemBif, ReadOnlyFileSurvivesOption7) {
    write_file("keep.dat", "precious");
    // On POSIX systems removing a file needs write permission on its directory, not on the file,
    // so a plain unlink would succeed here. The refusal has to come from looking at the file's own
    // mode.
    chmod("keep.dat", 0444);
    auto r = run("str s2, s3", "bif 507(7, \"keep.dat\", s2, s3)");
    EXPECT_EQ(r.num("code"), 9001);
    EXPECT_EQ(read_file("keep.dat"), "precious");
    // With only the mode changed, the same call now succeeds, which pins the refusal on the
    // missing write permission.
    chmod("keep.dat", 0644);
    r = run("str s2, s3", "bif 507(7, \"keep.dat\", s2, s3)");
    EXPECT_EQ(r.num("code"), 0);
    EXPECT_FALSE(exists("keep.dat"));
}

TEST_F(SystemBif, CurrentDirectoryOptions) {
    // Option 0 must come first, since option 1 then changes the working directory of the whole
    // process. That change outlasts the program run and is checked below.
    auto r = run("str here, s2, s3", "bif 507(0, here, s2, s3)\n  bif 507(1, \"SUB\", s2, s3)");
    EXPECT_EQ(r.num("code"), 0);
    EXPECT_EQ(r.str("here"), std::filesystem::canonical(dir).string());
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::canonical(dir / "sub"));
}

TEST_F(SystemBif, DiskSpaceAddsUpToTheDrive) {
    auto r = run("str used, free, s3", "bif 507(8, used, free, s3)");
    EXPECT_EQ(r.num("code"), 0);
    // Decodes an 8-byte string as a double stored with its most significant byte first: 3F F0
    // followed by six zero bytes is 1.0.
    auto value = [](const std::string& s) {
        EXPECT_EQ(s.size(), 8u);
        uint64_t bits = 0;
        for (unsigned char c : s) bits = bits << 8 | c;
        double d;
        std::memcpy(&d, &bits, 8);
        return d;
    };
    struct statvfs fs;
    ASSERT_EQ(statvfs(".", &fs), 0);
    // Only the sum is compared, because other processes can shift space between used and free at
    // any moment. Byte counts below 2^53 are exact in a double, so plain equality works.
    EXPECT_EQ(value(r.str("used")) + value(r.str("free")), double(fs.f_frsize) * double(fs.f_blocks));
    EXPECT_GT(value(r.str("free")), 0);
}

// The count is text: leading blanks and a sign are accepted and reading stops at the first other
// character, so "5z" is 5 and "none" is 0. Only the first character of the fill string is used,
// and an empty one fills with NUL. The initial "before" shows that a count of zero or less still
// empties the variable.
TEST_F(SystemBif, FillOption) {
    struct {
        const char* count;
        const char* with;
        std::string expected;
    } cases[] = {
        {"3", "xyz", "xxx"},
        {"0", "xyz", ""},
        {"  +2", "ab", "aa"},
        {"-4", "x", ""},
        {"5z", "-", "-----"},
        {"none", "q", ""},
        {"2", "", std::string(2, '\0')},
    };
    for (const auto& c : cases) {
        auto r = run("str out", std::string("smov \"before\", out\n  bif 507(11, ") + lit(c.count) + ", out, " +
                                    lit(c.with) + ")");
        EXPECT_EQ(r.num("code"), 0);
        EXPECT_EQ(r.str("out"), c.expected) << c.count << " " << c.with;
    }
    auto r = run("str out*4", "bif 507(11, \"5\", out, \"x\")");
    EXPECT_EQ(r.num("code"), 1106);
}

// What the clock hook was asked to do.
std::vector<std::tm> clock_calls;
// Returned by the hook: 0 for success, otherwise an errno value. It and clock_calls are globals
// that outlive a test, so they are set anew before each use.
int clock_answer = 0;
int record_clock(const std::tm& t) {
    clock_calls.push_back(t);
    return clock_answer;
}

TEST_F(SystemBif, SettingDateAndTimeGoesThroughTheSystem) {
    system_bifs.clock_set = record_clock;
    clock_calls.clear();
    clock_answer = 0;
    auto r = run("str s2, s3", "bif 507(9, \"20030215\", s2, s3)\n  bif 507(10, \"12:34:56\", s2, s3)");
    EXPECT_EQ(r.num("code"), 0);
    ASSERT_EQ(clock_calls.size(), 2u);
    // std::tm counts years from 1900 and months from 0, so 2003 is 103 and February is 1.
    EXPECT_EQ(clock_calls[0].tm_year, 103);
    EXPECT_EQ(clock_calls[0].tm_mon, 1);
    EXPECT_EQ(clock_calls[0].tm_mday, 15);
    EXPECT_EQ(clock_calls[1].tm_hour, 12);
    EXPECT_EQ(clock_calls[1].tm_min, 34);
    EXPECT_EQ(clock_calls[1].tm_sec, 56);
    EXPECT_TRUE(r.log.empty());
}

// There are three outcomes. A wrong length gives code 1 with no hook call and no log. Eight
// characters that form no valid date or time give code 0, no hook call and a logged 22 (EINVAL). A
// valid value that the hook refuses gives code 0, one call and the hook's own errno in the log.
TEST_F(SystemBif, RefusedOrMalformedDatesAndTimes) {
    system_bifs.clock_set = record_clock;
    struct {
        const char* call;
        int answer;
        int code;
        size_t calls;
        const char* log;
    } cases[] = {
        {"bif 507(9, \"2003021\", s2, s3)", 0, 1, 0, nullptr},       // not 8 characters
        {"bif 507(10, \"12:34:567\", s2, s3)", 0, 1, 0, nullptr},
        {"bif 507(9, \"20030215\", s2, s3)", EPERM, 0, 1, "set date failed: 1"},
        {"bif 507(10, \"23:59:59\", s2, s3)", EPERM, 0, 1, "set time failed: 1"},
        {"bif 507(9, \"20030230\", s2, s3)", 0, 0, 0, "set date failed: 22"},  // no 30 February
        {"bif 507(9, \"2003ab01\", s2, s3)", 0, 0, 0, "set date failed: 22"},  // month 0
        {"bif 507(10, \"24:00:00\", s2, s3)", 0, 0, 0, "set time failed: 22"},
    };
    for (const auto& c : cases) {
        clock_calls.clear();
        clock_answer = c.answer;
        auto r = run("str s2, s3", c.call);
        EXPECT_EQ(r.num("code"), c.code) << c.call;
        EXPECT_EQ(clock_calls.size(), c.calls) << c.call;
        // The whole log is compared, so a second message would fail as well; a null log in the
        // table means nothing may be logged.
        if (c.log) EXPECT_EQ(r.log, std::vector<std::string>{c.log}) << c.call;
        else EXPECT_TRUE(r.log.empty()) << c.call;
    }
}

}  // namespace
