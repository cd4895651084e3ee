// The low-level file bifs through B-code: open and its statuses, positioned
// reads and writes, text mode, unknown handles, names, delete, rename, the
// current directory and channel resolution.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "bifs/files.h"
#include "harness.h"
#include "bifs_files_support.h"
#include "vm/state.h"

namespace {

// Calls the file bifs from short B-code programs and compares the statuses, sizes and handles they
// store with what is on disk. Failures come back as a status in a variable, and the tests pin the
// number for each cause: for instance 3 for a missing file and 4 for one that already exists.
// Handles live in a table of the process, not of the run, so they stay open after run returns.
// Tests that loop close them between cases where needed, and the fixture closes the rest before
// its directory is removed.
class FileBifs : public temp_dir_test {
  protected:
    // The order matters: files are closed while the directory still exists, and then the base
    // class restores the old current directory and deletes the temporary one.
    void TearDown() override {
        file_handles_close_all();
        temp_dir_test::TearDown();
    }
    // A status other than 0 does not end the program, so even a test of refused calls expects the
    // normal ending. A raised error also ends normally, since the handler puts it into `code`.
    run_result run(const std::string& decls, const std::string& body) {
        run_result r = run_program(protected_main(decls, body));
        EXPECT_EQ(r.end_text(), "program_exit(0)");
        return r;
    }
};

// The arguments of bif 107 used here are kind, name, access and create, then a constant 0,
// followed by the variables for size, handle and status. A refused open stores size 0 and handle
// -1 next to its status.
TEST_F(FileBifs, OpenStatusesForEachCreateMode) {
    struct {
        const char* what;
        int kind, access, create;
        std::string name;
        int size, status;
        bool opened;
    } cases[] = {
        {"create 0 keeps an existing file", 0, 0, 0, "existing", 3, 0, true},
        {"create 1 refuses an existing file", 0, 0, 1, "existing", 0, 4, false},
        {"create 2 opens an existing file", 0, 0, 2, "existing", 3, 0, true},
        {"read-only access", 0, 1, 2, "existing", 3, 0, true},
        {"create 0 makes a missing file", 0, 0, 0, "fresh0", 0, 0, true},
        {"create 1 makes a missing file", 0, -1, 1, "fresh1", 0, 0, true},
        {"create 2 needs the file", 0, 0, 2, "missing", 0, 3, false},
        {"unknown create value", 0, 0, 7, "existing", 0, 2, false},
        {"kind 1 is not opened", 1, 0, 0, "existing", 0, 101, false},
        {"a directory", 0, 1, 2, "adir", 0, 1, false},
        {"a missing directory on the way", 0, 0, 0, "nodir\\x", 0, 3, false},
    };
    for (const auto& c : cases) {
        // Written afresh for each case, so size 3 and the content "abc" hold whichever case ran
        // before. create_directory does nothing when the directory is already there.
        write_file("existing", "abc");
        std::filesystem::create_directory("adir");
        auto r = run("num size, h, st",
                     "bif 107(" + std::to_string(c.kind) + ", " + lit(c.name) + ", " + std::to_string(c.access) +
                         ", " + std::to_string(c.create) + ", 0, size, h, st)");
        EXPECT_EQ(r.num("st"), c.status) << c.what;
        EXPECT_EQ(r.num("size"), c.size) << c.what;
        if (c.opened) {
            // The run is over by now, so this also shows that a handle remains valid until it is
            // closed explicitly.
            EXPECT_TRUE(file_handle_known(r.num("h"))) << c.what;
            EXPECT_TRUE(exists(c.name)) << c.what;
        } else {
            EXPECT_EQ(r.num("h"), -1) << c.what;
        }
        EXPECT_EQ(read_file("existing"), "abc") << c.what << ": nothing is truncated";
        EXPECT_FALSE(exists("missing")) << c.what;
        // Without this the handles of earlier cases would pile up in the table through the loop.
        file_handles_close_all();
    }
}

// The file grows step by step: "hello" fills bytes 0 to 4, "XY" at 10 leaves zeros in 5 to 9,
// "abc" covers 5 to 7 so that two zeros remain, and "Q" at 12 makes 13 bytes.
TEST_F(FileBifs, PositionedWritesAndReads) {
    auto r = run("num h, size, st, w1, w2, w3, w4, n1, s1, n2, s2, n3, s3, n4, s4\n    str buf, none",
                 R"(
  bif 107(0, "data.bin", 0, 0, 0, size, h, st)
  bif 109(h, 0, "hello", 5, w1)          ; hello
  bif 109(h, 10, "XY", 2, w2)            ; past the end: a gap of zeros
  bif 109(h, 5, "abcdef", 3, w3)         ; only count bytes
  bif 109(h, 12, "Q", 99, w4)            ; count is limited to the data
  smov "..............", buf             ; 14 bytes asked for
  bif 110(h, 0, buf, n1, s1)
  bif 110(h, 13, none, n2, s2)           ; empty buffer
  bif 110(h, 13, buf, n3, s3)            ; at the end
  bif 110(h, 1000, buf, n4, s4)          ; beyond the end
)");
    // The length has to be given because the content holds two NUL bytes, where a plain literal
    // would end.
    const std::string content("helloabc\0\0XYQ", 13);
    EXPECT_EQ(read_file("data.bin"), content);
    for (const char* w : {"st", "w1", "w2", "w3", "w4", "s1", "s2", "s3", "s4"}) EXPECT_EQ(r.num(w), 0) << w;
    // 14 bytes were asked for and 13 were there; a short read is reported through the count, with
    // status 0.
    EXPECT_EQ(r.num("n1"), 13);
    // Only the bytes read are overwritten; the buffer keeps its length.
    EXPECT_EQ(r.str("buf"), content + ".");
    EXPECT_EQ(r.num("n2"), 0);
    // Reading at or beyond the end is not an error either: the status stays 0 and the count is 0.
    EXPECT_EQ(r.num("n3"), 0);
    EXPECT_EQ(r.num("n4"), 0);
}

// The length of the buffer decides how much is read, so "...." asks for exactly the four bytes of
// "keep". The refused write must leave the handle usable for that read.
TEST_F(FileBifs, ReadOnlyHandleRefusesWrites) {
    write_file("ro", "keep");
    auto r = run("num h, size, st, w, n, s\n    str buf", R"(
  bif 107(0, "ro", 1, 2, 0, size, h, st)
  bif 109(h, 0, "XXXX", 4, w)
  smov "....", buf
  bif 110(h, 0, buf, n, s)
)");
    EXPECT_EQ(r.num("w"), 2);
    EXPECT_EQ(r.num("n"), 4);
    EXPECT_EQ(r.str("buf"), "keep");
    EXPECT_EQ(read_file("ro"), "keep");
}

TEST_F(FileBifs, TextModeTranslatesLineEnds) {
    // Offsets in the file are a, b, CR, LF, c, d, CR, x, so the second line starts at byte 4.
    write_file("cr", std::string("ab\r\ncd\rx", 8));
    auto r = run("num h, size, st, m1, m2, m3, w, n1, s1, n2, s2, h2, n3, n4\n    str a*20, b*20, c*20, d*20",
                 R"(
  bif 107(0, "text.txt", 0, 0, 0, size, h, st)
  bif 111(h, 16384, m1)
  bif 109(h, 0, "a\nb\n", 4, w)
  smov "......", a
  bif 110(h, 0, a, n1, s1)               ; CR LF comes back as LF
  bif 111(h, 32768, m2)
  smov "......", b
  bif 110(h, 0, b, n2, s2)               ; binary: the bytes as they are
  bif 111(h, 5, m3)                      ; no such mode
  bif 107(0, "cr", 0, 2, 0, size, h2, st)
  bif 111(h2, 16384, m1)
  smov "...", c
  bif 110(h2, 0, c, n3, s1)              ; a CR at the end of the run looks ahead
  smov "....", d
  bif 110(h2, 4, d, n4, s1)              ; a lone CR stays
)");
    // The four characters written became six bytes on disk, one CR before each LF.
    EXPECT_EQ(read_file("text.txt"), "a\r\nb\r\n");
    EXPECT_EQ(r.num("m1"), 0);
    EXPECT_EQ(r.num("m2"), 0);
    EXPECT_EQ(r.num("m3"), 2);
    EXPECT_EQ(r.num("w"), 0);
    // All six bytes are consumed, but two CRs drop out, so the count is 4 and the last two dots of
    // the buffer stay.
    EXPECT_EQ(r.num("n1"), 4);
    EXPECT_EQ(r.str("a"), "a\nb\n..");
    EXPECT_EQ(r.num("n2"), 6);
    EXPECT_EQ(r.str("b"), "a\r\nb\r\n");
    // Three bytes would end at the CR. The LF behind it is looked at too, and the pair comes back
    // as one line end.
    EXPECT_EQ(r.num("n3"), 3);
    EXPECT_EQ(r.str("c"), "ab\n");
    // Position 4 counts bytes on disk, not translated characters; the text before it is only three
    // characters long.
    EXPECT_EQ(r.num("n4"), 4);
    EXPECT_EQ(r.str("d"), "cd\rx");
}

// The descriptor is open and writable for the process, yet the bifs accept just those numbers that
// bif 107 gave out. Otherwise a program could reach the runtime's own files or standard output by
// guessing a number.
TEST_F(FileBifs, HandlesNotHandedOutAreRefused) {
    write_file("own", "mine");
    int fd = open("own", O_RDWR);
    ASSERT_GE(fd, 0);
    const std::string h = std::to_string(fd);
    auto r = run("num w, n, s, m, wneg, wbig, wout\n    str buf",
                 "bif 109(" + h + ", 0, \"XX\", 2, w)\n"
                 "  smov \"....\", buf\n"
                 "  bif 110(" + h + ", 0, buf, n, s)\n"
                 "  bif 111(" + h + ", 16384, m)\n"
                 "  bif 108(" + h + ")\n"
                 "  bif 109(-1, 0, \"XX\", 2, wneg)\n"
                 "  bif 109(600, 0, \"XX\", 2, wbig)\n"
                 "  bif 109(1, 0, \"XX\", 2, wout)\n");
    for (const char* v : {"w", "s", "m", "wneg", "wbig", "wout"}) EXPECT_EQ(r.num(v), 2) << v;
    EXPECT_EQ(r.num("n"), 0);
    EXPECT_EQ(r.str("buf"), "....");
    EXPECT_EQ(read_file("own"), "mine");
    // bif 108 has no status variable, so asking the system about the descriptor is the way to see
    // that it was left open.
    EXPECT_NE(fcntl(fd, F_GETFD), -1) << "the close was ignored";
    close(fd);
}

TEST_F(FileBifs, NamesAreCutAndFoundWithoutRegardToCase) {
    write_file("lower.txt", "12345");
    // Longer than the bifs take: of the 250 characters the first 199 form the name of the file
    // that is made.
    const std::string long_name(250, 'n');
    auto r = run("num h, size, st, h2, size2, st2, h3, size3, st3, h4, size4, st4", R"(
  bif 107(0, "LOWER.TXT", 0, 2, 0, size, h, st)
  bif 107(0, "Lower.Txt", 0, 1, 0, size2, h2, st2)
  bif 107(0, "New.TXT", 0, 0, 0, size3, h3, st3)
  bif 107(0, )" + lit(long_name) + R"(, 0, 0, 0, size4, h4, st4)
)");
    EXPECT_EQ(r.num("st"), 0);
    EXPECT_EQ(r.num("size"), 5);
    // Create 1 refuses because "Lower.Txt" finds lower.txt, although no file is spelled that way
    // on disk.
    EXPECT_EQ(r.num("st2"), 4) << "the same name to the program";
    EXPECT_EQ(r.num("st3"), 0);
    EXPECT_TRUE(exists("New.TXT")) << "a new file keeps the case written";
    EXPECT_EQ(r.num("st4"), 0);
    EXPECT_TRUE(exists(std::string(199, 'n')));
    EXPECT_FALSE(exists(long_name));
}

TEST_F(FileBifs, DeleteAndRenameStatuses) {
    // The backslash in the last case is escaped twice, once for C++ and once for the assembly
    // text, so the bif receives nodir\b.
    struct {
        const char* what;
        std::string call;
        int status;
    } cases[] = {
        {"delete a file", "bif 112(\"gone\", st)", 0},
        {"delete a missing file", "bif 112(\"missing\", st)", 3},
        {"delete through another case", "bif 112(\"GONE\", st)", 0},
        {"delete a directory", "bif 112(\"adir\", st)", 1},
        {"rename", "bif 136(\"a\", \"b\", st)", 0},
        {"rename a missing file", "bif 136(\"missing\", \"b\", st)", 3},
        {"rename onto an existing file", "bif 136(\"a\", \"taken\", st)", 4},
        {"rename onto it in another case", "bif 136(\"a\", \"TAKEN\", st)", 4},
        {"rename into a missing directory", "bif 136(\"a\", \"nodir\\\\b\", st)", 3},
    };
    for (const auto& c : cases) {
        // An earlier case may have made "b" by renaming "a", or deleted "gone". The whole setting
        // is rebuilt so that each status depends on its own call.
        std::filesystem::remove_all("b");
        write_file("gone", "g");
        write_file("a", "from a");
        write_file("taken", "keep me");
        std::filesystem::create_directory("adir");
        auto r = run("num st", c.call);
        EXPECT_EQ(r.num("st"), c.status) << c.what;
        EXPECT_EQ(read_file("taken"), "keep me") << c.what << ": never replaced";
    }

    // Looked up without regard to case, the new name finds the source file itself. That must not
    // count as an existing target, or this rename would give status 4.
    write_file("abc", "case");
    auto r = run("num st", "bif 136(\"abc\", \"ABC\", st)");
    EXPECT_EQ(r.num("st"), 0) << "a change of case only";
    EXPECT_EQ(read_file("ABC"), "case");
    EXPECT_FALSE(exists("abc"));
}

// A FIFO or a socket is refused with a status at once, whichever access is
// asked; a character device opens and takes writes.
TEST_F(FileBifs, FifosAndSocketsAreRefusedAtOnceDevicesOpen) {
    ASSERT_EQ(mkfifo("fifo", 0600), 0);
    // bind creates the socket's entry in the current directory. The name is relative because
    // sun_path is a short fixed array that the full temporary path might not fit.
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, "sock");
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Should the open wait for a writer after all, this one comes along
    // after a while, so the test fails instead of hanging.
    std::atomic<bool> returned{false}, rescued{false};
    std::thread rescue([&] {
        // 100 rounds of 50 ms give the program about 5 seconds before the rescue steps in.
        for (int i = 0; i < 100 && !returned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (returned) return;
        rescued = true;
        int fd = open("fifo", O_WRONLY);
        if (fd >= 0) close(fd);
    });
    auto r = run("num size, h, st, h2, st2, h3, st3, h4, st4, w", R"(
  bif 107(0, "fifo", 1, 2, 0, size, h, st)
  bif 107(0, "FIFO", 0, 0, 0, size, h2, st2)
  bif 107(0, "sock", 0, 2, 0, size, h3, st3)
  bif 107(0, "/dev/null", 0, 2, 0, size, h4, st4)
  bif 109(h4, 0, "gone", 4, w)
)");
    // Set before the join, so the helper leaves its loop at the next round instead of using up its
    // time.
    returned = true;
    rescue.join();
    close(sock);
    EXPECT_FALSE(rescued) << "the open waited for a writer";
    // Read-only and read-write access are both covered, the second through a name in another case.
    for (const char* st : {"st", "st2", "st3"}) EXPECT_EQ(r.num(st), 2) << st;
    for (const char* h : {"h", "h2", "h3"}) EXPECT_EQ(r.num(h), -1) << h;
    EXPECT_EQ(r.num("st4"), 0);
    // /dev/null accepts the bytes, so a write to a device counts as a full success.
    EXPECT_EQ(r.num("w"), 0);
}

// Names as the original platform's file system took them: trailing dots
// and blanks of a component do not count, "NUL" is the null device.
TEST_F(FileBifs, TrailingDotsAndBlanksAndTheNullDevice) {
    write_file("a.txt", "12345");
    std::filesystem::create_directory("Sub");
    write_file("Sub/in.dat", "xy");
    // The sizes tell which file was opened: 5 for a.txt and 2 for Sub/in.dat. In the last name
    // both components carry extra characters, so each has to be trimmed on its own.
    struct {
        const char* name;
        int size;
    } found[] = {{"A.TXT.", 5}, {"a.txt ", 5}, {"a.txt. . ", 5}, {"SUB. \\IN.DAT..", 2}};
    for (const auto& c : found) {
        auto r = run("num size, h, st", "bif 107(0, " + lit(c.name) + ", 1, 2, 0, size, h, st)");
        EXPECT_EQ(r.num("st"), 0) << c.name;
        EXPECT_EQ(r.num("size"), c.size) << c.name;
        file_handles_close_all();
    }
    // A new file is made without them, as it was there.
    auto r = run("num size, h, st", "bif 107(0, \"New.Txt. \", 0, 0, 0, size, h, st)");
    EXPECT_EQ(r.num("st"), 0);
    // exists compares the exact name, so a file made as "New.Txt. " would fail here.
    EXPECT_TRUE(exists("New.Txt"));
    file_handles_close_all();

    // Both spellings open the device, one with create 0 and one with create 2, and neither may
    // leave a file of that name in the directory.
    r = run("num size, h, st, w, h2, st2, del", R"(
  bif 107(0, "NUL", 0, 0, 0, size, h, st)
  bif 109(h, 0, "into nothing", 12, w)
  bif 107(0, "nul", 1, 2, 0, size, h2, st2)
  bif 112("NUL", del)
)");
    EXPECT_EQ(r.num("st"), 0);
    EXPECT_EQ(r.num("w"), 0);
    EXPECT_EQ(r.num("size"), 0);
    EXPECT_EQ(r.num("st2"), 0);
    EXPECT_EQ(r.num("del"), 3) << "only opening takes the device name";
    EXPECT_FALSE(exists("NUL"));
    EXPECT_FALSE(exists("nul"));
    // Confirms that the delete above did not touch the real device.
    struct stat st;
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// A read-only file is not deleted (the original platform refused with an
// access error); a writable one in the same directory is.
TEST_F(FileBifs, ReadOnlyFileSurvivesDelete) {
    write_file("keep.dat", "precious");
    // On Unix, removing a file depends on the rights to its directory and not on the file's own
    // mode. The refusal therefore has to come from a check in the bif, since the system call would
    // succeed.
    chmod("keep.dat", 0444);
    write_file("free.dat", "x");
    auto r = run("num st, st2", "bif 112(\"KEEP.DAT\", st)\n  bif 112(\"free.dat\", st2)");
    EXPECT_EQ(r.num("st"), 1);
    EXPECT_EQ(read_file("keep.dat"), "precious");
    EXPECT_EQ(r.num("st2"), 0);
    EXPECT_FALSE(exists("free.dat"));
    // A link is removed as itself, even when what it leads to is read-only.
    ASSERT_EQ(symlink("keep.dat", "link"), 0);
    r = run("num st", "bif 112(\"link\", st)");
    EXPECT_EQ(r.num("st"), 0);
    // exists uses lstat and so looks at the link itself, not at the file it points to.
    EXPECT_FALSE(exists("link"));
    EXPECT_EQ(read_file("keep.dat"), "precious");
}

TEST_F(FileBifs, CurrentDirectoryReadAndSet) {
    std::filesystem::create_directory("sub");
    // With -1 the bif stores the current directory in the variable; with 0 or 1, as below, it
    // changes to the directory named.
    auto r = run("str here", "bif 122(-1, here)");
    EXPECT_EQ(r.num("code"), 0);
    EXPECT_EQ(r.str("here"), std::filesystem::current_path().string());

    r = run("", "bif 122(0, \"SUB\")");
    EXPECT_EQ(r.num("code"), 0);
    // The current directory belongs to the process, so the change is still visible after the run.
    // canonical resolves links in the temporary path, which the system's answer does not contain.
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::canonical(dir / "sub"));

    // The quotes are part of each entry because the text is pasted into the program as it stands.
    // A refused change raises 9003 and leaves the directory set before.
    for (const char* bad : {"\"nope\"", "\"\""}) {
        r = run("", std::string("bif 122(1, ") + bad + ")");
        EXPECT_EQ(r.num("code"), 9003) << bad;
        EXPECT_EQ(std::filesystem::current_path(), std::filesystem::canonical(dir / "sub")) << bad;
    }
}

TEST_F(FileBifs, ResolveChannelOfAPlainUnit) {
    auto r = run("num n, owner", "bif 100(7, n, owner)");
    EXPECT_EQ(r.num("n"), 7);
    // The owner is given as the distance of the unit's frame from the start of the stack, not as a
    // pointer.
    EXPECT_EQ(r.num("owner"), int32_t(vm.unit_frame - vm.stack_base));
}

}  // namespace
