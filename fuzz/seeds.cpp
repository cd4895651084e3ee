// fuzz_seeds: writes the seed corpora of the fuzz targets from the test
// programs.
//
//   fuzz_seeds SOURCE_ROOT OUT_DIR [IMAGE_DIR]
//
// Sources: every .ybs file under examples/ and bench/ (bench programs with
// bench/common.ybs appended, as the runner binds them), the programs of
// docs/assembly.md, every raw-string program in tests/*.cpp that
// assembles, and the images in IMAGE_DIR (what yb_tests linked, see
// seed_dump.cpp). Writes OUT_DIR/image, OUT_DIR/ybdis, OUT_DIR/ybasm and
// OUT_DIR/bifs, one file per distinct input, named by its content.
#include <sys/stat.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bound.h"
#include "fuzz_one.h"
#include "harness.h"
#include "vm/values/string.h"
#include "vm/errors.h"
#include "window/image.h"
#include "ybasm.h"

namespace fs = std::filesystem;

namespace {

// An unreadable or absent path gives an empty string, not an error, so an optional source such as
// docs/assembly.md simply yields no programs.
std::string read_text(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// One output folder. The set holds whole inputs, so duplicates are dropped by content, and the
// hash serves only to make a stable file name. The folder must exist before the first add, because
// ofstream does not create directories; main does that right after constructing these.
struct corpus {
    fs::path dir;
    std::set<std::string> seen;
    int count = 0;
    void add(const std::string& bytes) {
        if (!seen.insert(bytes).second) return;
        uint64_t h = 1469598103934665603ull;
        for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
        // The name takes 5 characters of prefix, 16 hex digits and the terminator, 22 bytes in
        // all.
        char name[32];
        std::snprintf(name, sizeof name, "seed-%016llx", static_cast<unsigned long long>(h));
        std::ofstream f(dir / name, std::ios::binary);
        f.write(bytes.data(), std::streamsize(bytes.size()));
        ++count;
    }
    void add(const std::vector<uint8_t>& bytes) { add(std::string(bytes.begin(), bytes.end())); }
};

// The raw strings R"( ... )" of a C++ source that look like whole programs.
std::vector<std::string> raw_programs(const std::string& src) {
    std::vector<std::string> out;
    size_t at = 0;
    // Only the delimiter-free form is found. For R"(routine x)" the body starts at offset 3, the
    // closing mark is at 12, so 9 characters are taken and the search resumes at 14.
    while ((at = src.find("R\"(", at)) != std::string::npos) {
        size_t end = src.find(")\"", at + 3);
        if (end == std::string::npos) break;
        std::string text = src.substr(at + 3, end - at - 3);
        // A cheap filter only; main keeps a text just when it assembles.
        if (text.find("routine") != std::string::npos) out.push_back(text);
        at = end + 2;
    }
    return out;
}

// The fenced blocks of a markdown file that start with a program.
std::vector<std::string> markdown_programs(const std::string& md) {
    std::vector<std::string> out;
    size_t at = 0;
    while ((at = md.find("```\n", at)) != std::string::npos) {
        size_t end = md.find("```", at + 4);
        if (end == std::string::npos) break;
        std::string text = md.substr(at + 4, end - at - 4);
        if (text.find("routine") != std::string::npos) out.push_back(text);
        // Stepping past the closing fence keeps it from being matched as the next opening one.
        at = end + 3;
    }
    return out;
}

// Eight bytes, most significant first, whatever the host's byte order: 1.5 becomes 3F F8 followed
// by six zero bytes.
std::string be64(double d) {
    uint64_t v;
    std::memcpy(&v, &d, 8);
    std::string s(8, '\0');
    for (int i = 0; i < 8; ++i) s[size_t(i)] = char(v >> (56 - 8 * i));
    return s;
}

// The cast to unsigned makes negative values well defined: -1 gives FF FF FF FF, and 5 gives 00 00
// 00 05.
std::string be32(int32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[size_t(i)] = char(uint32_t(v) >> (24 - 8 * i));
    return s;
}

// The bits as a plain integer, for the number cells of bifs_input; be64 is for a number stored as
// string text.
uint64_t dbits(double d) {
    uint64_t v;
    std::memcpy(&v, &d, 8);
    return v;
}

// A table string as hash_store builds it, made by the run-time itself.
std::string built_table(const std::vector<std::pair<std::string, int>>& entries) {
    // Builds a program with one bif 95 call per entry, runs it and reads back the variable t. This
    // runs the VM, so fuzz_init must have been called. A program that ends any other way than a
    // normal exit yields an empty table.
    std::string body;
    for (const auto& [k, v] : entries)
        body += "  bif 95(t, " + asm_string_literal(std::vector<uint8_t>(k.begin(), k.end())) + ", " +
                std::to_string(v) + ")\n";
    run_result r = run_program(main_program("str t", body));
    if (r.path != end_path::program_exit) return {};
    return r.str("t");
}

void bifs_seeds(corpus& c) {
    // These values are written as the operation byte of the input, so their order must agree with
    // the bifs target's own numbering.
    enum { num, val, unpackb, packb, hash, redim1, redim2, redim3, redim_s, scan, split, num_s };
    auto I = int_cell_bits;
    for (double d : {1.5, -2.0, 0.1, 1e300, -1e-300, 5e-324, DBL_MAX, 3.0})
        c.add(bifs_input(num, 0, 0, be64(d)));
    c.add(bifs_input(num, 0, 0, be64(INFINITY)));
    c.add(bifs_input(num, 0, 0, be64(NAN)));
    // Seven bytes, one short of a stored double.
    c.add(bifs_input(num, 0, 0, "1234567"));
    for (const char* s : {"123", " -1.5e3", "1e400", "abc", "", "0x1F", "1.2.3", "  +7  ", "-", "1e"})
        c.add(bifs_input(val, 0, 0, s));
    std::string bits = "\x12\x34\x56\x78\x9A\xBC\xDE\xF0\xFF\x00";
    // Each count is paired with each position, so zero, negative and oversized values meet in both
    // arguments.
    for (int32_t count : {8, 16, 32, -8, -12, 40, 3, 0, -33, 0x4C4F4E47}) {
        for (int32_t pos : {1, 3, 9, 0, 81, -5}) {
            c.add(bifs_input(unpackb, I(pos), I(count), bits));
            // The string length varies with the position: 1, 3, 9 and 81 give 1, 3, 2 and 4 bytes,
            // while 0 and -5 give 2.
            c.add(bifs_input(packb, I(pos), I(count), bits.substr(0, size_t(pos > 0 ? pos % 7 : 2))));
        }
    }
    // The entries include an empty key and two keys sharing a prefix, and the lookups below add
    // "delta", which is absent.
    std::string table = built_table({{"alpha", 1}, {"beta", 2}, {"gamma", 3}, {"", 4}, {"alpha2", 5}});
    std::string small = built_table({{"k", 9}});
    for (const char* k : {"alpha", "beta", "delta", "", "alpha2"}) {
        c.add(bifs_input(hash, 0, 0, table, k));
        c.add(bifs_input(hash, 0, 0, small, k));
        c.add(bifs_input(hash, 0, 0, "", k));
    }
    c.add(bifs_input(hash, 0, 0, std::string(480, '\0'), "x"));
    std::string bounds[] = {
        be32(1) + be32(5),
        be32(0) + be32(2) + be32(1) + be32(3),
        be32(-1) + be32(2) + be32(1) + be32(2) + be32(0) + be32(2),
        be32(1) + be32(0),
        be32(1) + be32(-1),
        be32(1) + be32(0x7FFFFFFF) + be32(1) + be32(0x7FFFFFFF),
        be32(1),
        "",
    };
    // Every bounds string goes to every operation, so the number of pairs often disagrees with
    // what the operation expects. The list also has reversed bounds, half a pair, and two
    // 0x7FFFFFFF values whose product overflows 32 bits.
    for (const std::string& b : bounds)
        for (int op : {redim1, redim2, redim3, redim_s}) c.add(bifs_input(uint8_t(op), 0, 0, b));
    for (const char* line : {
             "100 PRINT \"hello\", x$; y = 3.5e2 <> 4 ! comment",
             "10 IF a>=b THEN GOTO 20",
             "1e5 .5 5. 1E+7 2e3 3e",
             "20 \"unclosed",
             "x=.5.",
             "999999 a_b$(1)=<>=><",
             "1234567X",
             "  \t# , ; : ? { } [ ] & ^ + - * /",
             "",
             "\"a\"\"b\" \"\"",
         })
        c.add(bifs_input(scan, 0, 0, line));
    for (const char* s : {"a|b|c", "", "|", "||x|", "plain"}) c.add(bifs_input(split, 0, 0, s));
    // Integer cells and raw doubles are both covered; this operation's number travels in the first
    // cell and the strings stay empty.
    for (uint64_t a : {I(0), I(-1), I(123456), dbits(2.5), dbits(-1e300), dbits(DBL_MIN)})
        c.add(bifs_input(num_s, a, 0, ""));
}

// A small stand-in for a runtime in front of a bound image.
std::vector<uint8_t> fake_bound(const std::vector<uint8_t>& image) {
    // Only the start of an ELF header, zero-filled to 64 bytes: enough to put something in front
    // of the image, but not a program that could run.
    std::vector<uint8_t> runtime = {0x7F, 'E', 'L', 'F', 2, 1, 1, 0};
    runtime.resize(64, 0);
    return make_bound(runtime, image);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: fuzz_seeds SOURCE_ROOT OUT_DIR [IMAGE_DIR]\n"
                     "       fuzz_seeds --show FILE   (disassembly and a bounded run, for triage)\n");
        return 2;
    }
    fuzz_init();
    if (std::string(argv[1]) == "--show") {
        std::string b = read_text(argv[2]);
        std::vector<uint8_t> img(b.begin(), b.end());
        std::fputs(disassemble(img).c_str(), stdout);
        run_options o;
        o.max_instructions = 200'000;
        run_result r = run_image(img, o);
        std::printf("; run: %s after %u instructions, %lld live blocks\n", r.end_text().c_str(),
                    r.instructions, static_cast<long long>(block_live_count()));
        return 0;
    }
    fs::path root = argv[1], out = argv[2];
    corpus image{out / "image"}, ybdis{out / "ybdis"}, ybasm{out / "ybasm"}, bifs{out / "bifs"};
    corpus pictures{out / "pictures"}, objects{out / "objects"};
    corpus events{out / "events"}, devices{out / "devices"};
    for (corpus* c : {&image, &ybdis, &ybasm, &bifs, &pictures, &objects, &events, &devices})
        fs::create_directories(c->dir);

