// Bif 496 over socat pseudo-terminal pairs: YB_COMn names one end, the test
// holds the other. Every selector, the option words read back with stty,
// the receive buffer's limits, a device that vanishes, 1 MB echoed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "bifs/serial.h"
#include "devices_support.h"
#include "harness.h"
#include "startup_support.h"
#include "vm/errors.h"

using namespace devices_test;

namespace {

// Each test gets a fresh socat pair in its own scratch folder, with YB_COM1 naming the near end
// and `far` open on the other. What the bif keeps about its ports outlives a single run, so a test
// can open a port in one run and go on with it in the next. Only serial_reset closes everything,
// and SetUp and TearDown both call it so that nothing passes from test to test.
class Serial : public ::testing::Test {
  protected:
    scratch dir;
    peer socat;
    // -1 means not open, and TearDown closes only a descriptor of 0 or more. A test that closes it
    // early must set it back to -1.
    int far = -1;  // the other end of the pair
    std::string near_end;

    void SetUp() override {
        serial_reset();
        // Settings from the tester's own environment would otherwise decide which devices the
        // ports name.
        for (int i = 1; i <= 8; ++i) unsetenv(("YB_COM" + std::to_string(i)).c_str());
        near_end = dir / "com";
        socat.start({"socat", "pty,raw,echo=0,link=" + near_end, "pty,raw,echo=0,link=" + dir / "far"});
        // socat makes its links some time after it has started, so opening the far end at once
        // could fail.
        ASSERT_TRUE(wait_for_path(near_end));
        ASSERT_TRUE(wait_for_path(dir / "far"));
        // O_NONBLOCK makes reads and writes return at once when the line is empty or full. The
        // retry loops below and the deadline of far_read depend on that. O_NOCTTY keeps the
        // terminal from becoming the controlling one of the test process.
        far = open((dir / "far").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(far, 0);
        setenv("YB_COM1", near_end.c_str(), 1);
    }
    void TearDown() override {
        serial_reset();
        if (far >= 0) close(far);
        for (int i = 1; i <= 8; ++i) unsetenv(("YB_COM" + std::to_string(i)).c_str());
    }
    // The statements run in a protected block; `code` holds what was raised.
    run_result run(const std::string& decls, const std::string& body, run_options o = {}) {
        // An instruction budget other than the default marks options the caller has chosen, and
        // these are passed on as they are.
        if (o.max_instructions == run_options{}.max_instructions) o = with_deadline(10, o);
        return run_program(protected_main(decls, body), o);
    }
    // Returns only when the line has taken every byte, trying again each millisecond while it is
    // full. More data than the line can hold therefore needs a reader at work meanwhile, which is
    // why the large transfer below calls this from a thread of its own.
    void far_write(const std::string& s) {
        size_t done = 0;
        while (done < s.size()) {
            ssize_t k = write(far, s.data() + done, s.size() - done);
            if (k > 0) done += size_t(k);
            else usleep(1000);
        }
    }
    // What arrives at the far end within `ms` once `want` bytes are there.
    std::string far_read(size_t want, int ms = 2000) {
        // On a timeout the part that did arrive is returned, so a comparison shows how far the
        // data got. One read may also bring more than `want` bytes, and then unexpected extra
        // output fails an exact comparison.
        std::string got;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        char buf[4096];
        while (got.size() < want && std::chrono::steady_clock::now() < end) {
            ssize_t k = read(far, buf, sizeof buf);
            if (k > 0) got.append(buf, size_t(k));
            else usleep(1000);
        }
        return got;
    }
    // A separate process asks the device itself, so the answer shows what was really set and not
    // what the bif believes. This works between runs because the port stays open.
    std::string stty(const std::string& what = "-a") {
        std::string out = dir / "stty.out";
        peer p;
        p.start({"stty", "-F", near_end, what}, out);
        p.wait(5);
        return slurp(out);
    }
};

// Waits (polling at yield points) until the receive buffer holds `n` bytes.
std::string wait_for_bytes(int n) {
    // For 14 this gives "wait14: bif 496(5, got, 2, "BUF")", then "gt 14, got" and "bset wait14",
    // which loops while 14 is greater than `got`. The program must declare `got`, and since the
    // label is made from `n`, two waits in one program need different counts.
    return "wait" + std::to_string(n) + ": bif 496(5, got, 2, \"BUF\")\n  gt " + std::to_string(n) +
           ", got\n  bset wait" + std::to_string(n) + "\n";
}

TEST_F(Serial, ErrorsOfTheSelectors) {
    // Two ways to the same 9003: COM7 names a path that does not exist, while COM6 names a device
    // that can be opened but is no terminal.
    setenv("YB_COM7", (dir / "missing").c_str(), 1);
    setenv("YB_COM6", "/dev/null", 1);
    struct {
        const char* what;
        std::string body;
        int code;
    } cases[] = {
        {"port 9", "bif 496(0, 9, 9600, \"\")", 9003},
        {"port 0", "bif 496(0, 0, 9600, \"\")", 9003},
        {"already open", "bif 496(0, 1, 9600, \"\")\n bif 496(0, 1, 9600, \"\")", 9001},
        {"select a closed port", "bif 496(1, 2, 0, \"\")", 7004},
        {"select port 9", "bif 496(1, 9, 0, \"\")", 9003},
        {"write with no current port", "bif 496(3, n, 0, \"x\")", 7004},
        {"close a port never opened", "bif 496(8, 1, 0, \"\")", 7004},
        {"selector 9", "bif 496(9, 0, 0, \"\")", -963},
        {"selector -1", "bif 496(-1, 0, 0, \"\")", -963},
        {"unknown status", "bif 496(0, 1, 0, \"\")\n bif 496(5, n, 0, \"FOO\")", -961},
        {"two blanks", "bif 496(0, 1, 9600, \"D8  S1\")", -960},
        {"trailing blank", "bif 496(0, 1, 9600, \"D8 \")", -960},
        {"unknown word at change", "bif 496(0, 1, 9600, \"\")\n bif 496(2, 0, 0, \"D9\")", -960},
        {"a speed termios cannot set", "bif 496(0, 1, 12345, \"\")", -960},
        {"a device that is not there", "bif 496(0, 7, 9600, \"\")", 9003},
        {"a device that is not a serial port", "bif 496(0, 6, 9600, \"\")", 9003},
    };
    for (const auto& c : cases) {
        // Several cases leave port 1 open. Without the reset the next one to open it would get
        // 9001 instead of its own error.
        serial_reset();
        auto r = run("num n", c.body);
        EXPECT_EQ(r.end_text(), "program_exit(0)") << c.what;
        EXPECT_EQ(r.num("code"), c.code) << c.what << "\n" << joined(r.log);
    }
    // The log names the device tried and why it failed.
    serial_reset();
    auto r = run("num n", "bif 496(0, 7, 9600, \"\")");
    EXPECT_TRUE(has_line(r.log, "COM7: cannot open " + dir / "missing" + ": No such file")) << joined(r.log);
    // A failed open leaves the port closed.
    serial_reset();
    r = run("num n", "bif 496(0, 1, 12345, \"\")");
    EXPECT_TRUE(has_line(r.log, "12345 bits per second cannot be set")) << joined(r.log);
    r = run("num n", "bif 496(1, 1, 0, \"\")");
    EXPECT_EQ(r.num("code"), 7004);
}

TEST_F(Serial, OptionWordsReadBackWithStty) {
    // A pseudo-terminal always reports cs8 -parenb whatever it is given;
    // speed, stop bits, flow control and the parity flags it keeps.
    auto r = run("num n", "bif 496(0, 1, 115200, \"D7 PE S1 DTR RTS SXOFF RXOFF-\")");
    ASSERT_EQ(r.num("code"), 0) << joined(r.log);
    std::string a = stty();
    EXPECT_NE(a.find("speed 115200 baud"), std::string::npos) << a;
    // The leading blank matters: " ixon" cannot match inside "-ixon", so a flag that is off is not
    // taken for one that is on.
    for (const char* flag : {" -parodd", " -cstopb", " inpck", " ixon", " -ixoff", " -crtscts"})
        EXPECT_NE(a.find(flag), std::string::npos) << flag << "\n" << a;

    // Port 1 is still open from the run before, and opening it again would raise 9001.
    serial_reset();
    // These words turn round the stop bits, parity check and both flow controls of the first open,
    // so a flag left over from it would show.
    r = run("num n", "bif 496(0, 1, 9600, \"d8 p- s2 rxoff sxoff-\")");  // any case
    ASSERT_EQ(r.num("code"), 0) << joined(r.log);
    a = stty();
    EXPECT_NE(a.find("speed 9600 baud"), std::string::npos) << a;
    for (const char* flag : {" -inpck", " cstopb", " -ixon", " ixoff"})
        EXPECT_NE(a.find(flag), std::string::npos) << flag << "\n" << a;

    // Selector 2 changes the open port: odd, then mark parity.
    serial_reset();
    r = run("num n", "bif 496(0, 1, 9600, \"\")\n bif 496(2, 0, 0, \"PO\")");
    ASSERT_EQ(r.num("code"), 0) << joined(r.log);
    EXPECT_NE(stty().find(" parodd"), std::string::npos);
    // No open here: selector 2 works on the port that the previous run left open and current.
    r = run("num n", "bif 496(2, 0, 0, \"PM S1\")");
    a = stty();
    EXPECT_NE(a.find(" cmspar"), std::string::npos) << a;
    EXPECT_NE(a.find(" -cstopb"), std::string::npos) << a;
    // A bad word at selector 2 leaves the port as it was.
    r = run("num n", "bif 496(2, 0, 0, \"S2 XX\")");
    // S2 is valid and comes before the bad word, so finding one stop bit still set shows that
    // nothing reaches the device until the whole string has been accepted.
    EXPECT_EQ(r.num("code"), -960);
    EXPECT_NE(stty().find(" -cstopb"), std::string::npos);
    // Speed 0 keeps the speed the port had.
    serial_reset();
    // The 9600 was set by the earlier opens. The pair is held by socat and keeps its speed while
    // the port is closed and opened again.
    r = run("num n", "bif 496(0, 1, 0, \"\")");
    EXPECT_NE(stty().find("speed 9600 baud"), std::string::npos);
}

TEST(SerialOptions, WordsMapToTermios) {
    auto with = [](const std::string& words) {
        // Every call starts from the same blank settings with eight data bits, so any other size
        // or flag comes from the words alone.
        termios t{};
        t.c_cflag = CS8;
        serial_apply_options(words, t);
        return t;
    };
    termios t = with("D7 PE S1 DTR RTS SXOFF RXOFF-");
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS7));
    EXPECT_TRUE((t.c_cflag & PARENB) && !(t.c_cflag & PARODD) && (t.c_iflag & INPCK));
    EXPECT_FALSE(t.c_cflag & CSTOPB);
    EXPECT_TRUE((t.c_iflag & IXON) && !(t.c_iflag & IXOFF));
    t = with("PO S2 RXOFF");
    // No D word was given: asking for parity brings the size down to seven bits by itself.
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS7));
    EXPECT_TRUE((t.c_cflag & PARENB) && (t.c_cflag & PARODD) && !(t.c_cflag & CMSPAR));
    EXPECT_TRUE((t.c_cflag & CSTOPB) && (t.c_iflag & IXOFF));
    t = with("PM");
    EXPECT_TRUE((t.c_cflag & PARENB) && (t.c_cflag & CMSPAR));
    t = with("PE P-");  // left to right
    // P- undoes both effects of PE, the parity and the seven bits.
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_FALSE((t.c_cflag & PARENB) || (t.c_iflag & INPCK));
    EXPECT_EQ(with("D5").c_cflag & CSIZE, tcflag_t(CS5));
    EXPECT_EQ(with("d6").c_cflag & CSIZE, tcflag_t(CS6));
    // Words before a bad one are applied in memory; the bif does not write them.
    termios u{};
    u.c_cflag = CS8;
    EXPECT_THROW(serial_apply_options("S2 D9", u), vm_raise);
    EXPECT_TRUE(u.c_cflag & CSTOPB);
}

