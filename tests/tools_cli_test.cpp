// The command line of ybasm, ybdis and ybbind, run as programs: bad input
// of every kind gives a "PROG: FILE: reason" line and a non-zero status,
// and the conventions (--help, --version, '-', option errors) are the
// same in all three.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <fstream>
#include <random>
#include <sstream>

#include "asm_support.h"
#include "bound.h"
#include "cli.h"
#include "startup/version.h"
#include "startup_support.h"
#include "ybasm.h"

using namespace startup_test;

// An address-space ceiling and AddressSanitizer's shadow memory do not mix.
#if defined(__SANITIZE_ADDRESS__)
#define YB_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports the sanitizer through __has_feature, GCC through the macro tested above. The test
// is nested because a preprocessor without __has_feature could not parse the call in the same
// condition.
#define YB_TEST_ASAN 1
#endif
#endif

namespace {

std::string tool(const char* name) { return std::string(YB_BINARY_DIR) + "/" + name; }

// Runs a tool with standard input from `in` ("" = /dev/null) and an
// optional address-space ceiling for the child.
subprocess_result run_tool(const std::string& program, const std::vector<std::string>& args, const std::string& in = "",
                    rlim_t as_limit = 0) {
    temp_dir io;
    std::string out = io / "out", err = io / "err";
    // The ceiling goes through prlimit(1): posix_spawn cannot set one, and a
    // forked child of this threaded runner must not allocate before exec.
    std::vector<std::string> argv;
    if (as_limit) argv = {"prlimit", "--as=" + std::to_string(as_limit), "--"};
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    pid_t pid = toolkit_test::spawn(argv, toolkit_test::environment({}), out, err, in);
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
    subprocess_result r;
    if (pid > 0 && WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
    r.out = read_text(out);
    r.err = read_text(err);
    return r;
}

// The layout matters: YbasmBadInput expects an error at 2:9, which is the word after the eight
// spaces on the second line.
const char good_source[] =
    "routine main\n"
    "        prologue unit\n"
    "          num total\n"
    "        endprologue\n"
    "        mov 42, total\n"
    "        end 0\n";

// One tool invocation per kind of bad input, with what it must say.
struct bad_case {
    // Names the case in the failure trace.
    const char* what;
    std::vector<std::string> args;  // "@" stands for the input file, "%" for the temporary directory
    // In the tables below, 1 goes with a file that cannot be used and 2 with a mistake in the
    // options or arguments.
    int status;
    std::string says;               // a part of standard error; "@" as above
};

// GoogleTest builds a new fixture object for each test, so a test may overwrite or add files
// without affecting the next one.
class ToolsCli : public ::testing::Test {
protected:
    void SetUp() override {
        // The fixed seed gives the same 4096 bytes on each run, since the output of mt19937 is set
        // by the standard. A failure can therefore be repeated.
        std::mt19937 rng(24);
        std::vector<uint8_t> random(4096);
        for (auto& b : random) b = uint8_t(rng());
        write_bytes(dir / "random", random);
        write_bytes(dir / "empty", {});
        write_bytes(dir / "nuls", std::vector<uint8_t>(3000, 0));
        // "routine m" is nine bytes long, so the zero byte stands in column 10, the place the
        // tests expect in the message.
        write_bytes(dir / "nul.ybs", {'r', 'o', 'u', 't', 'i', 'n', 'e', ' ', 'm', 0, '\n'});
        std::string src = good_source;
        write_bytes(dir / "good.ybs", std::vector<uint8_t>(src.begin(), src.end()));
        // Cuts just before "endprologue", which leaves a prologue that is opened and not closed.
        write_bytes(dir / "cut.ybs", std::vector<uint8_t>(src.begin(), src.begin() + long(src.find("endprologue"))));
        image = assemble_or_throw(good_source);
        write_bytes(dir / "good.img", image);
        // The image must have at least 100 bytes for this range to be valid.
        write_bytes(dir / "cut.img", std::vector<uint8_t>(image.begin(), image.begin() + 100));
        // Three bytes take the place of the run-time. That is enough because this file is read and
        // extracted from in these tests, not executed.
        bound = bind_by_hand({'M', 'Z', 0}, image);
        write_bytes(dir / "bound", bound);
        // A bound image is found from the end of the file, so losing the last five bytes is enough
        // to make the program look unbound.
        write_bytes(dir / "cut-bound", std::vector<uint8_t>(bound.begin(), bound.end() - 5));
        fs::create_directory(dir / "adir");
    }
    // Replaces each '%' with the temporary directory. The search starts again from the front after
    // each replacement, so the directory's path must not itself contain a '%'.
    std::string subst(std::string s) const {
        for (size_t at; (at = s.find('%')) != std::string::npos;) s.replace(at, 1, dir.path.string());
        return s;
    }
    // Runs one table entry and compares its exit status exactly but its message only as a
    // substring, so a case may give just the part that matters. The expected text goes through
    // subst() like the arguments, because messages quote the full path.
    void check(const char* prog, const bad_case& c) {
        SCOPED_TRACE(std::string(prog) + ": " + c.what);
        std::vector<std::string> args;
        for (auto& a : c.args) args.push_back(subst(a));
        subprocess_result r = run_tool(tool(prog), args);
        EXPECT_EQ(r.exit_code, c.status) << r.err;
        EXPECT_NE(r.err.find(subst(c.says)), std::string::npos) << r.err;
        // Most cases name this path with -o. Failed runs must not leave an empty or partial file
        // behind.
        EXPECT_FALSE(fs::exists(dir / "out")) << "a failed run left an output file";
        // Every line of the message is readable text.
        for (char ch : r.err) EXPECT_TRUE(ch == '\n' || (ch >= 0x20 && ch < 0x7F)) << int(ch);
    }
    temp_dir dir;
    // The bytes as first written, kept in memory so that tests can tell whether a tool changed the
    // files or gave back a different image.
    std::vector<uint8_t> image, bound;
};

TEST_F(ToolsCli, YbasmBadInput) {
    // The table is local because one case needs the directory's name. With a directory /tmp/abc,
    // "%/../abc/good.ybs" is the same file as "%/good.ybs" under different text, so comparing the
    // two path strings would not detect the overwrite. Writes to /dev/full fail with "No space
    // left on device", which tests the error path without filling a disk.
    const bad_case cases[] = {
        {"missing", {"%/missing.ybs", "-o", "%/out"}, 1, "ybasm: %/missing.ybs: cannot open: No such file"},
        {"directory", {"%/adir", "-o", "%/out"}, 1, "ybasm: %/adir: is a directory"},
        {"empty", {"%/empty", "-o", "%/out"}, 1, "%/empty:1:1: no routine"},
        {"random bytes", {"%/random", "-o", "%/out"}, 1, "%/random:1:"},
        {"truncated", {"%/cut.ybs", "-o", "%/out"}, 1, "%/cut.ybs:2:9: prologue without endprologue"},
        {"NUL byte", {"%/nul.ybs", "-o", "%/out"}, 1, "%/nul.ybs:1:10: control byte 0x00"},
        {"output is the input", {"%/good.ybs", "-o", "%/good.ybs"}, 1,
         "ybasm: %/good.ybs: the output would replace the input"},
        {"output is the input by another name", {"%/good.ybs", "-o", "%/../" + dir.path.filename().string() + "/good.ybs"},
         1, "the output would replace the input"},
        {"full disk", {"%/good.ybs", "-o", "/dev/full"}, 1, "ybasm: /dev/full: cannot write: No space left on device"},
        {"full disk, bound", {"--bind", "%/good.ybs", "-o", "/dev/full"}, 1, "ybasm: /dev/full: cannot write"},
        {"no output", {"%/good.ybs"}, 2, "ybasm: no output named"},
        {"-o without its argument", {"%/good.ybs", "-o"}, 2, "ybasm: option '-o' requires an argument"},
        {"--runtime without its argument", {"%/good.ybs", "--runtime"}, 2, "option '--runtime' requires an argument"},
        {"unknown option", {"--frob", "%/good.ybs"}, 2, "ybasm: unknown option '--frob'\nTry 'ybasm --help'."},
        {"two sources", {"%/good.ybs", "%/good.ybs", "-o", "%/out"}, 2, "unexpected argument"},
    };
    for (const auto& c : cases) check("ybasm", c);
    // The source is untouched by the refused overwrite.
    EXPECT_EQ(read_text(dir / "good.ybs"), good_source);
    // Random bytes: every error is a place and a reason, and there is a limit.
    subprocess_result r = run_tool(tool("ybasm"), {dir / "random", "-o", dir / "out"});
    // Counts messages by their newlines. The upper bound keeps a binary file given by mistake from
    // flooding the terminal with one message after another.
    size_t lines = 0;
    for (char ch : r.err) lines += ch == '\n';
    EXPECT_GE(lines, 1u);
    EXPECT_LE(lines, 51u) << r.err;
}

TEST_F(ToolsCli, YbdisBadInput) {
    // Without -o the listing goes to standard output, so these cases need no output name, unlike
    // those of the other two tools.
    const bad_case cases[] = {
        {"missing", {"%/missing"}, 1, "ybdis: %/missing: cannot open: No such file"},
        {"directory", {"%/adir"}, 1, "ybdis: %/adir: is a directory"},
        {"empty", {"%/empty"}, 1, "ybdis: %/empty: damaged image: image of 0 bytes"},
        {"random bytes", {"%/random"}, 1, "ybdis: %/random: damaged image: "},
        {"truncated image", {"%/cut.img"}, 1, "ybdis: %/cut.img: damaged image: "},
        {"NUL bytes", {"%/nuls"}, 1, "ybdis: %/nuls: damaged image: magic is not"},
        {"output is the input", {"%/good.img", "-o", "%/good.img"}, 1, "the output would replace the input"},
        {"full disk", {"%/good.img", "-o", "/dev/full"}, 1, "ybdis: /dev/full: cannot write: No space left"},
        {"no file", {}, 2, "ybdis: no file named"},
        {"unknown option", {"-q", "%/good.img"}, 2, "ybdis: unknown option '-q'"},
    };
    for (const auto& c : cases) check("ybdis", c);
    // The refused "output is the input" case must not have truncated the image before noticing the
    // clash.
    EXPECT_EQ(read_bytes(dir / "good.img"), image);
    // Standard output that cannot be written is a failure too.
    subprocess_result r = run_tool("/bin/sh", {"-c", tool("ybdis") + " " + dir / "good.img" + " > /dev/full"});
    // The redirection is done by a shell because run_tool() sends standard output to a regular
    // file. The shell's status is that of its last command, so this is the exit code of ybdis.
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("ybdis: standard output: cannot write"), std::string::npos) << r.err;
}

TEST_F(ToolsCli, YbbindBadInput) {
    // Without -x the input is an image to bind, so bad data is refused with the reason the
    // run-time would give. With -x the input is a bound program, and the same bad files are
    // reported as having no bound image.
    const bad_case cases[] = {
        {"missing", {"%/missing", "-o", "%/out"}, 1, "ybbind: %/missing: cannot open"},
        {"directory", {"%/adir", "-o", "%/out"}, 1, "ybbind: %/adir: is a directory"},
        {"empty", {"%/empty", "-o", "%/out"}, 1,
         "ybbind: %/empty: the run-time would refuse this image: image of 0 bytes is shorter than its 40-byte header "
         "(--force binds it anyway)"},
        {"random bytes", {"%/random", "-o", "%/out"}, 1, "the run-time would refuse this image: magic"},
        {"truncated", {"%/cut.img", "-o", "%/out"}, 1, "the run-time would refuse this image"},
        {"NUL bytes", {"%/nuls", "-o", "%/out"}, 1, "the run-time would refuse this image: magic is not"},
        {"output is the input", {"%/good.img", "-o", "%/good.img"}, 1, "the output would replace the input"},
        {"full disk", {"%/good.img", "-o", "/dev/full"}, 1, "ybbind: /dev/full: cannot write: No space left"},
        {"runtime missing", {"%/good.img", "-r", "%/nothing", "-o", "%/out"}, 1, "ybbind: %/nothing: cannot open"},
        {"extract: missing", {"-x", "%/missing", "-o", "%/out"}, 1, "ybbind: %/missing: cannot open"},
        {"extract: directory", {"-x", "%/adir", "-o", "%/out"}, 1, "is a directory"},
        {"extract: empty", {"-x", "%/empty", "-o", "%/out"}, 1, "ybbind: %/empty: no bound image"},
        {"extract: random bytes", {"-x", "%/random", "-o", "%/out"}, 1, "no bound image"},
        {"extract: truncated", {"-x", "%/cut-bound", "-o", "%/out"}, 1, "no bound image"},
        {"extract: NUL bytes", {"-x", "%/nuls", "-o", "%/out"}, 1, "no bound image"},
        {"extract: output is the input", {"-x", "%/bound", "-o", "%/bound"}, 1, "the output would replace the input"},
        {"extract: full disk", {"-x", "%/bound", "-o", "/dev/full"}, 1, "ybbind: /dev/full: cannot write"},
        {"no output", {"%/good.img"}, 2, "ybbind: no output named"},
        {"-r without its argument", {"%/good.img", "-o", "%/out", "-r"}, 2, "option '-r' requires an argument"},
    };
    for (const auto& c : cases) check("ybbind", c);
    // The refused extraction onto its own input must leave the bound program as it was.
    EXPECT_EQ(read_bytes(dir / "bound"), bound);
}

TEST_F(ToolsCli, HelpAndVersionGoToStandardOutput) {
    for (const char* prog : {"ybasm", "ybdis", "ybbind"}) {
        SCOPED_TRACE(prog);
        subprocess_result h = run_tool(tool(prog), {"--help"});
        EXPECT_EQ(h.exit_code, 0);
        EXPECT_EQ(h.err, "");
        // rfind with position 0 can match only at the start, so a result of 0 means the text
        // begins with this prefix.
        EXPECT_EQ(h.out.rfind(std::string("Usage: ") + prog + " ", 0), 0u) << h.out;
        EXPECT_NE(h.out.find("--version"), std::string::npos);
        EXPECT_EQ(run_tool(tool(prog), {"-h"}).out, h.out);
        subprocess_result v = run_tool(tool(prog), {"--version"});
        EXPECT_EQ(v.exit_code, 0);
        EXPECT_EQ(v.out.rfind(std::string(prog) + " (Yarrow BASIC run-time) ", 0), 0u) << v.out;
        EXPECT_NE(v.out.find('.'), std::string::npos) << "a version number";
    }
    // The warning that matters for bound programs is in the help.
    EXPECT_NE(run_tool(tool("ybbind"), {"--help"}).out.find("Do not strip a bound program"), std::string::npos);
}

TEST_F(ToolsCli, DashIsStandardInputAndOutput) {
    // ybasm - -o -: source in, image out.
    subprocess_result a = run_tool(tool("ybasm"), {"-", "-o", "-"}, dir / "good.ybs");
    // Stops here on failure, so that the comparison below is not made against the output of a
    // failed run.
    ASSERT_EQ(a.exit_code, 0) << a.err;
    EXPECT_EQ(std::vector<uint8_t>(a.out.begin(), a.out.end()), image);
    // The child inherits the test's working directory, so a tool that took '-' as a file name
    // would have created the file here.
    EXPECT_FALSE(fs::exists("-"));
    // Errors in standard input are named <stdin>.
    subprocess_result e = run_tool(tool("ybasm"), {"-", "-o", dir / "out"}, dir / "nul.ybs");
    EXPECT_EQ(e.err.rfind("<stdin>:1:10: control byte 0x00", 0), 0u) << e.err;
    // ybdis - reads an image or a bound program from standard input.
    subprocess_result d = run_tool(tool("ybdis"), {"-"}, dir / "bound");
    ASSERT_EQ(d.exit_code, 0) << d.err;
    // A listing need not match the original source text; what must hold is that assembling it
    // again gives the same image, byte for byte.
    EXPECT_EQ(asm_ok(d.out), image);
    // ybbind -x - -o -.
    subprocess_result x = run_tool(tool("ybbind"), {"-x", "-", "-o", "-"}, dir / "bound");
    ASSERT_EQ(x.exit_code, 0) << x.err;
    EXPECT_EQ(std::vector<uint8_t>(x.out.begin(), x.out.end()), image);
}

TEST_F(ToolsCli, NamesAreEscapedInMessages) {
    // The name holds a newline, a control byte and 0xFF, a byte that cannot occur in UTF-8. The
    // file is not created, so the message for a missing file shows the name.
    std::string odd = dir / "a\nb\x01\xff.ybs";
    subprocess_result r = run_tool(tool("ybasm"), {odd, "-o", dir / "out"});
    EXPECT_EQ(r.exit_code, 1);
    // The whole text is compared: each odd byte appears as a backslash, an x and two upper-case
    // hex digits, and the newline in the name does not split the message.
    EXPECT_EQ(r.err, "ybasm: " + dir / "a\\x0Ab\\x01\\xFF.ybs" + ": cannot open: No such file or directory\n");
    // UTF-8 names stay as they are.
    r = run_tool(tool("ybdis"), {dir / "d\xc3\xa9j\xc3\xa0"});
    EXPECT_NE(r.err.find("d\xc3\xa9j\xc3\xa0: cannot open"), std::string::npos) << r.err;
}

TEST_F(ToolsCli, AssemblerReadsInMemoryProportionalToTheSource) {
#if defined(YB_TEST_ASAN)
    GTEST_SKIP() << "an address-space ceiling does not work with AddressSanitizer";
#else
    // 10 MB of NUL bytes on one line: one error, within a 256 MiB ceiling.
    write_bytes(dir / "big", std::vector<uint8_t>(10 << 20, 0));
    // The ceiling is about 25 times the 10 MiB source, so storing a large record for each input
    // byte would exceed it.
    subprocess_result r = run_tool(tool("ybasm"), {dir / "big", "-o", dir / "out"}, "", rlim_t(256) << 20);
    EXPECT_EQ(r.exit_code, 1);
    // An exact match, so the ten million bytes after the first must add no further message.
    EXPECT_EQ(r.err, dir / "big" + ":1:1: control byte 0x00 (write it as \\x00 in a string)\n");
#endif
}

TEST_F(ToolsCli, ReadersSeekToTheTrailer) {
#if defined(YB_TEST_ASAN)
    GTEST_SKIP() << "an address-space ceiling does not work with AddressSanitizer";
#else
    // A bound program of 3 GB, almost all of it a hole: reading it whole
    // would not fit under the ceiling; seeking to the trailer does.
    std::string big = dir / "big-bound";
    {
        int fd = open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        // The tail is built as if nothing came before it and then placed 3 GiB into the file.
        // Finding the image therefore depends on measuring from the end, not from the start.
        std::vector<uint8_t> tail = bind_by_hand({}, image);
        // Writing past the end leaves a gap that reads as zeros and takes no space on file systems
        // with sparse files. The cast comes before the shift because 3 << 30 does not fit in a
        // 32-bit int.
        ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), off_t(3) << 30), ssize_t(tail.size()));
        close(fd);
    }
    // 512 MiB is a sixth of the gap alone, so neither loading nor mapping the whole file can
    // succeed.
    subprocess_result x = run_tool(tool("ybbind"), {"--extract", big, "-o", dir / "img"}, "", rlim_t(512) << 20);
    ASSERT_EQ(x.exit_code, 0) << x.err;
    EXPECT_EQ(read_bytes(dir / "img"), image);
    subprocess_result d = run_tool(tool("ybdis"), {big}, "", rlim_t(512) << 20);
    ASSERT_EQ(d.exit_code, 0) << d.err;
    EXPECT_EQ(asm_ok(d.out), image);
