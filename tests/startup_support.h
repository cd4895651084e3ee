// Helpers for the start-up, bind and toolkit tests: hand-made program
// images, temporary directories and subprocesses. Process ends throw
// process_ended (harness.h) in every test.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/process.h"
#include "harness.h"
#include "toolkit_support.h"

namespace startup_test {

namespace fs = std::filesystem;

struct temp_dir {
    fs::path path;
    temp_dir() {
        std::string t = (fs::temp_directory_path() / "yb-found-XXXXXX").string();
        path = mkdtemp(t.data());
    }
    ~temp_dir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string operator/(const std::string& name) const { return (path / name).string(); }
};

inline void write_bytes(const std::string& path, const std::vector<uint8_t>& b) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

inline std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

inline std::string read_text(const std::string& path) {
    auto b = read_bytes(path);
    return std::string(b.begin(), b.end());
}

inline void put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
inline void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = uint8_t(v >> (8 * i));
}
inline uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}

// A small well-formed image, laid out by hand:
//   string literals "hi" (area offset 0) and "world" (area offset 12)
//   numbers 7 (integer) and 2.5 (double); S8 = 8
//   pointer table: 4, 16 (the length fields of the two literals); S9 = 4
//   one routine whose record follows the routine table; code = one byte
//   entry routine 0, entry offset 14 (the first code byte)
struct tiny_image {
    static constexpr uint32_t s2 = 12 + 16, s3 = 16, s4 = 8, s5 = 4, s8 = 8, s9 = 4;
    static constexpr uint32_t numbers = 2088 + s2;
    static constexpr uint32_t pointers = numbers + s3;
    static constexpr uint32_t routines = pointers + s4;
    static constexpr uint32_t record = routines + s5;

    static std::vector<uint8_t> bytes() {
        std::vector<uint8_t> b(record + 18 + 2, 0);
        b[0] = 0xD4; b[1] = 'B'; b[2] = 'U'; b[3] = 'X';
        put32(b, 4, 2200);
        put32(b, 8, s2);
        put32(b, 12, s3);
        put32(b, 16, s4);
        put32(b, 20, s5);
        put16(b, 28, 14);
        put16(b, 30, 0);
        put32(b, 32, s8);
        put32(b, 36, s9);
        size_t a = 2088;
        put32(b, a, 2); put32(b, a + 4, 2); std::memcpy(&b[a + 8], "hi", 2);
        put32(b, a + 12, 2); put32(b, a + 16, 5); std::memcpy(&b[a + 20], "world", 5);
        put32(b, numbers, 7); put32(b, numbers + 4, 0xFFFFFFFFu);
        double d = 2.5;
        std::memcpy(&b[numbers + 8], &d, 8);
        put32(b, pointers, 4);
        put32(b, pointers + 4, 16);
        put32(b, routines, record);
        // Record: body length, then the seven table offsets from the code
        // base (all at the end of the tiny body), then code.
        put32(b, record, 16);
        for (int f = 4; f <= 14; f += 2) put16(b, record + f, 15);
        put16(b, record + 16, 0);
        b[record + 18] = 0x00;  // code
        b[record + 19] = 0xA3;  // line table: end
        return b;
    }
};

// runtime + image + trailer, by hand (independent of the code under test).
inline std::vector<uint8_t> bind_by_hand(const std::vector<uint8_t>& runtime,
                                         const std::vector<uint8_t>& image, uint8_t byte10 = 0) {
    std::vector<uint8_t> out = runtime;
    out.insert(out.end(), image.begin(), image.end());
    uint8_t t[14] = {};
    uint32_t l = uint32_t(image.size());
    for (int i = 0; i < 4; i++) t[i] = uint8_t(l >> (8 * i));
    t[4] = byte10;
    std::memcpy(t + 5, "OS2Magic", 9);
    out.insert(out.end(), t, t + 14);
    return out;
}

inline std::string yb_path() { return std::string(YB_BINARY_DIR) + "/yb"; }
inline std::string ybbind_path() { return std::string(YB_BINARY_DIR) + "/ybbind"; }

// A copy of yb with `image` bound to it, executable.
inline std::string make_program(const temp_dir& dir, const std::string& name,
                                const std::vector<uint8_t>& image, uint8_t byte10 = 0) {
    std::string p = dir / name;
    write_bytes(p, bind_by_hand(read_bytes(yb_path()), image, byte10));
    chmod(p.c_str(), 0755);
    return p;
}

struct subprocess_result {
    int exit_code = -1;  // -1 when it did not exit normally
    std::string out, err;
};

// Runs `program` with `args` headless: no display variables, and Qt's
// platform as given (empty: let the program choose).
inline subprocess_result run(const std::string& program, const std::vector<std::string>& args = {},
                      const std::string& qpa = "offscreen") {
    temp_dir io;
    std::string out = io / "out", err = io / "err";
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::map<std::string, std::string> set;
    std::vector<std::string> unset{"DISPLAY", "WAYLAND_DISPLAY"};
    if (qpa.empty()) unset.push_back("QT_QPA_PLATFORM");
    else set["QT_QPA_PLATFORM"] = qpa;
    pid_t pid = toolkit_test::spawn(argv, toolkit_test::environment(set, unset), out, err);
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
    subprocess_result r;
    if (pid > 0 && WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
    r.out = read_text(out);
    r.err = read_text(err);
    return r;
}

}  // namespace startup_test