    std::vector<std::string> texts;
    for (const char* sub : {"examples", "bench"}) {
        fs::path d = root / sub;
        if (!fs::is_directory(d)) continue;
        std::string common = read_text(root / "bench" / "common.ybs");
        for (const auto& e : fs::directory_iterator(d)) {
            if (e.path().extension() != ".ybs") continue;
            std::string t = read_text(e.path());
            if (std::string(sub) == "bench" && e.path().filename() != "common.ybs") t += "\n" + common;
            texts.push_back(t);
        }
    }
    for (const std::string& t : markdown_programs(read_text(root / "docs" / "assembly.md")))
        texts.push_back(t);
    if (fs::is_directory(root / "tests"))
        for (const auto& e : fs::directory_iterator(root / "tests"))
            if (e.path().extension() == ".cpp")
                for (const std::string& t : raw_programs(read_text(e.path()))) texts.push_back(t);

    std::vector<std::vector<uint8_t>> images;
    for (const std::string& t : texts) {
        asm_result r = assemble(t);
        if (!r.ok()) continue;
        ybasm.add(t);
        images.push_back(r.bytes);
    }
    if (argc > 3 && fs::is_directory(argv[3]))
        for (const auto& e : fs::directory_iterator(argv[3])) {
            std::string b = read_text(e.path());
            images.emplace_back(b.begin(), b.end());
        }

