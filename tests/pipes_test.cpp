// Bif 408 against real partners: socat on the Unix socket (as client and as
// server), a second bound program, a Python script speaking the file-mode
// protocol; and the faults: a partner that leaves mid-message or never
// comes, a stale socket, a second server, names too long for a socket
// address, handles that name nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "bifs/pipes.h"
#include "bifs/platform.h"
#include "devices_support.h"
#include "harness.h"
#include "startup_support.h"

using namespace devices_test;

namespace {

class Pipes : public ::testing::Test {
  protected:
    scratch dir;
    std::string saved_xdg, saved_tmp;
    void SetUp() override {
        // Sockets of this test in a folder of its own.
        std::string run = dir / "run";
        mkdir(run.c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
        unsetenv("YB_PIPES");
        pipes_reset();
        platform_reset();
    }
    void TearDown() override {
        pipes_reset();
        unsetenv("YB_PIPES");
        unsetenv("TMP");
        unsetenv("XDG_RUNTIME_DIR");
    }
    std::string sock(const std::string& name) { return pipe_socket_path(name); }
    // socat connecting to the pipe's socket (retrying until the program listens).
    std::vector<std::string> socat_client(const std::string& name, const std::string& other) {
        return {"socat", "UNIX-CONNECT:" + sock(name) + ",retry=500,interval=0.01", other};
    }
    run_result run(const std::string& decls, const std::string& body, double seconds = 10) {
        return run_program(main_program(decls, body), with_deadline(seconds));
    }
};

TEST_F(Pipes, SocatClientTalksToAnOpenedPipe) {
    peer p;
    p.start(socat_client("talk", "SYSTEM:printf ping; cat > " + dir / "got"));
    auto r = run("num h, h2\n str d, z", R"(
  bif 408("OPEN", "Talk", 0, d, h)       ; capitals work like "open"; the socket is "talk"
  bif 408("read", "", 0, z, h)           ; count 0: the empty string
  bif 408("read", "", 100, d, h)
  bif 408("write", "", 0, "pong!", h)
  bif 408("flush", "", 0, z, h)          ; back when socat has read it
  mov h, h2
  bif 408("close", "", 0, z, h2)
)");
    ASSERT_EQ(r.end_text(), "program_exit(0)") << joined(r.log);
    EXPECT_GT(r.num("h"), 0);
    EXPECT_EQ(r.str("d"), "ping");
    EXPECT_EQ(r.str("z"), "");
    EXPECT_EQ(r.num("h2"), 0);
    EXPECT_TRUE(has_line(r.log, "ReadFile buf too large: 0"));
    EXPECT_EQ(p.wait(), 0);
    EXPECT_EQ(slurp(dir / "got"), "pong!");
    // One instance: once the partner is there, the name is taken away.
    struct stat st;
    EXPECT_NE(lstat(sock("talk").c_str(), &st), 0);
}

TEST_F(Pipes, SocketIsPrivateToTheUser) {
    std::string folder = pipe_socket_folder();
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Look at the socket while the program waits; only then let socat in.
    peer p;
    bool seen = false;
    mode_t mode = 0;
    std::thread look([&] {
        if (wait_for_path(sock("priv"))) {
            struct stat s;
            if (lstat(sock("priv").c_str(), &s) == 0 && S_ISSOCK(s.st_mode)) {
                seen = true;
                mode = s.st_mode & 0777;
            }
        }
        p.start({"socat", "UNIX-CONNECT:" + sock("priv"), "STDIO"});
    });
    auto r = run("num h\n str d", R"(bif 408("open", "priv", 0, d, h)
  bif 408("close", "", 0, d, h))");
    look.join();
    EXPECT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(r.num("h"), 0);
    EXPECT_TRUE(seen);
    EXPECT_EQ(mode, 0600u);
}

TEST_F(Pipes, ConnectToSocatServer) {
    peer p;
    std::string path = sock("service");
    p.start({"socat", "UNIX-LISTEN:" + path, "SYSTEM:printf hi; cat > " + dir / "got"});
    ASSERT_TRUE(wait_for_path(path));
    auto r = run("num h, c\n str d", R"(
  bif 408("connect", "SERVICE", 0, d, h)
  bif 408("read", "", 100, d, h)
  bif 408("write", "", 0, "data from the program", h)
  mov h, c
  bif 408("close", "", 0, d, c)
)");
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_GT(r.num("h"), 0);
    EXPECT_EQ(r.num("c"), 0);
    EXPECT_EQ(p.wait(), 0);
    EXPECT_EQ(slurp(dir / "got"), "data from the program");
}

TEST_F(Pipes, OperationsWithoutPartner) {
    auto r = run("num h1, h2, h3, h4, h5\n str d", R"(
  mov 7, h1
  bif 408("", "x", 0, d, h1)               ; empty operation: handle -1
  bif 408("frob", "x", 0, d, h2)           ; unknown: logged, nothing else
  bif 408("connect", "nobody", 0, d, h3)
  smov "old", d
  mov 12345, h4
  bif 408("read", "", 10, d, h4)           ; names no pipe: empty data
  mov 12345, h5
  bif 408("close", "", 0, d, h5)           ; names no pipe: -1
)");
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(r.num("h1"), -1);
    EXPECT_EQ(r.num("h2"), 0);
    EXPECT_EQ(r.num("h3"), -1);
    EXPECT_EQ(r.str("d"), "");
    EXPECT_EQ(r.num("h4"), 12345);
    EXPECT_EQ(r.num("h5"), -1);
    EXPECT_TRUE(has_line(r.log, "unknown operation frob")) << joined(r.log);
    EXPECT_TRUE(has_line(r.log, "CreateFile error: 2 \\\\.\\pipe\\nobody")) << joined(r.log);
}

TEST_F(Pipes, PartnerLeavesMidMessage) {
    // A partner that sends five bytes and closes the socket at once.
    std::string path = sock("brief");
    std::thread partner([path] {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, path.c_str());
        for (int i = 0; i < 500; ++i) {
            int s = socket(AF_UNIX, SOCK_STREAM, 0);
            if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
                (void)!write(s, "hello", 5);
                close(s);
                return;
            }
            close(s);
            usleep(10000);
        }
    });
    auto r = run("num h, c\n str a, b", R"(
  bif 408("open", "brief", 0, a, h)
  bif 408("read", "", 100, a, h)
  bif 408("read", "", 100, b, h)           ; the partner has gone: empty
  bif 408("write", "", 0, "anyone?", h)    ; logged, no signal, no hang
  mov h, c
  bif 408("close", "", 0, b, c)
)");
    partner.join();
    ASSERT_EQ(r.end_text(), "program_exit(0)") << joined(r.log);
    EXPECT_EQ(r.str("a"), "hello");
    EXPECT_EQ(r.str("b"), "");
    EXPECT_EQ(r.num("c"), 0);
    EXPECT_TRUE(has_line(r.log, "ReadFile error: 32")) << joined(r.log);
    EXPECT_TRUE(has_line(r.log, "WriteFile error: 32")) << joined(r.log);
}

