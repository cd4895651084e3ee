// Bound executables: the trailer helpers and the ybbind program.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "bound.h"
#include "startup_support.h"

using namespace startup_test;

namespace {

TEST(Bind, LayoutAndRoundTrip) {
    temp_dir dir;
    const std::vector<uint8_t> runtime(777, 0xCC);
    const auto image = tiny_image::bytes();
    write_bytes(dir / "rt", runtime);
    std::string err;
    ASSERT_TRUE(bind_executable(dir / "rt", image, dir / "prog", err)) << err;
    EXPECT_EQ(read_bytes(dir / "prog"), bind_by_hand(runtime, image));
    struct stat st;
    ASSERT_EQ(stat((dir / "prog").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);

    std::vector<uint8_t> back;
    ASSERT_TRUE(extract_image(dir / "prog", back, err)) << err;
    EXPECT_EQ(back, image);

    // Any runtime (a Windows one, here some bytes) and any byte at size - 10.
    write_bytes(dir / "win.exe", bind_by_hand({'M', 'Z', 0, 0}, image, 0xA5));
    ASSERT_TRUE(extract_image(dir / "win.exe", back, err)) << err;
    EXPECT_EQ(back, image);
    // An empty image round-trips too.
    write_bytes(dir / "e", bind_by_hand({'M', 'Z'}, {}));
    ASSERT_TRUE(extract_image(dir / "e", back, err)) << err;
    EXPECT_TRUE(back.empty());
}

TEST(Bind, BadInputIsRefusedWithAReason) {
    temp_dir dir;
    auto bytes = bind_by_hand(std::vector<uint8_t>(5, 1), {1, 2, 3});
    auto past = bytes;
    put32(past, past.size() - 14, 9);  // 9 > the 8 bytes before the trailer
    auto no_nul = bytes;
    no_nul.back() = '!';
    struct row {
        const char* name;
        std::vector<uint8_t> file;
        const char* says;
    };
    const row rows[] = {
        {"no trailer", std::vector<uint8_t>(100, 'x'), "no bound image"},
        {"magic without its NUL", no_nul, "no bound image"},
        {"too short", {'O', 'S', '2'}, "no bound image"},
        {"length past the file", past, "runs past the start of the file"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        write_bytes(dir / "in", r.file);
        std::vector<uint8_t> image;
        std::string err;
        EXPECT_FALSE(extract_image(dir / "in", image, err));
        EXPECT_NE(err.find(r.says), std::string::npos) << err;
        EXPECT_EQ(err.find('\n'), std::string::npos);
    }
    std::vector<uint8_t> image;
    std::string err;
    EXPECT_FALSE(extract_image(dir / "missing", image, err));
    EXPECT_NE(err.find("cannot open"), std::string::npos) << err;
    // A missing runtime leaves no output behind, not even a temporary file.
    EXPECT_FALSE(bind_executable(dir / "missing-rt", {1, 2}, dir / "out", err));
    EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST(Bind, FailedWriteKeepsTheOldFileAndLeavesNoTemporary) {
    temp_dir dir;
    write_bytes(dir / "old", {9, 9, 9});
    std::string err;
    // A directory cannot be renamed over... the write fails before that;
    // here the output's directory does not exist.
    EXPECT_FALSE(write_file_atomic(dir / "nodir/out", {1}, true, err));
    EXPECT_NE(err.find("nodir/out"), std::string::npos);
    // Renaming over a directory fails after the temporary was written.
    fs::create_directory(dir / "adir");
    fs::create_directory(dir / "adir/sub");
    EXPECT_FALSE(write_file_atomic(dir / "adir", {1, 2}, false, err));
    int entries = 0;
    for (auto& e : fs::directory_iterator(dir.path)) {
        (void)e;
        entries++;
    }
    EXPECT_EQ(entries, 2) << "a temporary file was left behind";
    EXPECT_EQ(read_bytes(dir / "old"), (std::vector<uint8_t>{9, 9, 9}));
}

TEST(Bind, YbbindProgram) {
    temp_dir dir;
    const auto image = tiny_image::bytes();
    write_bytes(dir / "img", image);

    // Bind to the default runtime (yb beside ybbind) as it is, extract again.
    subprocess_result r = run(ybbind_path(), {dir / "img", "--no-strip", "-o", dir / "prog"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_bytes(dir / "prog"), bind_by_hand(read_bytes(yb_path()), image));
    EXPECT_EQ(access((dir / "prog").c_str(), X_OK), 0);
    r = run(ybbind_path(), {"--extract", dir / "prog", "-o", dir / "back"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_bytes(dir / "back"), image);

    // A bound program given as the image is re-bound: its image is taken
    // out and bound to the runtime chosen.
    write_bytes(dir / "rt", {'r', 't'});
    write_bytes(dir / "win.exe", bind_by_hand({'M', 'Z', 1}, image));
    r = run(ybbind_path(), {dir / "win.exe", "-o", dir / "again", "--runtime", dir / "rt"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_bytes(dir / "again"), bind_by_hand({'r', 't'}, image));

    // Bad input: a line naming the program on standard error, non-zero
    // exit, no output (the table of every tool's bad input is in
    // tools_cli_test.cpp).
    write_bytes(dir / "plain", std::vector<uint8_t>(50, 'p'));
    struct row {
        const char* name;
        std::vector<std::string> args;
    };
    const row rows[] = {
        {"extract without trailer", {"--extract", dir / "plain", "-o", dir / "o1"}},
        {"extract unreadable", {"--extract", dir / "nothing", "-o", dir / "o1"}},
        {"image unreadable", {dir / "nothing", "-o", dir / "o1"}},
        {"runtime unreadable", {dir / "img", "-o", dir / "o1", "--runtime", dir / "nothing"}},
        {"no output named", {dir / "img"}},
    };
    for (const row& row : rows) {
        SCOPED_TRACE(row.name);
        r = run(ybbind_path(), row.args);
        EXPECT_NE(r.exit_code, 0);
        EXPECT_FALSE(r.err.empty());
        EXPECT_EQ(r.err.rfind("ybbind: ", 0), 0u) << r.err;
        EXPECT_FALSE(fs::exists(dir / "o1"));
    }
}

TEST(Bind, BoundProgramRunsItsImage) {
    // Binding with ybbind gives the same program as binding by hand: yb finds
    // the image (a wrong version here, so the run stops at the check).
    temp_dir dir;
    auto image = tiny_image::bytes();
    put32(image, 4, 2199);
    write_bytes(dir / "img", image);
    // ybbind refuses it unless forced.
    EXPECT_EQ(run(ybbind_path(), {dir / "img", "-o", dir / "prog"}).exit_code, 1);
    ASSERT_EQ(run(ybbind_path(), {"--force", dir / "img", "-o", dir / "prog"}).exit_code, 0);
    subprocess_result r = run(dir / "prog");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "error: version error\n");
}

}  // namespace