    int bound = 0;
    for (const auto& img : images) {
        image.add(img);
        ybdis.add(img);
        if (bound++ < 20) {
            ybdis.add(fake_bound(img));
            image.add(fake_bound(img));
        }
        ybasm.add(disassemble(img));
    }
    bifs_seeds(bifs);
    // Objects: CREATE a window (method 0, id 0, no attributes, no strings,
    // values (1)), SET its title, SHOW it, GET two attributes, FREE it.
    objects.add(std::string("\x00\x00\x00\x00\x01\x03", 6) +
                std::string("\x02\x01\x01\x04\x01\x02hi\x00", 9) +
                std::string("\x04\x01\x00\x00\x00", 5) +
                std::string("\x03\x01\x02\x04\x02\x00\x00", 7) +
                std::string("\x06\x01\x00\x00\x00", 5));
    // Graphic objects on the default window: CREATE kind 0 (values (0)),
    // SHOW the object 101, a window REDRAW, FREE it; and a menu (kind 3)
    // made and shown as 10001.
    objects.add(std::string("\x00\x00\x00\x00\x01\x02", 6) + std::string("\x04\x07\x00\x00\x00", 5) +
                std::string("\x10\x00\x00\x00\x00", 5) + std::string("\x06\x07\x00\x00\x00", 5));
    objects.add(std::string("\x00\x00\x00\x00\x01\x05", 6) + std::string("\x04\x0b\x00\x00\x00", 5));
    // Controls of every type on the default window: CREATE kind 2, SET
    // type and rectangle (numbers as 200 and four bytes), SHOW, a click's
    // worth of GET, FREE.
    const int type_at = objects_name_choice("type"), rect_at = objects_name_choice("rectangle");
    if (type_at >= 0 && rect_at >= 0) {
        auto number = [](int32_t v) {
            return std::string(1, char(200)) + char(uint32_t(v) >> 24) + char(uint32_t(v) >> 16) +
                   char(uint32_t(v) >> 8) + char(v);
        };
        for (int32_t type = 12; type <= 23; type++) {
            std::string in = std::string("\x00\x00\x00\x00\x01\x04", 6);  // CREATE kind 2
            in += std::string("\x02\x07\x02", 3) + char(type_at) + char(rect_at) + std::string("\x00\x05", 2) +
                  number(type) + number(10) + number(120) + number(10) + number(40);
            in += std::string("\x04\x07\x00\x00\x00", 5);                // SHOW
            in += std::string("\x03\x07\x01", 3) + char(type_at) + std::string("\x00\x00", 2);  // GET type
            in += std::string("\x06\x07\x00\x00\x00", 5);                // FREE
            objects.add(in);
        }
    }
    // Events: a key, a click, a move; a window made and shown, a click in
    // it, a resize, its close box; a quit request asked, one answered.
    // (Step byte, window byte, operands: see fuzz/fuzz_events.cpp.)
    using bytes = std::string;
    const bytes key = bytes("\x00\x00" "A\x00", 4), click = bytes("\x02\x00\x00\x10\x20", 5),
                move = bytes("\x03\x00\x02\x30\x30", 5), make = bytes("\x0a\x00\x00", 3),
                show = bytes("\x0a\x00\x01\x00", 4), click2 = bytes("\x02\x01\x00\x08\x08", 5),
                resize = bytes("\x07\x01\x40\x40", 4), close = bytes("\x08\x01", 2),
                ask = bytes("\x09\x00\x01", 3), quit = bytes("\x09\x00\x00", 3),
                scroll = bytes("\x04\x00\x02\x00\x05", 5), menu = bytes("\x05\x00\x27\x15\x00", 5),
                ctl = bytes("\x06\x00\x00\x96\x01", 5);
    events.add(key + click + move);
    events.add(make + show + click2 + resize + key + close + click);
    events.add(scroll + menu + ctl + key + ask);
    events.add(key + quit + key);
    // Devices: a pipe and a serial port, each reading, writing, flushing or
    // asking for the buffer, with a peer that says hello, pauses and goes.
    // (Device byte, step count, two bytes a step, then the peer's script.)
    const bytes steps = bytes("\x04\x00\x64\x01\x0a\x02\x00\x00\x64", 9);
    const bytes script = bytes("\x00\x05hello\x04\x01\x03OK\r\x07", 13);
    devices.add(bytes("\x00", 1) + steps + script);
    devices.add(bytes("\x01", 1) + steps + script);
    devices.add(bytes("\x00\x02\x00\x64\x00\x64", 6) + bytes("\x06", 1));
    devices.add(bytes("\x01\x03\x03\x01\x00\x00\x02\x03", 8) + bytes("\x80\x04" "abcd", 6));
    // The shared test images, read in every way and drawn as blocks.
    fs::path testdata = root.parent_path() / "shared" / "testdata";
    if (fs::is_directory(testdata))
        for (const auto& e : fs::recursive_directory_iterator(testdata)) {
            if (!e.is_regular_file() || e.path().extension() == ".md") continue;
            std::string b = read_text(e.path());
            std::vector<uint8_t> bytes(b.begin(), b.end());
            for (uint8_t op = 0; op < 3; op++) pictures.add(pictures_input(op, 3, bytes));
            if (bytes.size() < 2 || bytes[0] != 'B' || bytes[1] != 'M') continue;
            try {
                picture pic;
                image_read_bytes("MS BMP", bytes.data(), bytes.size(), pic);
                pictures.add(pictures_input(3, 6, pic.block));
            } catch (const vm_raise&) {
            }
        }
    std::printf("fuzz_seeds: %d image, %d ybdis, %d ybasm, %d bifs, %d pictures, %d objects, %d events, "
                "%d devices seeds in %s\n",
                image.count, ybdis.count, ybasm.count, bifs.count, pictures.count, objects.count,
                events.count, devices.count, out.c_str());
    return 0;
}