TEST_F(Pipes, PartnerThatNeverComesLeavesTheWindowsAlive) {
    auto r = run("num h\n str d", R"(bif 408("open", "lonely", 0, d, h))", 0.3);
    EXPECT_EQ(r.fatal_text, "deadline");
    EXPECT_GT(pump_calls, 5) << "the wait pumps";
    struct stat st;
    EXPECT_EQ(lstat(sock("lonely").c_str(), &st), 0) << "listening while it waits";
    pipes_reset();
    EXPECT_NE(lstat(sock("lonely").c_str(), &st), 0) << "a server given up takes its socket away";
    // The next server of the name works as the first would have.
    peer p;
    p.start(socat_client("lonely", "SYSTEM:printf x"));
    auto r2 = run("num h\n str d", R"(bif 408("open", "lonely", 0, d, h)
  bif 408("read", "", 9, d, h))");
    EXPECT_EQ(r2.str("d"), "x");
}

// A window handler that runs while a read waits may close the pipe; the
// wait then finds its handle gone instead of using a closed record.
std::string shut_socket;
void close_all_while_waiting() {
    // The socket file is gone once the partner is there: the read waits now.
    struct stat st;
    if (lstat(shut_socket.c_str(), &st) != 0) pipes_reset();
    if (++pump_calls > 1000) process_hook.end(end_path::fatal_stop, 1, "deadline");
}