#endif
}

TEST_F(ToolsCli, BoundProgramsCarryAStrippedRuntime) {
    // The default binding strips a runtime that has symbols; the program
    // runs and gives its image back. --no-strip appends the runtime as it is.
    ASSERT_EQ(run_tool(tool("ybbind"), {dir / "good.img", "-o", dir / "prog"}).exit_code, 0);
    ASSERT_EQ(run_tool(tool("ybbind"), {"--no-strip", dir / "good.img", "-o", dir / "prog-full"}).exit_code, 0);
    std::vector<uint8_t> yb = read_bytes(tool("yb"));
    // With --no-strip the result must equal the run-time followed by the binding, with no byte of
    // the run-time altered.
    EXPECT_EQ(read_bytes(dir / "prog-full"), bind_by_hand(yb, image));
    std::vector<uint8_t> prog = read_bytes(dir / "prog");
    EXPECT_FALSE(elf_has_symbols(prog));
    // Only a run-time with symbols can shrink. If yb is already stripped, the added image makes
    // the program larger than yb.
    if (elf_has_symbols(yb)) {
        EXPECT_LT(prog.size(), yb.size());
    }
    subprocess_result r = run(dir / "prog");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<uint8_t> back;
    std::string err;
    // Extraction is called in-process here, as a check that does not go through the ybbind command
    // line.
    ASSERT_TRUE(extract_image(dir / "prog", back, err)) << err;
    EXPECT_EQ(back, image);
}

