// The path translation every file bif uses.
#include <gtest/gtest.h>

#include <filesystem>

#include "bifs/paths.h"
#include "bifs_files_support.h"

TEST(FilesPaths, SlashesAndDriveLetters) {
    struct { const char* in; const char* out; } cases[] = {
        {"C:\\DATA\\A.TXT", "/DATA/A.TXT"},
        {"c:rel\\x", "rel/x"},          // drive-relative: the current directory
        {"sub\\file", "sub/file"},
        {"/already/unix", "/already/unix"},
        {"1:x", "1:x"},                 // not a drive letter
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(slash_path(c.in), c.out) << c.in;
}

TEST(FilesPaths, WildcardsIgnoreCase) {
    struct { const char* pattern; const char* name; bool match; } cases[] = {
        {"*.*", "README", true},
        {"*.*", "a.b.c", true},
        {"*", "x.txt", true},
        {"*.TXT", "notes.txt", true},
        {"*.TXT", "notes.txt.bak", false},
        {"*.TXT", "txt", false},
        {"N?TES.*", "notes.md", true},
        {"NOTES.*", "notes", true},      // no extension matches ".*"
        {"*.", "Makefile", true},        // "*." takes names without extension
        {"*.", "a.c", false},
        {"a*b*c", "aXXbYYc", true},
        {"a*b*c", "aXXbYY", false},
        {"?", "ab", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(name_matches(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
}

TEST(FilesPaths, CompareInLowerCase) {
    EXPECT_EQ(name_compare("ABC", "abc"), 0);
    EXPECT_LT(name_compare("_x", "ax"), 0);   // '_' sorts before letters taken in lower case
    EXPECT_LT(name_compare("ab", "ABC"), 0);
    EXPECT_GT(name_compare("b", "A"), 0);
}

using FilesPathLookup = temp_dir_test;

TEST_F(FilesPathLookup, CaseInsensitiveComponentByComponent) {
    std::filesystem::create_directories("Sub/Deeper");
    write_file("data.txt", "x");
    write_file("Sub/Deeper/Inner.TXT", "y");
    EXPECT_EQ(host_path("DATA.TXT"), "data.txt");
    EXPECT_EQ(host_path("sub\\DEEPER\\inner.txt"), "Sub/Deeper/Inner.TXT");
    EXPECT_EQ(host_path((dir / "SUB" / "deeper").string()), (dir / "Sub" / "Deeper").string());
    // A new file keeps the case written; the directories above it are found.
    EXPECT_EQ(host_path("SUB\\New.Txt"), "Sub/New.Txt");
    // From the first missing component on, the rest stays as written.
    EXPECT_EQ(host_path("Missing\\SUB\\x"), "Missing/SUB/x");
}

TEST_F(FilesPathLookup, ExactNameFirstThenByteOrder) {
    write_file("AB", "1");
    write_file("ab", "2");
    EXPECT_EQ(host_path("ab"), "ab");
    EXPECT_EQ(host_path("AB"), "AB");
    EXPECT_EQ(host_path("Ab"), "AB");
}

TEST_F(FilesPathLookup, NewNameKeepsItsLastComponent) {
    std::filesystem::create_directories("Dir");
    write_file("Dir/old", "1");
    EXPECT_EQ(host_path_for_new_name("DIR\\OLD"), "Dir/OLD");
    std::string d, last;
    split_host_pattern("dir\\*.TXT", d, last);
    EXPECT_EQ(d, "Dir");
    EXPECT_EQ(last, "*.TXT");
    split_host_pattern("*.*", d, last);
    EXPECT_EQ(d, "");
    EXPECT_EQ(last, "*.*");
}

TEST_F(FilesPathLookup, TrailingDotsAndBlanksCountOnlyWhenTheNameExistsWithThem) {
    std::filesystem::create_directories("Dir");
    write_file("Dir/a.txt", "1");
    write_file("b.", "2");
    struct { const char* in; const char* out; } cases[] = {
        {"DIR.\\A.TXT.", "Dir/a.txt"},   // each component on its own
        {"dir \\a.txt  ", "Dir/a.txt"},
        {"b.", "b."},                    // there as written: taken as it is
        {"B.", "b."},                    // there in another case
        {"new.. ", "new"},               // a new name is made without them
        {"Dir\\New. ", "Dir/New"},
        {"..\\x.", "../x"},              // dots-only components keep them
        {"...", "..."},
    };
    for (const auto& c : cases) EXPECT_EQ(host_path(c.in), c.out) << c.in;
    EXPECT_EQ(host_path_for_new_name("DIR\\renamed.txt."), "Dir/renamed.txt");
    EXPECT_EQ(host_path_to_open("nul"), "/dev/null");
    EXPECT_EQ(host_path_to_open("NUL."), "NUL");    // only the whole name
    EXPECT_EQ(host_path_to_open("Dir\\NUL"), "Dir/NUL");
    EXPECT_EQ(host_path("NUL"), "NUL");
}