TEST_F(Serial, ReadFindAndBufferStatus) {
    // Fourteen bytes: CR, LF, "OK" and ten digits. The program waits for all of them before it
    // looks, so the positions and counts below are fixed.
    far_write(std::string("\r\nOK") + "0123456789");
    auto r = run("num n, got, cr, find, miss, empty, b0, b1, b2, b3, b9, blank, dsr, cts, ri, dcd, err, rx, sx\n"
                 " str a, b, c",
                 "bif 496(0, 1, 9600, \"\")\n" + wait_for_bytes(14) + R"(
  bif 496(5, cr, 0, "cr")
  bif 496(6, find, 0, "OK")
  bif 496(6, miss, 0, "KO")
  bif 496(6, empty, 0, "")
  bif 496(4, 0, 7, a)                 ; 7 of 14
  bif 496(5, b2, 2, "BUF")
  bif 496(4, 0, 0, b)                 ; count 0: all the rest
  bif 496(4, 0, 5, c)                 ; nothing there: empty, no wait
  bif 496(5, b0, 0, "BUF")
  bif 496(5, b1, 1, "BUF")
  bif 496(5, b3, 3, "BUF")
  bif 496(5, b9, 9, "BUF")
  bif 496(5, blank, 0, "")
  bif 496(5, dsr, 0, "DSR")
  bif 496(5, cts, 0, "CTS")
  bif 496(5, ri, 0, "RI")
  bif 496(5, dcd, 0, "DCD")
  bif 496(5, err, 0, "ERR")
  bif 496(5, rx, 0, "RXOFF")
  bif 496(5, sx, 0, "SXOFF")
)");
    ASSERT_EQ(r.num("code"), 0) << joined(r.log);
    EXPECT_EQ(r.num("cr"), 1);
    // Positions count from zero, and CR and LF come before "OK". A text that is absent and an
    // empty one both give -1.
    EXPECT_EQ(r.num("find"), 2);
    EXPECT_EQ(r.num("miss"), -1);
    EXPECT_EQ(r.num("empty"), -1);
    EXPECT_EQ(r.str("a"), "\r\nOK012");
    // 14 received less the 7 just read. The read with count 0 then takes these 7, which leaves the
    // buffer empty for the read after it.
    EXPECT_EQ(r.num("b2"), 7);
    EXPECT_EQ(r.str("b"), "3456789");
    EXPECT_EQ(r.str("c"), "");
    EXPECT_EQ(r.num("b0"), 0);
    EXPECT_EQ(r.num("b1"), 2147483647);
    // The free space of a buffer that has been emptied, so this is its whole size.
    EXPECT_EQ(r.num("b3"), 20480);
    EXPECT_EQ(r.num("b9"), -1);
    EXPECT_EQ(r.num("blank"), 0);
    // A pseudo-terminal has no modem lines and no line errors.
    for (const char* k : {"dsr", "cts", "ri", "dcd", "err", "rx", "sx"}) EXPECT_EQ(r.num(k), 0) << k;
}