TEST_F(ToolsCli, YbbindForceBindsARefusedImage) {
    // YbbindBadInput shows this same file refused with status 1; --force turns the refusal into a
    // warning and still writes the program.
    subprocess_result r = run_tool(tool("ybbind"), {"--force", dir / "random", "-o", dir / "prog"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.err.find("ybbind: warning: " + dir / "random" + ": the run-time will refuse this image"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(fs::exists(dir / "prog"));
}

TEST_F(ToolsCli, YbAloneExplainsItself) {
    // Runs the bare run-time, which has no image at its end to load.
    subprocess_result r = run(tool("yb"));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err,
              "error: version error\n"
              "yb: no program is bound to this run-time; bind one with 'ybbind IMAGE -o PROGRAM'\n");
}

}  // namespace

namespace {

// The README's first program, run the way the README says.
TEST(Readme, FirstProgramRuns) {
    std::ifstream f(std::string(YB_SOURCE_DIR) + "/README.md");
    std::stringstream ss;
    ss << f.rdbuf();
    std::string readme = ss.str();
    size_t at = readme.find("    ; hello.ybs\n");
    ASSERT_NE(at, std::string::npos);
    std::string source;
    for (size_t nl; at < readme.size() && readme.compare(at, 4, "    ") == 0; at = nl + 1) {
        nl = readme.find('\n', at);
        source += readme.substr(at + 4, nl - at - 4) + "\n";
    }
    temp_dir dir;
    write_bytes(dir / "hello.ybs", std::vector<uint8_t>(source.begin(), source.end()));
    subprocess_result a = run_tool(tool("ybasm"), {"--bind", dir / "hello.ybs", "-o", dir / "hello"});
    ASSERT_EQ(a.exit_code, 0) << a.err << source;
    pid_t pid = toolkit_test::spawn({"./hello"}, toolkit_test::environment({{"QT_QPA_PLATFORM", "offscreen"}}),
                                    "", "", "", dir.path);
    ASSERT_GT(pid, 0);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read_text(dir / "hello.txt"), "Hello from Yarrow BASIC\n");
}

}  // namespace

namespace {

// The version the tools print is the project's (CMakeLists.txt), and the
// one the run-time writes into its debug log must be the same.
TEST(Version, ToolsAndRunTimeAgree) { EXPECT_STREQ(cli::version(), runtime_version); }

}  // namespace