TEST_F(Pipes, PipeClosedDuringAWait) {
    peer p;
    p.start(socat_client("shut", "SYSTEM:sleep 3"));
    run_options o;
    o.pump = close_all_while_waiting;
    pump_calls = 0;
    shut_socket = sock("shut");
    auto r = run_program(main_program("num h\n str d", R"(bif 408("open", "shut", 0, d, h)
  smov "old", d
  bif 408("read", "", 10, d, h))"), o);
    EXPECT_EQ(r.end_text(), "program_exit(0)") << joined(r.log);
    EXPECT_EQ(r.str("d"), "");
    EXPECT_TRUE(has_line(r.log, "closed during a read")) << joined(r.log);
}

TEST_F(Pipes, StaleSocketOfACrashedServerIsReplaced) {
    std::string path = sock("stale");
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, path.c_str());
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    close(s);  // the file stays, nothing listens: a crashed server
    peer p;
    p.start(socat_client("stale", "SYSTEM:printf revived"));
    auto r = run("num h\n str d", R"(bif 408("open", "stale", 0, d, h)
  bif 408("read", "", 20, d, h))");
    EXPECT_GT(r.num("h"), 0);
    EXPECT_EQ(r.str("d"), "revived");
    EXPECT_TRUE(has_line(r.log, "removing stale socket")) << joined(r.log);
}

TEST_F(Pipes, SomethingElseAtTheSocketPathIsLeftAlone) {
    std::string path = sock("plain");
    { std::ofstream(path) << "keep"; }
    auto r = run("num h\n str d", R"(bif 408("open", "plain", 0, d, h))");
    EXPECT_EQ(r.num("h"), -1);
    EXPECT_EQ(slurp(path), "keep");
    EXPECT_TRUE(has_line(r.log, "CreateNamedPipe error:")) << joined(r.log);
}