TEST_F(Serial, FindStopsAtAZeroByte) {
    // The length must be given, or the string would end at the zero byte and only "AB" would be
    // sent.
    far_write(std::string("AB\0OK", 5));
    auto r = run("num got, f1, f2", "bif 496(0, 1, 9600, \"\")\n" + wait_for_bytes(5) +
                                        "bif 496(6, f1, 0, \"OK\")\n bif 496(6, f2, 0, \"B\")");
    // "OK" did arrive, as the wait for 5 bytes shows, but it lies behind the zero byte where the
    // search ends. "B" lies before it and is found at 1.
    EXPECT_EQ(r.num("f1"), -1);
    EXPECT_EQ(r.num("f2"), 1);
}

TEST_F(Serial, WriteReachesTheOtherEnd) {
    auto r = run("num n, z", R"(
  bif 496(0, 1, 115200, "")
  bif 496(3, n, 0, "hello, far end")
  bif 496(3, z, 0, "")
)");
    ASSERT_EQ(r.num("code"), 0) << joined(r.log);
    EXPECT_EQ(r.num("n"), 14);
    EXPECT_EQ(r.num("z"), 0);
    EXPECT_EQ(far_read(14), "hello, far end");
}

TEST_F(Serial, SelectAndCloseKeepTheirPorts) {
    scratch second;
    peer socat2;
    std::string com8 = second / "com8";
    socat2.start({"socat", "pty,raw,echo=0,link=" + com8, "pty,raw,echo=0,link=" + second / "far8"});
    ASSERT_TRUE(wait_for_path(com8) && wait_for_path(second / "far8"));
    setenv("YB_COM8", com8.c_str(), 1);
    int far8 = open((second / "far8").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_EQ(write(far8, "eight", 5), 5);
    far_write("one");
    // Opening a port makes it current, so the first wait and read concern port 8 and the second
    // pair, after selector 1, port 1. Both inputs were sent beforehand, and getting each text
    // whole shows that the ports do not share a buffer.
    auto r = run("num got, c8, c1, after\n str s8, s1", R"(
  bif 496(0, 1, 9600, "")
  bif 496(0, 8, 9600, "")              ; port 8 is current now
)" + wait_for_bytes(5) + R"(
  bif 496(4, 0, 0, s8)
  bif 496(1, 1, 0, "")
)" + wait_for_bytes(3) + R"(
  bif 496(4, 0, 0, s1)
  bif 496(8, 8, 0, "")                 ; close 8; port 1 stays current
  bif 496(3, c1, 0, "still")
  bif 496(8, 1, 0, "")
  bif 496(3, after, 0, "x")            ; the current port is closed now
)");
    close(far8);
    EXPECT_EQ(r.str("s8"), "eight");
    EXPECT_EQ(r.str("s1"), "one");
    EXPECT_EQ(r.num("c1"), 5);
    // Raised by the last write alone: `c1` of 5 shows that the write before it still went through
    // port 1 after port 8 was closed.
    EXPECT_EQ(r.num("code"), 7004);
    EXPECT_EQ(far_read(5), "still");
}

TEST_F(Serial, FullReceiveBufferLeavesTheRestInTheKernel) {
    std::string data;
    // The pattern repeats every 23 bytes, which divides neither 4096 nor 20480, so a lost block of
    // such a size breaks the sequence where it is missing.
    for (int i = 0; i < 30000; ++i) data += char('a' + i % 23);
    std::thread writer([&] { far_write(data); });
    // The buffer holds 20480 of the 30000 bytes. The first read empties it, and only then can the
    // other 9520 come in, which the second wait counts.
    auto r = run("num got, free, n1, n2\n str a, b, c",
                 "bif 496(0, 1, 9600, \"\")\n" + wait_for_bytes(20480) + R"(
  bif 496(5, free, 3, "BUF")
  bif 496(4, 0, 0, a)
)" + wait_for_bytes(9520) + R"(
  bif 496(4, 0, 0, b)
)");
    // Joined before the first ASSERT, since that may leave the function, and destroying a thread
    // that was not joined ends the process.
    writer.join();
    ASSERT_EQ(r.num("code"), 0) << joined(r.log);
    EXPECT_EQ(r.num("free"), 0);
    EXPECT_EQ(r.str("a").size(), 20480u);
    EXPECT_TRUE(r.str("a") + r.str("b") == data);
}

TEST_F(Serial, BreakHoldsTheLineTwoHundredMilliseconds) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = run("num n", R"(
  bif 496(0, 1, 9600, "")
  bif 496(7, 0, 0, "")
  bif 496(3, n, 0, "after")
)");
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_EQ(r.num("code"), 0) << joined(r.log);
    // The time includes starting the program and opening the port, so only a lower limit can be
    // checked here.
    EXPECT_GE(ms, 200);
    EXPECT_FALSE(has_line(r.log, "break failed")) << joined(r.log);
    EXPECT_EQ(far_read(5), "after") << "the line works after the break";
}

