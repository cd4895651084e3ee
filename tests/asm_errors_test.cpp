// Assembly errors: each names file, line and column and gives one reason,
// and no image comes out. The programs ybasm and ybdis: binding, error
// exits without an output file, bound executables as ybdis input.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "asm_support.h"
#include "bound.h"
#include "harness.h"
#include "vm/operands.h"

namespace {

// Checks the assembler first inside the test process, then through the built ybasm and ybdis
// programs. The in-process tests hand faulty source text to assemble() and look at the place and
// reason in the errors it returns. The others share a fixture that gives each test its own
// temporary directory: a test writes its inputs there, runs a shell command through run_tool(),
// and compares exit code, output and files. Wherever a program's output file is examined, its exit
// code is checked first, because the later steps build on that file.
struct error_case {
    const char* text;
    // Both numbers count from 1, and leading blanks count as columns: in "routine r\n  frob 1" the
    // bad word follows two spaces on the second line, so its place is "2:3".
    const char* where;    // "line:column"
    const char* reason;   // a part of the reason
};

TEST(AsmErrors, EachErrorNamesItsPlaceAndReason) {
    // The parts before the fault have to be valid, because only the first error is compared. So
    // most cases declare just what the faulty statement needs, such as "num x" before a misuse of
    // x. In the "jmp.1 far" case the long row of bytes does nothing except push the label out of
    // reach of a one-byte distance.
    const error_case cases[] = {
        {"mov 1, x", "1:1", "outside a routine"},
        {"routine r\n  frob 1", "2:3", "unknown mnemonic 'frob'"},
        {"routine r\n prologue\n endprologue\n mov 1, y", "4:9", "unknown name 'y'"},
        {"routine r\n prologue\n str s\n endprologue\n add s, 1, s", "5:6", "the value is a string"},
        {"routine r\n prologue\n num x\n endprologue\n smov x, x", "5:7", "the value is a number"},
        {"routine r\n prologue\n num x\n endprologue\n mov \"a\", x", "5:6", "the value is a string"},
        {"routine r\n prologue\n num x\n endprologue\n mov S:frame[40], x", "5:6", "not a string"},
        {"routine r\n prologue\n endprologue\n jmp nowhere", "4:6", "unknown label 'nowhere'"},
        {"routine r\n prologue\n endprologue\n jmp.1 far\n bytes 0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0\nfar: nop",
         "4:8", "does not fit 1 byte"},
        {"routine r\n smov \"abc, s", "2:7", "string without closing quote"},
        {"routine r\nx: nop\nx: nop", "3:1", "label 'x' is already defined"},
        {"routine r\n prologue\n num a, a\n endprologue", "3:2", "'a' is already declared"},
        {"routine r\n prologue\n num a", "2:2", "prologue without endprologue"},
        {"routine r\n line 20\n nop\n line 10\n nop", "4:2", "line numbers must increase"},
        {"routine a\n nop\nroutine b\n call a()", "4:7", "routine 'a' has no prologue"},
        {"routine b\n call zz()", "2:7", "unknown routine 'zz'"},
        {"routine a\n prologue\n val num x\n endprologue\n call a(1, 2)", "5:2", "takes 1 operand, not 2"},
        {"routine a\n bif 43(1, 2)", "2:2", "bif 43 takes 3 operands, not 2"},
        {"routine a\n bif 512", "2:6", "out of range"},
        {"routine a\n prologue\n ref num r\n str*5 s\n endprologue", "4:5", "expected a name"},
        {"routine a\n prologue\n ref num r\n str s*5\n endprologue", "4:2", "owned slot after a reference slot"},
        {"routine a\n prologue\n num x\n endprologue\n mov #130, x", "5:6", "escape entries"},
        {"routine a\n prologue\n num x\n endprologue\n mov 1, x y", "5:11", "unexpected 'y'"},
        {"routine a\n nop 1", "2:6", "unexpected '1'"},
        {"routine a\n jmp.2 +9000", "2:8", "does not fit 2 bytes"},
        {"routine a\nroutine a", "2:9", "routine 'a' is already defined"},
        {"entry nothing", "1:7", "unknown routine 'nothing'"},
        {"usage 13 = 1, 2\nusage 13 = 1, 2", "2:1", "already has a usage entry"},
        {"routine a\n prologue\n frob\n endprologue", "3:2", "expected a declaration or endprologue"},
        {"routine a\n mov.2 1, 2", "2:2", "no encoding width to force"},
        {"routine a\n prologue\n num x\n endprologue\n mov 1, unit[main.x]", "5:9", "unknown routine in 'main.x'"},
        {"routine a\n prologue\n ref num x\n shared 9\n endprologue\n mov frame[1], x", "6:16", "no accessor kind reaches 'x'"},
        {"rawimage 1\nroutine a", "2:1", "rawimage has no other statements"},
        {"routine a\n bytes 256", "2:8", "out of range"},
        {"routine a\n unitname \"a\\0b\"", "2:2", "cannot hold a NUL"},
    };
    for (const auto& c : cases) {
        asm_result r = assemble(c.text, "t.ybs");
        // Has to be fatal: the lines below read errors[0], which exists only if assembling failed.
        // One case that assembles therefore ends the whole test.
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_TRUE(r.bytes.empty()) << c.text;
        std::string first = r.errors[0].text();
        // rfind with start position 0 can match only at the beginning, so a result of 0 means
        // "starts with". The ": " after the place keeps "5:1" from being accepted for an error at
        // "5:11".
        EXPECT_EQ(first.rfind(std::string("t.ybs:") + c.where + ": ", 0), 0u) << c.text << "\n  got: " << first;
        EXPECT_NE(first.find(c.reason), std::string::npos) << c.text << "\n  got: " << first;
        EXPECT_EQ(first.find('\n'), std::string::npos);
    }
}

TEST(AsmErrors, AllErrorsAreReportedNotJustTheFirst) {
    // Three faults from different phases: an unknown mnemonic, an unknown name and an unknown
    // label. Only the mnemonic is a parse error, so it hides the other two.
    asm_result r = assemble("routine a\n frob\n prologue\n endprologue\n mov 1, q\n jmp nowhere\n", "t.ybs");
    ASSERT_EQ(r.errors.size(), 1u) << r.error_text();  // parsing stops the later phases
    r = assemble("routine a\n frob\n blah\n", "t.ybs");
    EXPECT_EQ(r.errors.size(), 2u) << r.error_text();
    // Two faults of the same phase are both reported. The parser goes on with the next line after
    // a bad one, and the text keeps source order with a newline after each error.
    EXPECT_EQ(r.error_text(), "t.ybs:2:2: unknown mnemonic 'frob'\nt.ybs:3:2: unknown mnemonic 'blah'\n");
}

// ---------------------------------------------------------------- programs

std::string tool(const char* name) { return std::string(YB_BINARY_DIR) + "/" + name; }

// code is the exit status, or -1 if the command could not be started or did not exit normally. out
// holds what reached the pipe from both output streams.
struct tool_run {
    int code;
    std::string out;
};

tool_run run_tool(const std::string& cmd) {
    tool_run r{-1, ""};
    // The command runs in a shell, so callers may use redirections, ";" and "&&". The added "2>&1"
    // belongs to the last command of such a line only; earlier ones need their own redirection.
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    // Called only after the pipe has been read to its end, so a program with much output cannot
    // block on a full pipe while this waits for it. It returns a wait status, not an exit code,
    // hence the macros on the next line.
    int st = pclose(p);
    r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

class AsmTools : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = (std::filesystem::temp_directory_path() / "yb-asm-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so it needs the string's own writable buffer, and
        // dir_ holds the real name afterwards.
        ASSERT_NE(mkdtemp(dir_.data()), nullptr);
    }
    // Also runs after a failed assertion, so a failing test leaves no files behind.
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string path(const char* name) const { return dir_ + "/" + name; }
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before a tool opens it. Writing a std::string goes by its length, which lets NUL bytes
    // through.
    void write(const char* name, const std::string& text) const { std::ofstream(path(name)) << text; }
    std::string dir_;
};

// Cuts the example out of the documentation, from its "; squares.ybs" comment up to the closing
// fence. It gives "" if the file or the marker is missing, so callers assert that it is not empty.
// Without a closing fence, substr clips the huge count and the rest of the document is returned.
std::string docs_example() {
    std::ifstream f(std::string(YB_SOURCE_DIR) + "/docs/assembly.md");
    std::stringstream s;
    s << f.rdbuf();
    std::string doc = s.str();
    size_t start = doc.find("; squares.ybs");
    if (start == std::string::npos) return "";
    return doc.substr(start, doc.find("```", start) - start);
}

TEST_F(AsmTools, DocsExampleAssemblesAndBinds) {
    std::string example = docs_example();
    ASSERT_FALSE(example.empty());
    write("squares.ybs", example);
    auto a = run_tool(tool("ybasm") + " " + path("squares.ybs") + " -o " + path("squares.img"));
    ASSERT_EQ(a.code, 0) << a.out;
    std::vector<uint8_t> img;
    std::string err;
    ASSERT_TRUE(read_file(path("squares.img"), img, err)) << err;
    // The program and the in-process assembler must give the same bytes for the same text. This
    // also makes img a fit reference for the bound files below.
    EXPECT_EQ(img, asm_ok(example));

    // Bound with the default runtime (yb beside ybasm) as it is, and with a
    // named one.
    auto b = run_tool(tool("ybasm") + " --bind --no-strip " + path("squares.ybs") + " -o " + path("squares"));
    ASSERT_EQ(b.code, 0) << b.out;
    std::vector<uint8_t> bound, runtime;
    ASSERT_TRUE(read_file(path("squares"), bound, err)) << err;
    ASSERT_TRUE(read_file(tool("yb"), runtime, err)) << err;
    // --no-strip matters here: the expected file is built from the yb binary exactly as it lies on
    // disk, so any change to the runtime part would break the comparison.
    EXPECT_EQ(bound, make_bound(runtime, img));
    struct stat st;
    ASSERT_EQ(stat(path("squares").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    // Any readable file will do as a named runtime, since binding is compared by bytes and the
    // result is not started. There is no --no-strip here, yet the script's bytes are expected
    // unchanged.
    write("fake-runtime", "#!/bin/sh\n");
    auto c = run_tool(tool("ybasm") + " --bind --runtime " + path("fake-runtime") + " " + path("squares.ybs") + " -o " +
                      path("squares2"));
    ASSERT_EQ(c.code, 0) << c.out;
    std::vector<uint8_t> fake;
    ASSERT_TRUE(read_file(path("squares2"), bound, err));
    ASSERT_TRUE(read_file(path("fake-runtime"), fake, err));
    EXPECT_EQ(bound, make_bound(fake, img));

    // ybdis reads the bound executable and prints what assembles back.
    auto d = run_tool(tool("ybdis") + " " + path("squares") + " > " + path("back.ybs"));
    ASSERT_EQ(d.code, 0) << d.out;
    auto e = run_tool(tool("ybasm") + " " + path("back.ybs") + " -o " + path("back.img"));
    ASSERT_EQ(e.code, 0) << e.out;
    std::vector<uint8_t> back;
    ASSERT_TRUE(read_file(path("back.img"), back, err));
    EXPECT_EQ(back, img);
    // The summary is asked of the bound executable, not of squares.img, so this too depends on
    // finding the image behind the runtime.
    auto s = run_tool(tool("ybdis") + " --summary " + path("squares"));
    EXPECT_EQ(s.code, 0);
    EXPECT_NE(s.out.find("unit \"Main program\""), std::string::npos) << s.out;
}

TEST_F(AsmTools, DocsExampleRunsAndAddsTheSquares) {
    std::string example = docs_example();
    ASSERT_FALSE(example.empty());
    // The cell-writing bif stands in for the window code: it takes its
    // three operands and draws nothing.
    run_options opt;
    opt.bifs.push_back({43, [] { skip_operands(3); }});
    auto r = run_program(example, opt);
    // Checked before the variables, whose values mean little if the program stopped early. The
    // text is compared as well as the number, which covers the conversion inside cat.
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(r.num("total"), 770);
    EXPECT_EQ(r.str("text"), "Total: 770");
}

TEST_F(AsmTools, AnErrorWritesNoOutputFile) {
    write("bad.ybs", "routine main\n prologue\n endprologue\n mov 1, nothing\n");
    auto r = run_tool(tool("ybasm") + " " + path("bad.ybs") + " -o " + path("bad.img"));
    EXPECT_EQ(r.code, 1);
    // The whole output is compared, so a second message or a usage text would fail too. Column 9
    // is where "nothing" starts after a space and the seven characters of "mov 1, ".
    EXPECT_EQ(r.out, path("bad.ybs") + ":4:9: unknown name 'nothing'\n");
    EXPECT_FALSE(std::filesystem::exists(path("bad.img")));
    // An existing output file is left as it was.
    write("old.img", "old");
    r = run_tool(tool("ybasm") + " --bind " + path("bad.ybs") + " -o " + path("old.img"));
    EXPECT_EQ(r.code, 1);
    std::ifstream f(path("old.img"));
    std::string old;
    f >> old;
    EXPECT_EQ(old, "old");
    // A runtime that cannot be read is an error too, with no output.
    write("good.ybs", "routine main\n prologue unit\n endprologue\n end 0\n");
    // The source is valid this time, so only the missing runtime can cause the failure. The exit
    // code is just required to be nonzero.
    r = run_tool(tool("ybasm") + " --bind --runtime " + path("missing") + " " + path("good.ybs") + " -o " + path("out"));
    EXPECT_NE(r.code, 0);
    EXPECT_FALSE(std::filesystem::exists(path("out")));
}

TEST_F(AsmTools, DamagedFilesAreDescribedAndStillRoundTrip) {
    // No bytes, one byte, then 40 and 3000 bytes of a single value. The last one needs the length
    // constructor, as a literal would end at its first NUL.
    const std::string files[] = {"", "x", std::string(40, '\xFF'), std::string(3000, '\0')};
    int k = 0;
    for (const auto& content : files) {
        std::string name = "damaged" + std::to_string(k++);
        write(name.c_str(), content);
        // The summary is written in full, and the status says the image is damaged.
        auto s = run_tool(tool("ybdis") + " --summary " + path(name.c_str()));
        EXPECT_EQ(s.code, 1) << s.out;
        EXPECT_NE(s.out.find("ybdis: " + path(name.c_str()) + ": damaged image: "), std::string::npos) << s.out;
        EXPECT_NE(s.out.find("problems:"), std::string::npos) << s.out;
        // ybdis is followed by ";" because its status may be nonzero for a damaged image, and its
        // messages are dropped. ybasm and cmp are joined with "&&", so the final status is 0 only
        // if the text assembled and gave the very same bytes.
        auto d = run_tool(tool("ybdis") + " " + path(name.c_str()) + " > " + path("d.ybs") + " 2>/dev/null; " + tool("ybasm") +
                          " " + path("d.ybs") + " -o " + path("d.img") + " && cmp " + path("d.img") + " " +
                          path(name.c_str()));
        EXPECT_EQ(d.code, 0) << d.out;
    }
}

}  // namespace
