// Printing on a real X server (Xvfb): while a bound program's printer
// window job runs, the abort dialog shows the document's name; pressing
// its Cancel button with xdotool stops the job, so the program's NEXT PAGE
// answers 0 and END PRINT raises 9002, and no PDF file appears. Skipped
// when Xvfb or xdotool is missing; scripts/setup.sh installs both.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "objects_support.h"
#include "startup_support.h"
#include "toolkit_support.h"

namespace {

using toolkit_test::have;
using toolkit_test::shell;

// CREATE kind 5, a drawing, a PAUSE of `seconds` (the messages are pumped
// meanwhile), NEXT PAGE, END PRINT; then "next code" into the file.
std::string cancelled_job(const std::string& result, double seconds) {
    obj_tests::obj_prog p;
    p.decls += "num fsize, handle, status, n\n str s, log\n";
    p.call(0, "w", {}, {"Slow report"}, {5});
    p.raw("bif 51(0, 0, 99, 99, 12)\n bif 248(" + obj_tests::num_lit(seconds) + ")");
    std::string next = p.call(17, "w", {}, {}, {9});
    p.call(99, "w", {}, {}, {});
    size_t from = p.mark();
    p.raw("nelem1 v" + next + ", 1, e\n bif 13(e, s)\n cat log, s, log\n cat log, \" \", log\n"
          " bif 13(code, s)\n cat log, s, log\n"
          " bif 112(" + lit(result) + ", status)\n"
          " bif 107(0, " + lit(result) + ", 0, 0, 0, fsize, handle, status)\n"
          " bif 10(log, n)\n bif 109(handle, 0, log, n, status)\n bif 108(handle)");
    p.move_after(from);
    return p.text();
}

TEST(PrintDisplay, AbortDialogCancelsTheJob) {
    if (!have("Xvfb") || !have("xdotool")) GTEST_SKIP() << "needs Xvfb and xdotool";
    startup_test::temp_dir dir;
    std::string result = dir / "result.txt";
    std::string pdf = dir / "report.pdf";
    std::string prog = startup_test::make_program(dir, "report", assemble_ok(cancelled_job(result, 5)));
    std::string err = dir / "err";

    toolkit_test::xvfb x;
    ASSERT_FALSE(x.display.empty()) << "Xvfb did not start";
    std::string env = "DISPLAY=" + x.display + " ";
    pid_t yb = toolkit_test::spawn(
        {prog}, toolkit_test::environment({{"DISPLAY", x.display}, {"YB_PRINT_PDF", pdf}},
                                          {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "YB_BATCH"}),
        "", err);
    ASSERT_GT(yb, 0);
    std::string dialog;
    for (int i = 0; i < 60 && dialog.empty(); i++) {
        std::string s = shell(env + "xdotool search --onlyvisible --name '^Printing$' 2>/dev/null");
        dialog = s.substr(0, s.find('\n'));
        if (dialog.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(dialog.empty()) << "no abort dialog\n" << startup_test::read_text(err);
    // Its button is the default one: Enter presses it (Escape, closing it,
    // would stop the job too).
    shell(env + "xdotool windowfocus --sync " + dialog + " key --window " + dialog + " Return 2>/dev/null");
    int status = 0;
    if (!toolkit_test::poke_until_exit(yb, 300, status, [] {}))
        FAIL() << "the program did not end\n" << startup_test::read_text(err);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << startup_test::read_text(err);
    EXPECT_EQ(startup_test::read_text(result), "0 9002") << "NEXT PAGE, then the error END PRINT raised";
    EXPECT_NE(access(pdf.c_str(), F_OK), 0) << "a cancelled job leaves no PDF";
}

}  // namespace