TEST_F(Serial, BreakSeenOnTheDeviceByStrace) {
    // A pty pair carries no break to its other end, so strace watches the
    // device: the break state set, held, cleared.
    startup_test::temp_dir bin;
    std::string prog = startup_test::make_program(bin, "brk", assemble_ok(main_program("num n", R"(
  bif 496(0, 1, 9600, "")
  bif 496(7, 0, 0, "")
  bif 496(8, 1, 0, ""))")));
    // The leak checker of a sanitizer build cannot run under ptrace; the
    // traced run keeps every other check.
    const char* asan = std::getenv("ASAN_OPTIONS");
    // The new option goes behind those already set: "a=1" becomes "a=1:detect_leaks=0", and with
    // none set there is no colon. The -E of strace gives it to the traced program only.
    const std::string traced_asan = "ASAN_OPTIONS=" + std::string(asan ? asan : "") + (asan ? ":" : "") + "detect_leaks=0";
    peer p;
    p.start({"strace", "-f", "-tt", "-e", "trace=ioctl", "-E", traced_asan, "-o", dir / "trace", prog}, "",
            dir / "strace.err");
    int rc = p.wait(20);
    // Only a failure that strace itself puts down to ptrace skips the test. Any other nonzero exit
    // fails below.
    if (rc != 0 && slurp(dir / "strace.err").find("ptrace") != std::string::npos)
        GTEST_SKIP() << "strace may not trace here: " << slurp(dir / "strace.err");
    ASSERT_EQ(rc, 0) << slurp(dir / "strace.err");
    std::string trace = slurp(dir / "trace");
    // Gives the time of the first line holding `what`, in seconds since midnight, or -1 if there
    // is none. With -f and -o each line starts with the process number, so the time is read after
    // the first blank: 10:20:30.5 gives 37230.5. On the first line rfind finds nothing, and npos +
    // 1 wraps to 0, the right start.
    auto at = [&](const std::string& what) {
        size_t k = trace.find(what);
        if (k == std::string::npos) return -1.0;
        size_t line = trace.rfind('\n', k) + 1;
        int hh, mm;
        double ss;
        if (std::sscanf(trace.c_str() + trace.find(' ', line) + 1, "%d:%d:%lf", &hh, &mm, &ss) != 3) return -1.0;
        return hh * 3600 + mm * 60 + ss;
    };
    double set = at("TIOCSBRK"), cleared = at("TIOCCBRK");
    ASSERT_GT(set, 0) << trace;
    ASSERT_GT(cleared, 0) << trace;
    // One millisecond less than the nominal 200 is accepted.
    EXPECT_GE(cleared - set, 0.199);
    EXPECT_LT(cleared - set, 1.0);
}

TEST_F(Serial, DeviceThatDisappearsWhileOpen) {
    far_write("last words");
    // The port stays open after this run; the plug is pulled before the next.
    auto r = run("num got", "bif 496(0, 1, 9600, \"\")\n" + wait_for_bytes(10));
    ASSERT_EQ(r.num("code"), 0) << joined(r.log);
    close(far);
    // Keeps TearDown from closing the number a second time, when it may already belong to another
    // file.
    far = -1;
    socat.stop();
    // No protected block this time: an error raised by any of these calls would end the run as
    // something other than program_exit(0), so that check shows that a vanished device raises
    // nothing.
    auto r2 = run_program(main_program("num n, w, f\n str a, b", R"(
  bif 496(4, 0, 0, a)                  ; what had arrived is still there
  bif 496(3, w, 0, "hello?")           ; the device has gone: 0
  bif 496(4, 0, 0, b)
  bif 496(5, f, 3, "BUF")
  bif 496(8, 1, 0, "")
)"),
                           with_deadline(10));
    EXPECT_EQ(r2.end_text(), "program_exit(0)") << joined(r2.log);
    EXPECT_EQ(r2.str("a"), "last words");
    EXPECT_EQ(r2.num("w"), 0);
    EXPECT_EQ(r2.str("b"), "");
    EXPECT_EQ(r2.num("f"), 20480);
    EXPECT_TRUE(has_line(r2.log, "has gone")) << joined(r2.log);
}

TEST_F(Serial, AMegabyteEchoedWithoutLoss) {
    const size_t total = 1 << 20;
    std::string data(total, '\0');
    // The product alone repeats every 256 bytes. The quotient adds one every 977, so blocks 4096
    // bytes apart differ and a lost or exchanged one is noticed.
    for (size_t i = 0; i < total; ++i) data[i] = char((i * 131 + i / 977) & 0xFF);
    std::string echoed;
    std::atomic<bool> done{false};
    std::thread far_side([&] {
        size_t sent = 0;
        char buf[8192];
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Sending and receiving take turns in small pieces. Sending the whole megabyte first would
        // fill the line in both directions, and neither side could go on.
        while (echoed.size() < total && std::chrono::steady_clock::now() < end) {
            if (sent < total) {
                ssize_t k = write(far, data.data() + sent, std::min<size_t>(4096, total - sent));
                if (k > 0) sent += size_t(k);
            }
            ssize_t k = read(far, buf, sizeof buf);
            if (k > 0) echoed.append(buf, size_t(k));
            else if (sent == total) usleep(200);
        }
        done = true;
    });
    // The program echoes everything it receives until 1 MiB has gone back.
    run_options o = with_deadline(20);
    // A read with nothing there returns at once, so the echo loop spins while it waits and uses
    // far more instructions than bytes.
    o.max_instructions = 4'000'000'000ull;
    // `total` adds up what each write reports as taken, and the loop runs while 1048576 is
    // greater. Taken is not yet sent, hence the drain loop, which holds the program until no
    // output is pending.
    auto r = run("num total, w, n\n str s", R"(
  bif 496(0, 1, 115200, "")
  mov 0, total
echo:
  bif 496(4, 0, 0, s)
  bif 10(s, n)
  bif 496(3, w, 0, s)
  add total, w, total
  gt 1048576, total
  bset echo
drain:
  bif 496(5, w, 0, "BUF")               ; bytes pending: wait until all have left
  gt w, 0
  bset drain
)",
                 o);
    // `echoed` is filled by the thread without a lock and may be read only after the join.
    far_side.join();
    ASSERT_EQ(r.num("code"), 0) << joined(r.log);
    EXPECT_EQ(r.num("total"), 1048576);
    EXPECT_EQ(echoed.size(), total);
    EXPECT_TRUE(echoed == data) << "every byte, in order";
}

TEST(SerialDevices, FillOrderSkipsNamedDevices) {
    std::array<std::string, serial_port_count> named{};
    named[1] = "/dev/ttyUSB0";  // COM2 by setting
    named[4] = "/dev/other";    // COM5 by setting
    // Entry 0 is COM1. Named ports keep their device even if it was not found, as COM5 does here.
    // The found ones fill the gaps in order, leaving out ttyUSB0 because COM2 already has it, and
    // ports left over stay empty.
    auto map = serial_device_map(named, {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyUSB0", "/dev/ttyACM0"});
    std::array<std::string, serial_port_count> want = {
        "/dev/ttyS0", "/dev/ttyUSB0", "/dev/ttyS1", "/dev/ttyACM0", "/dev/other", "", "", ""};
    EXPECT_EQ(map, want);
    // ttyS10 comes after ttyS2: numeric order.
    for (size_t i = 1; i < serial_found_devices().size(); ++i) {
        auto& a = serial_found_devices()[i - 1];
        auto& b = serial_found_devices()[i];
        // Looks at the devices of the machine running the test, so with fewer than two nothing is
        // compared. The prefix is nine characters long, and what follows is compared as a number
        // because as text "10" would come before "2".
        if (a.rfind("/dev/ttyS", 0) == 0 && b.rfind("/dev/ttyS", 0) == 0)
            EXPECT_LT(std::stol(a.substr(9)), std::stol(b.substr(9)));
    }
}

}  // namespace