TEST_F(Pipes, SecondServerForANameFails) {
    // Another program listening (socat) ...
    peer p;
    std::string path = sock("busy");
    p.start({"socat", "UNIX-LISTEN:" + path, "STDIO"});
    ASSERT_TRUE(wait_for_path(path));
    auto r = run("num h\n str d", R"(bif 408("open", "busy", 0, d, h))");
    EXPECT_EQ(r.num("h"), -1);
    EXPECT_TRUE(has_line(r.log, "CreateNamedPipe error: 16 \\\\.\\pipe\\busy")) << joined(r.log);
    EXPECT_TRUE(wait_for_path(path, 0)) << "a live listener's socket is never removed";
    usleep(100000);
    int status;
    EXPECT_EQ(waitpid(p.pid, &status, WNOHANG), 0) << "socat still waits for its partner, untouched";
    p.stop();

    // ... and a bound program that has its partner already: the name is
    // gone from the folder, yet a second server must still fail.
    startup_test::temp_dir bin;
    std::string first = startup_test::make_program(bin, "first", assemble_ok(main_program("num h\n str d", R"(
  bif 408("open", "dup", 0, d, h)
  bif 408("read", "", 10, d, h)
  bif 408("close", "", 0, d, h))")));
    peer server;
    server.start({first});
    peer client;
    client.start(socat_client("dup", "SYSTEM:sleep 0.5; printf bye"));
    // Wait until the first server has its partner (its socket file is gone).
    ASSERT_TRUE(wait_for_path(path.substr(0, path.rfind('/')) + "/.locks/dup"));
    for (int i = 0; i < 500 && wait_for_path(sock("dup"), 0); ++i) usleep(10000);
    auto r2 = run("num h\n str d", R"(bif 408("open", "dup", 0, d, h))");
    EXPECT_EQ(r2.num("h"), -1);
    EXPECT_TRUE(has_line(r2.log, "another server has this pipe")) << joined(r2.log);
    EXPECT_EQ(server.wait(), 0);
}

TEST_F(Pipes, SocketLeafNames) {
    struct {
        std::string name, leaf;
    } cases[] = {
        {"Talk", "talk"},
        {"a.b_c-9", "a.b_c-9"},
        {".hidden", "%2Ehidden"},
        {"..", "%2E."},
        {"a/b\\c d", "a%2Fb%5Cc%20d"},
        {"\xC3\xA9", "%C3%A9"},
    };
    for (const auto& c : cases) EXPECT_EQ(pipe_socket_leaf(c.name, 20), c.leaf) << c.name;
    // Too long for a socket address: "~" and the FNV-1a hash of the lower-cased name.
    std::string longname(120, 'Q');
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llX", static_cast<unsigned long long>(fnv1a(std::string(120, 'q'))));
    EXPECT_EQ(pipe_socket_leaf(longname, 20), std::string("~") + hex);
}

TEST_F(Pipes, LongNameMeetsSocatThroughItsHashedSocket) {
    std::string name(150, 'n');
    ASSERT_LT(sock(name).size(), sizeof(sockaddr_un::sun_path));
    peer p;
    p.start(socat_client(name, "SYSTEM:printf long"));
    auto r = run("num h\n str d", "bif 408(\"open\", \"" + name + "\", 0, d, h)\n bif 408(\"read\", \"\", 9, d, h)");
    EXPECT_EQ(r.str("d"), "long");
}

TEST_F(Pipes, AMegabyteInOneWrite) {
    peer p;
    p.start({"socat", "-u", "UNIX-CONNECT:" + sock("mega") + ",retry=500,interval=0.01",
             "CREATE:" + dir / "got"});
    auto r = run("num h, k\n str d, m", R"(
  smov "0123456789abcdef", m
mk: for k, 1, 16, 1, built
  cat m, m, m
  next mk
built:
  bif 408("open", "mega", 0, d, h)
  bif 408("write", "", 0, m, h)
  bif 408("close", "", 0, d, h)
)");
    ASSERT_EQ(r.end_text(), "program_exit(0)") << joined(r.log);
    EXPECT_EQ(p.wait(), 0);
    std::string want;
    for (int i = 0; i < 65536; ++i) want += "0123456789abcdef";
    std::string got = slurp(dir / "got");
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
}

TEST_F(Pipes, AMegabyteFromSocatAtOnce) {
    std::string data;
    for (int i = 0; i < (1 << 20); ++i) data += char('A' + (i * 7 + i / 4099) % 26);
    { std::ofstream(dir / "mega.in", std::ios::binary) << data; }
    peer p;
    p.start({"socat", "-u", "OPEN:" + dir / "mega.in",
             "UNIX-CONNECT:" + sock("inbound") + ",retry=500,interval=0.01"});
    auto r = run("num h, n\n str d, all", R"(
  bif 408("open", "inbound", 0, d, h)
more:
  bif 408("read", "", 1048576, d, h)
  cat all, d, all
  bif 10(d, n)
  gt n, 0
  bset more
  bif 408("close", "", 0, d, h)
)");
    ASSERT_EQ(r.end_text(), "program_exit(0)") << joined(r.log);
    EXPECT_EQ(r.str("all").size(), data.size());
    EXPECT_TRUE(r.str("all") == data);
}

TEST_F(Pipes, PartnerThatSendsNothing) {
    // Connected and silent: the read waits, pumping, with no time-out.
    peer p;
    p.start(socat_client("quiet", "SYSTEM:sleep 3"));
    auto r = run("num h\n str d", R"(bif 408("open", "quiet", 0, d, h)
  bif 408("read", "", 10, d, h))", 0.5);
    EXPECT_EQ(r.fatal_text, "deadline");
    EXPECT_GT(pump_calls, 5);
    pipes_reset();
    p.stop();
    // Connected and gone without a byte: the empty string.
    peer q;
    q.start(socat_client("mute", "SYSTEM:true"));
    auto r2 = run("num h\n str d", R"(bif 408("open", "mute", 0, d, h)
  smov "old", d
  bif 408("read", "", 10, d, h))");
    EXPECT_GT(r2.num("h"), 0);
    EXPECT_EQ(r2.str("d"), "");
}

TEST_F(Pipes, FolderTooLongForAnySocketAddress) {
    std::string deep = dir / std::string(110, 'd');
    mkdir(deep.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", deep.c_str(), 1);
    auto r = run("num h, c\n str d", R"(bif 408("open", "x", 0, d, h)
  bif 408("connect", "x", 0, d, c))");
    EXPECT_EQ(r.num("h"), -1);
    EXPECT_EQ(r.num("c"), -1);
    EXPECT_TRUE(has_line(r.log, "too long for a socket address")) << joined(r.log);
}

TEST_F(Pipes, FolderOpenToOthersIsNotUsed) {
    std::string open_dir = dir / "shared";
    mkdir(open_dir.c_str(), 0700);
    mkdir((open_dir + "/yb-pipes").c_str(), 0777);
    chmod((open_dir + "/yb-pipes").c_str(), 0777);
    setenv("XDG_RUNTIME_DIR", open_dir.c_str(), 1);
    auto r = run("num h\n str d", R"(bif 408("open", "x", 0, d, h))");
    EXPECT_EQ(r.num("h"), -1);
    EXPECT_TRUE(has_line(r.log, "is not a folder of this user with mode 0700")) << joined(r.log);
}

// The stream that bench/pipe_exchange.ybs sends.
std::string exchange_stream(int chunks) {
    std::string p =
        "ztcQ8jPlkGbgQ9EiwdhjlpzGwrQRsI7m6JDNLDHeDoOymnThe4aezFB9BQs6EuAp0XyZRH0hPADnJjUsBWoisBXEFy7xIFeF"
        "0KFQxUzCbdzE91H1oTekgJhi2fxFqsSEuEQKk8ILq8t1cuRvxXiqrGPBpyKrmOHhQU6pzFxrKJfPNtwbOc5TCBNh3ugxkVbg"
        "Tz9pp0nx5pJSR3ddiddScG4Eku5VzKsVmFEfY6sS81JY6sRnk0rmMNaDgge";
    for (int i = 0; i < 9; ++i) p += p;
    std::string s;
    for (int k = 0; k < chunks; ++k) s.append(p, size_t(k % 251), 65536);
    return s;
}

std::string exchange_program(const std::string& role, const std::string& name, int chunks,
                             const std::string& out) {
    std::string text = slurp(std::string(YB_SOURCE_DIR) + "/bench/pipe_exchange.ybs");
    replace_all(text, "@ROLE@", role);
    replace_all(text, "@NAME@", name);
    replace_all(text, "@CHUNKS@", std::to_string(chunks));
    replace_all(text, "@OUT@", out);
    return text;
}

TEST_F(Pipes, TwoBoundProgramsExchangeTenMegabytes) {
    const int chunks = 160;  // 10 MiB each way
    startup_test::temp_dir bin;
    std::string server = startup_test::make_program(
        bin, "server", assemble_ok(exchange_program("open", "Bulk", chunks, dir / "server.bin")));
    std::string client = startup_test::make_program(
        bin, "client", assemble_ok(exchange_program("connect", "bulk", chunks, dir / "client.bin")));
    peer s, c;
    s.start({server});
    ASSERT_TRUE(wait_for_path(sock("bulk")));
    c.start({client});
    EXPECT_EQ(c.wait(60), 0);
    EXPECT_EQ(s.wait(60), 0);
    std::string want = exchange_stream(chunks);
    for (const char* f : {"server.bin", "client.bin"}) {
        std::string got = slurp(dir / f);
        EXPECT_EQ(got.size(), want.size()) << f;
        EXPECT_EQ(fnv1a(got), fnv1a(want)) << f << ": checksum";
    }
}

TEST_F(Pipes, FileModeWithAPythonPartner) {
    setenv("YB_PIPES", "file", 1);
    setenv("TMP", dir.path.c_str(), 1);
    // The client side of the file protocol, written from its description:
    // the server's handshake, then ours with the request right behind it.
    std::string script = R"(
import os, sys, time
d = sys.argv[1]
R, W = os.path.join(d, 'fm.R'), os.path.join(d, 'fm.W')
end = time.time() + 10
while not (os.path.exists(W) and os.path.getsize(W) >= 9):
    if time.time() > end: sys.exit(3)
    time.sleep(0.005)
w = open(W, 'rb', buffering=0)
assert w.read(9) == b'connected'
r = open(R, 'r+b', buffering=0)
r.write(b'connected' + b'hello from python')
got = b''
while len(got) < 17 and time.time() < end:
    got += w.read(17 - len(got)) or b''
    time.sleep(0.005)
print(got.decode())
)";
    { std::ofstream(dir / "peer.py") << script; }
    peer py;
    py.start({"python3", dir / "peer.py", dir.path.string()}, dir / "py.out", dir / "py.err");
    auto r = run("num h, c\n str d, u", R"(
  bif 408("open", "fm", 0, d, h)
  bif 408("read", "", 100, d, h)           ; the handshake was consumed by open
  bif 19(d, u)
  bif 408("write", "", 0, u, h)
  bif 408("flush", "", 0, u, h)
  mov h, c
  bif 408("close", "", 0, u, c)
)");
    ASSERT_EQ(r.end_text(), "program_exit(0)") << joined(r.log);
    EXPECT_EQ(r.str("d"), "hello from python");
    EXPECT_EQ(r.num("c"), 0);
    EXPECT_EQ(py.wait(), 0) << slurp(dir / "py.err");
    EXPECT_EQ(slurp(dir / "py.out"), "HELLO FROM PYTHON\n");
    // The two files stay behind.
    EXPECT_EQ(slurp(dir / "fm.W"), "connectedHELLO FROM PYTHON");
    EXPECT_EQ(slurp(dir / "fm.R"), "connectedhello from python");
}

TEST_F(Pipes, FileModeRefusesAPlantedLink) {
    setenv("YB_PIPES", "file", 1);
    setenv("TMP", dir.path.c_str(), 1);
    { std::ofstream(dir / "victim") << "precious"; }
    ASSERT_EQ(symlink((dir / "victim").c_str(), (dir / "trap.R").c_str()), 0);
    auto r = run("num h\n str d", R"(bif 408("open", "trap", 0, d, h))");
    EXPECT_EQ(r.num("h"), -1);
    EXPECT_EQ(slurp(dir / "victim"), "precious");
    EXPECT_TRUE(has_line(r.log, "error creating read file:")) << joined(r.log);
}

TEST_F(Pipes, FileModeConnectWithoutServer) {
    setenv("YB_PIPES", "file", 1);
    setenv("TMP", dir.path.c_str(), 1);
    auto r = run("num h\n str d", R"(bif 408("connect", "absent", 0, d, h))");
    EXPECT_EQ(r.num("h"), -1);
    EXPECT_TRUE(has_line(r.log, "error creating read file:")) << joined(r.log);
}

}  // namespace
