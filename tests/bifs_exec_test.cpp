// command_line, memory_available, execute_program, string_to_memory, PEEK
// and POKE through B-code. Started programs are small shell scripts in the
// test's temporary directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "bifs/files.h"
#include "bifs/memory_bifs.h"
#include "harness.h"
#include "bifs_files_support.h"
#include "bifs/exec.h"
#include "startup_support.h"
#include "vm/memory.h"
#include "vm/state.h"

namespace {

// Drives the calls from small B-code programs and judges them by what is left behind: files the
// started programs wrote, variables read from the finished run, and the text of how the run ended.
// Scripts go into the fixture's temporary current directory, exec builds the call as assembly
// text, and run or run_program executes it. The VM state and its memory can still be read after a
// run, which several checks rely on. Two tests instead build a real executable, because they look
// at a process exit, a pipe or a log.
class ExecBifs : public temp_dir_test {
  protected:
    // Mode 0755 is needed because the direct path executes the file itself, and the "#!/bin/sh"
    // line then picks the interpreter.
    static void script(const std::string& name, const std::string& body) {
        write_file(name, "#!/bin/sh\n" + body);
        chmod(name.c_str(), 0755);
    }
    // lit escapes quotes and backslashes, so a command such as !./mk.BAT "two words" reaches the
    // program unchanged. A return_flag of 1 lets the B-code go on after the call, while 0 ends the
    // run there.
    static std::string exec(const std::string& command, int return_flag, const std::string& result = "") {
        return "bif 356(" + lit(command) + ", " + lit(result) + ", " + std::to_string(return_flag) + ")";
    }
    // Suits programs that end normally. A test that expects another ending, such as
    // immediate_exit(44), has to call run_program itself, or the check here fails.
    run_result run(const std::string& decls, const std::string& body) {
        run_result r = run_program(protected_main(decls, body));
        EXPECT_EQ(r.end_text(), "program_exit(0)");
        return r;
    }
};

// Each argument is followed by a NUL byte: 13 characters plus one give 14, and "a" and "bc" add 2
// and 3 to make 19. The expected strings need explicit lengths, since a plain literal would stop
// at the first NUL.
TEST_F(ExecBifs, CommandLineFromTheArgumentsOrTheChainData) {
    const char* program = "entry main\nroutine main\n  prologue unit\n    str s\n  endprologue\n  bif 106(s)\n  end 0\n";
    run_options bare, two;
    bare.before_link = [] { record_program_args({"/opt/app/prog"}); };
    two.before_link = [] { record_program_args({"/opt/app/prog", "a", "bc"}); };
    EXPECT_EQ(run_program(program, bare).str("s"), std::string("/opt/app/prog\0", 14));
    EXPECT_EQ(run_program(program, two).str("s"), std::string("/opt/app/prog\0a\0bc\0", 19));

    // Chain data comes back byte for byte with its length of 10, and no closing NUL is added as it
    // is for arguments.
    run_options o;
    o.before_link = [] {
        vm.next_program_data = block_dup("chain\0data", 10);
        vm.next_program_data_len = 10;
    };
    auto r = run_program(program, o);
    EXPECT_EQ(r.str("s"), std::string("chain\0data", 10));
}

TEST_F(ExecBifs, MemoryAvailableIsAPositiveInteger) {
    auto r = run("num m", "bif 249(m)");
    EXPECT_TRUE(r.is_int("m"));
    EXPECT_GT(r.num("m"), 0);
}

// The same faulty command has two outcomes. With flag 0 it raises 10005, which the handler can
// catch; with flag 1 the run ends at once, although the call stands in a protected block.
TEST_F(ExecBifs, CommandWithoutBang) {
    auto r = run("", exec("prog", 0));
    EXPECT_EQ(r.num("code"), 10005);

    r = run_program(protected_main("", exec("prog", 1)));
    EXPECT_EQ(r.end_text(), "immediate_exit(44)");
}

TEST_F(ExecBifs, ShellCommandRunsAndIsWaitedFor) {
    write_file("RESULT.TMP", "old result");
    // The result name is given in lower case while the file on disk is in upper case, so the
    // deletion also depends on the lookup that ignores case.
    auto r = run("num after", exec("!echo hi > out.txt", 1, "result.tmp") + "\n  mov 1, after");
    EXPECT_EQ(r.num("code"), 0);
    EXPECT_EQ(r.num("after"), 1);
    EXPECT_EQ(read_file("out.txt"), "hi\n");
    EXPECT_FALSE(exists("RESULT.TMP")) << "the result file is deleted first";
    EXPECT_FALSE(vm.wait_flag);

    // "&" is no use on the shell path: the command is still waited for.
    r = run("", exec("!&echo there > out2.txt", 1));
    // Reading without any delay is the actual check: had the call not waited, the file could still
    // be missing or empty here.
    EXPECT_EQ(read_file("out2.txt"), "there\n");
}

TEST_F(ExecBifs, WithoutReturnTheRunEndsAfterTheProgram) {
    auto r = run_program(protected_main("num after", exec("!echo done > out.txt", 0) + "\n  mov 1, after"));
    EXPECT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(read_file("out.txt"), "done\n");
    EXPECT_EQ(r.num("after"), 0) << "nothing after the call runs";
}

// The redirection stands first so that the cut falls among the x's and not on the file name.
// ">cut.txt echo " takes 14 characters, and 249 - 15 - 14 leaves 220 of the 300 x's; echo adds the
// line end.
TEST_F(ExecBifs, LongShellCommandIsCut) {
    // What survives of the command is what the original shell line held.
    auto r = run("", exec("!>cut.txt echo " + std::string(300, 'x'), 1));
    EXPECT_EQ(r.num("code"), 0);
    EXPECT_EQ(read_file("cut.txt"), std::string(249 - 15 - 14, 'x') + "\n");
}

TEST_F(ExecBifs, ProgramsWithAnExtensionStartDirectly) {
    script("mk.BAT", "echo \"$1\" > made.txt\n");
    script("tool", "echo \"tool $1\" > tool.txt\n");
    struct {
        const char* command;
        const char* file;
        const char* content;
    } cases[] = {
        {"!./mk.BAT one", "made.txt", "one\n"},
        {"!  ./MK.bat \"two words\"", "made.txt", "two words\n"},  // blanks skipped, case ignored, quotes group
        {"!./tool.EXE three", "tool.txt", "tool three\n"},         // installed without its extension
    };
    for (const auto& c : cases) {
        // Two cases share made.txt, so it is removed first and the text compared can come from
        // this start alone.
        std::remove(c.file);
        auto r = run("", exec(c.command, 1));
        EXPECT_EQ(r.num("code"), 0) << c.command;
        EXPECT_EQ(read_file(c.file), c.content) << c.command;
    }
    // A program that cannot be started directly goes to the shell.
    auto r = run("", exec("!no_such_program.EXE; echo shell > shell.txt", 1));
    // The shell fails on the first command and goes on to the echo, whose success gives the exit
    // status.
    EXPECT_EQ(r.num("code"), 0);
    EXPECT_EQ(read_file("shell.txt"), "shell\n");
    EXPECT_EQ(r.err, "") << "the child writes nothing of its own to our standard error";
}

TEST_F(ExecBifs, AmpersandDoesNotWaitOnTheDirectPath) {
    // The script blocks on this FIFO until someone writes to it, which keeps it alive for as long
    // as the test needs.
    ASSERT_EQ(mkfifo("go", 0600), 0);
    script("bg.EXE", "read x < go\necho done > marker\n");
    // Should the call wait after all, this releases the program after a while,
    // so the test fails instead of hanging.
    std::atomic<bool> returned{false}, rescued{false};
    // Until the join below, use no ASSERT: it returns from the test, and destroying a thread that
    // is still joinable terminates the process. The loop gives the call 200 times 50 ms, about 10
    // seconds.
    std::thread rescue([&] {
        for (int i = 0; i < 200 && !returned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (returned) return;
        rescued = true;
        // With O_NONBLOCK the open fails when nobody reads the FIFO. A blocking open could hang
        // this thread, and the join with it.
        int fd = open("go", O_WRONLY | O_NONBLOCK);
        if (fd >= 0) { (void)!write(fd, "x\n", 2); close(fd); }
    });
    auto r = run("", exec("!&./bg.EXE", 1));
    returned = true;
    rescue.join();
    EXPECT_EQ(r.num("code"), 0);
    EXPECT_FALSE(rescued) << "the call waited for the program";
    EXPECT_FALSE(exists("marker"));
    // After a rescue the script has already had its line and may be gone, so the blocking open
    // below could wait forever for a reader.
    if (!rescued) {
        int fd = open("go", O_WRONLY);  // the program is still there, reading
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, "x\n", 2), 2);
        close(fd);
    }
    // Nothing waits for a background program, so its last step is polled for, again for about 10
    // seconds at most.
    for (int i = 0; i < 200 && read_file("marker").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(read_file("marker"), "done\n");
}

TEST_F(ExecBifs, OpenFilesAreClosedButNotTheRuntimes) {
    // Stands for a descriptor the runtime holds for itself. It is opened outside bif 107, so
    // closing the program's files must leave it alone.
    int own = open(".", O_RDONLY);
    ASSERT_GE(own, 0);
    auto r = run("num size, h, st, w", R"(
  bif 107(0, "f", 0, 0, 0, size, h, st)
  )" + exec("!true", 1) + R"(
  bif 109(h, 0, "x", 1, w)
)");
    EXPECT_EQ(r.num("st"), 0);
    EXPECT_EQ(r.num("w"), 2) << "the handle is gone";
    EXPECT_FALSE(file_handle_known(r.num("h")));
    EXPECT_NE(fcntl(own, F_GETFD), -1) << "a descriptor the file bifs did not open stays open";
    close(own);
    EXPECT_EQ(read_file("f"), "");
}

// The started program inherits nothing of ours: /dev/null for its
// standard input, output and error, and none of our other descriptors.
TEST_F(ExecBifs, TheChildGetsDevNullAndNothingElse) {
    int ours = open("marker", O_WRONLY | O_CREAT, 0600);  // no close-on-exec
    ASSERT_GE(ours, 0);
    script("fds.EXE",
           "std=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
           "all=$(ls -l /proc/$$/fd)\n"
           "echo \"$std\" > std.txt\n"
           "echo \"$all\" > all.txt\n");
    auto r = run("", exec("!./fds.EXE", 1));
    // Closed only after the run, because it has to be open while the program starts for the check
    // to mean anything.
    close(ours);
    EXPECT_EQ(r.num("code"), 0);
    // Inside $(...) the shell's $$ is still the script's own process, so the links show what the
    // script received, not the pipes of the substitution.
    EXPECT_EQ(read_file("std.txt"), "/dev/null\n/dev/null\n/dev/null\n");
    std::string all = read_file("all.txt");
    // An empty listing would let the search for "marker" pass without having looked at anything.
    EXPECT_NE(all, "");
    EXPECT_EQ(all.find("marker"), std::string::npos) << all;
}

// `prog | cat` ends when prog does, although prog left a child running
// under "&": the child does not hold the pipe open.
TEST_F(ExecBifs, AChildLeftRunningDoesNotHoldThePipelineOpen) {
    // The path is absolute, so the file is found whatever directory the child runs in. Through
    // "exec sleep" the shell's process number becomes that of the sleep, which makes the number in
    // the file the one to probe and kill.
    std::string pid_file = (dir / "pid").string();
    auto image = assemble_ok(protected_main(
        "", exec("!&sh.EXE -c \"echo $$ > " + pid_file + "; exec sleep 60\"", 1)));
    startup_test::temp_dir bin;
    std::string prog = startup_test::make_program(bin, "prog", image);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(p[1], 1);
        int e = open("/dev/null", O_WRONLY);
        dup2(e, 2);
        // Both original pipe ends go, leaving standard output as the one write end the program
        // holds.
        close(p[0]);
        close(p[1]);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        execl(prog.c_str(), prog.c_str(), static_cast<char*>(nullptr));
        // Reached if execl fails. _exit keeps the forked copy from running the test process's exit
        // handlers, and 127 fails the status check.
        _exit(127);
    }
    // As long as the parent kept its own write end, the read loop below would never see the end of
    // the pipe.
    close(p[1]);
    char buf[256];
    while (read(p[0], buf, sizeof buf) > 0) {
    }
    close(p[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The pipe saw its end while the child still ran.
    pid_t child = 0;
    // atoi gives 0 while the file is missing or still empty, so the loop goes on until a number
    // appears or about 2 seconds have passed.
    for (int i = 0; i < 200 && !(child = std::atoi(read_file(pid_file).c_str())); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GT(child, 0);
    // Signal 0 delivers nothing and just tests whether the process exists.
    EXPECT_EQ(kill(child, 0), 0) << "the pipe stayed open until the child had ended";
    kill(child, SIGTERM);
}

// The immediate exit 44 ends without the clean-up, but the debug log still
// gets its end line.
TEST_F(ExecBifs, TheImmediateExitHasItsEndLine) {
    startup_test::temp_dir bin;
    std::string prog = startup_test::make_program(bin, "prog", assemble_ok(protected_main("", exec("prog", 1))));
    startup_test::write_bytes(bin / "debug", {});
    auto res = startup_test::run(prog);
    EXPECT_EQ(res.exit_code, 44);
    std::string log = startup_test::read_text(bin / "debug");
    EXPECT_EQ(log.rfind("start: ", 0), 0u) << log;
    const std::string end = "\nend: exit code 44\n";
    // Must stop the test here: on a shorter log the subtraction would wrap around and substr would
    // throw.
    ASSERT_GE(log.size(), end.size()) << log;
    EXPECT_EQ(log.substr(log.size() - end.size()), end) << log;
}

TEST_F(ExecBifs, PeekAndPokeOnlyInsideTheirBlocks) {
    // The known blocks outlive a run, so they are dropped before and after, to keep this test and
    // its neighbours apart.
    raw_memory_forget();
    auto r = run("num a, p, z, b0, b1, b2, b3, past, stray, before, empty\n    str s", R"(
  smov "A\xffZ", s
  bif 90(s, a)
  bif 245(a, b0)
  add a, 1, p
  bif 245(p, b1)
  add a, 2, p
  bif 246(p, 300)            ; modulo 256: ','
  bif 245(p, b2)
  add a, 1, p
  bif 246(p, -2)
  bif 245(p, b3)
  add a, 3, p
  bif 246(p, 7)              ; just past the block: nothing
  bif 245(p, past)
  sub a, 1, p
  bif 245(p, before)
  bif 246(8, 7)
  bif 245(8, stray)
  bif 90("", z)
  bif 245(z, empty)
)");
    EXPECT_EQ(r.num("code"), 0);
    EXPECT_EQ(r.num("b0"), 'A');
    EXPECT_EQ(r.num("b1"), -1) << "bytes read as signed values";
    // 300 modulo 256 is 44, the code of a comma.
    EXPECT_EQ(r.num("b2"), ',');
    EXPECT_EQ(r.num("b3"), -2);
    for (const char* v : {"past", "before", "stray", "empty"}) EXPECT_EQ(r.num(v), 0) << v;
    vmaddr a = vmaddr(r.num("a"));
    // Poking -2 stores its low byte, 0xFE, which the signed read above gave back as -2.
    EXPECT_EQ(vm_rd8(a + 1), 0xFE);
    EXPECT_NE(vm_rd8(a + 3), 7) << "a write outside the block";
    EXPECT_EQ(r.str("s"), "A\xffZ") << "the block is a copy";
    raw_memory_forget();
}

}  // namespace
