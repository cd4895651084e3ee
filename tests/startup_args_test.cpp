// The argument vector, the debug log and the three process ends.
#include <gtest/gtest.h>

#include "base/process.h"
#include "bifs/exec.h"
#include "startup/args.h"
#include "startup/startup.h"
#include "startup/system_error.h"
#include "startup_support.h"
#include "vm/state.h"
#include "window/toolkit/xp.h"

using namespace startup_test;

namespace {

// The original platform handed over one text; here the system's argv is
// joined with single blanks and cut the same way, so each row gives the
// tokens the program saw there.
TEST(StartupArgs, CommandLineTokens) {
    struct row {
        std::vector<const char*> argv;  // without entry 0
        std::vector<std::string> tokens;
    };
    const row rows[] = {
        {{}, {}},                                            // argc 1
        {{"a", "", "\"b", "c\""}, {"a", "\"b", "c\""}},      // a  "b c": argc 4
        {{"a  \"b c\""}, {"a", "\"b", "c\""}},               // the same text in one argument
        {{" lead", "trail "}, {"lead", "trail"}},
        {{"", "", ""}, {}},                                  // blanks only: no empty tokens
        {{"tab\there", "new\nline"}, {"tab\there", "new\nline"}},  // only spaces separate
    };
    for (const row& r : rows) {
        std::vector<const char*> argv{"/x/yb"};
        argv.insert(argv.end(), r.argv.begin(), r.argv.end());
        const std::string text = join_arguments(int(argv.size()), argv.data());
        SCOPED_TRACE(text);
        auto v = build_argument_vector("/x/prog", text);
        ASSERT_EQ(v.size(), r.tokens.size() + 1);
        EXPECT_EQ(v[0], "/x/prog");
        EXPECT_EQ(std::vector<std::string>(v.begin() + 1, v.end()), r.tokens);
    }
    EXPECT_EQ(join_arguments(3, std::vector<const char*>{"yb", "a", "b"}.data()), "a b");
}

TEST(StartupArgs, ProgramArgumentsKeepNameAndList) {
    record_program_args({"/x/prog", "a", "\"b"});
    EXPECT_EQ(exec_bifs.args.name, "/x/prog");
    EXPECT_EQ(exec_bifs.args.list, (std::vector<std::string>{"a", "\"b"}));
    record_program_args({"/x/prog"});
    EXPECT_TRUE(exec_bifs.args.list.empty());
}

TEST(StartupArgs, SelfPathIsTheRunningExecutable) {
    EXPECT_EQ(fs::canonical(self_exe_path("")), fs::canonical("/proc/self/exe"));
}

TEST(StartupDebugLog, OnlyWhenTheFileExistsAndEmptiedAtStart) {
    temp_dir dir;
    // No file: nothing written anywhere, none created.
    debug_log_setup(dir / "prog");
    EXPECT_EQ(debug_log_path(), "");
    debug_log("lost %d", 1);
    EXPECT_FALSE(fs::exists(dir / "debug"));

    write_bytes(dir / "debug", std::vector<uint8_t>(100, 'z'));
    debug_log_setup(dir / "prog");
    EXPECT_EQ(debug_log_path(), dir / "debug");
    EXPECT_EQ(read_text(dir / "debug"), "") << "emptied at start";
    debug_log("one %d %s", 1, "x");
    debug_log("%s", std::string(400, 'q').c_str());
    EXPECT_EQ(read_text(dir / "debug"), "one 1 x\n" + std::string(255, 'q') + "\n");
    debug_log_disable();

    // A directory named debug is not a log.
    temp_dir d2;
    fs::create_directory(d2 / "debug");
    debug_log_setup(d2 / "prog");
    EXPECT_EQ(debug_log_path(), "");
}

TEST(StartupProcessEnds, PathsCodesAndTheErrorBox) {
    auto& boxes = record_boxes();
    auto end_of = [](auto f) -> process_ended {
        try {
            f();
        } catch (const process_ended& e) {
            return e;
        }
        ADD_FAILURE() << "did not end";
        return {};
    };
    process_ended e = end_of([] { fatal_stop("stack frame error"); });
    EXPECT_EQ(e.path, end_path::fatal_stop);
    EXPECT_EQ(e.code, 1);
    EXPECT_EQ(e.text, "stack frame error");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, xp_box_kind::error);
    EXPECT_EQ(boxes[0].text, "stack frame error");

    // The text is formatted with "%s": a '%' in it is no directive.
    e = end_of([] { fatal_stop("100% %s %n"); });
    EXPECT_EQ(boxes.back().text, "100% %s %n");
    e = end_of([] { fatal_stopf("DUP %d", 12); });
    EXPECT_EQ(e.text, "DUP 12");

    boxes.clear();
    e = end_of([] { program_exit(); });
    EXPECT_EQ(e.path, end_path::program_exit);
    EXPECT_EQ(e.code, 0);
    e = end_of([] { exit_code_1(); });
    EXPECT_EQ(e.path, end_path::exit_code_1);
    EXPECT_EQ(e.code, 1);
    EXPECT_TRUE(boxes.empty()) << "only a fatal stop shows a box";
}

TEST(StartupAppEvents, CloseAndQuitEndTheRun) {
    auto code_of = [](int kind, bool query) -> int {
        xp_event ev;
        ev.kind = kind;
        ev.query = query;
        try {
            EXPECT_EQ(app_event(ev), 0);
        } catch (const process_ended& e) {
            EXPECT_EQ(e.path, end_path::program_exit);
            return e.code;
        }
        return -1;  // went on
    };
    EXPECT_EQ(code_of(xp_e_close, false), 0);
    EXPECT_EQ(code_of(xp_e_quit, false), 0);   // the session ends now
    EXPECT_EQ(code_of(xp_e_quit, true), -1);   // only asks: granted, the run goes on
    EXPECT_EQ(code_of(xp_e_size, false), -1);  // others ignored
}

}  // namespace

namespace {

TEST(StartupSystemError, LogsOnlyOnceTheInterpreterRuns) {
    temp_dir dir;
    write_bytes(dir / "debug", {});
    debug_log_setup(dir / "prog");
    xp_error_record r{"QWidget::show", "qt.widgets", 0x2a, "it broke"};
    vm.started = false;
    EXPECT_EQ(system_error_callback(r), 0);
    EXPECT_EQ(read_text(dir / "debug"), "");
    vm.started = true;
    EXPECT_EQ(system_error_callback(r), 1);
    debug_log_disable();
    EXPECT_EQ(read_text(dir / "debug"),
              "A bit more about the unspecified interpreter system error:\n"
              "- --- ---- ----- --- ----------- ----------- ------ -----\n"
              "API name:      QWidget::show\n"
              "Category text: qt.widgets\n"
              "Message id:    2a\n"
              "Message text:  it broke\n");
}

}  // namespace
