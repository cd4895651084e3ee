// Printing on a real X server (Xvfb), driven with xdotool: the abort
// dialog of a printer window's job, whose button stops the job (NEXT PAGE
// answers 0, END PRINT raises 9002, no PDF file appears); and the print
// setup dialog of PAGE SETUP, confirmed with the keyboard. Skipped when
// Xvfb or xdotool is missing; scripts/setup.sh installs both.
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
#include "window/toolkit/xp_print.h"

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
          + obj_tests::write_log(result));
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

// PAGE SETUP shows the print setup dialog; once it is confirmed, PRINT
// goes to the printer it chose. With no CUPS printer that is a PDF file per
// document: the window's picture in "Setup test.pdf" in the current folder.
TEST(PrintDisplay, PrintSetupDialogConfirmed) {
    if (!have("Xvfb") || !have("xdotool")) GTEST_SKIP() << "needs Xvfb and xdotool";
    xp_print_settings s;
    unsetenv("YB_PRINT_PDF");
    if (xp_print_default_settings(s) && !s.to_pdf) GTEST_SKIP() << "a CUPS default printer is configured here";
    startup_test::temp_dir dir;
    std::string result = dir / "result.txt";
    obj_tests::obj_prog p;
    p.decls += "num fsize, handle, status, n\n str s, log\n";
    p.call(0, "w", {"title", "visible", "rectangle"}, {"Setup test"}, {1, 1, 100, 299, 299, 200});
    p.call(4, "w", {}, {}, {});
    p.raw("bif 51(0, 0, 199, 99, 12)");
    p.call(11, "w", {}, {}, {});
    p.call(10, "w", {}, {}, {});
    size_t from = p.mark();
    p.raw(" bif 13(code, s)\n cat log, s, log\n"
          + obj_tests::write_log(result));
    p.move_after(from);
    std::string prog = startup_test::make_program(dir, "setup", assemble_ok(p.text()));
    std::string err = dir / "err";

    toolkit_test::xvfb x;
    ASSERT_FALSE(x.display.empty()) << "Xvfb did not start";
    std::string env = "DISPLAY=" + x.display + " ";
    pid_t yb = toolkit_test::spawn(
        {prog}, toolkit_test::environment({{"DISPLAY", x.display}, {"HOME", dir.path.string()}},
                                          {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "YB_BATCH", "YB_PRINT_PDF"}),
        "", err, "", dir.path.string());
    ASSERT_GT(yb, 0);
    std::string dialog;
    for (int i = 0; i < 100 && dialog.empty(); i++) {
        std::string s = shell(env + "xdotool search --onlyvisible --name '^Print Setup$' 2>/dev/null");
        dialog = s.substr(0, s.find('\n'));
        if (dialog.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(dialog.empty()) << "no print setup dialog\n" << startup_test::read_text(err);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int status = 0;
    if (!toolkit_test::poke_until_exit(yb, 300, status, [&] {
            shell(env + "xdotool windowfocus --sync " + dialog + " key --window " + dialog + " Return 2>/dev/null");
        }))
        FAIL() << "the program did not end\n" << startup_test::read_text(err);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << startup_test::read_text(err);
    EXPECT_EQ(startup_test::read_text(result), "0") << startup_test::read_text(err);
    EXPECT_EQ(access((dir / "Setup test.pdf").c_str(), F_OK), 0)
        << "the document's own PDF file" << shell("ls -a '" + dir.path.string() + "'");
}

}  // namespace
