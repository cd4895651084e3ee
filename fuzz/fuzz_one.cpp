#include "fuzz_one.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string_view>

#include "bifs/memory_bifs.h"
#include "bifs/register.h"
#include "harness.h"
#include "startup/image.h"
#include "vm/code_cache.h"
#include "startup/trailer.h"
#include "vm/errors.h"
#include "vm/interp.h"
#include "vm/operands.h"
#include "vm/state.h"
#include "vm/values/number.h"
#include "vm/values/string.h"
#include "window/image.h"
#include "ybasm.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define YB_FUZZ_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define YB_FUZZ_ASAN 1
#endif
// GCC's sanitizer headers have no allocation hooks: its builds go without
// the allocation check.
#if defined(YB_FUZZ_ASAN) && !__has_include(<sanitizer/allocator_interface.h>)
#undef YB_FUZZ_ASAN
#endif
#ifdef YB_FUZZ_ASAN
#include <sanitizer/allocator_interface.h>
#include <sanitizer/asan_interface.h>
#endif

namespace {

// VM memory a fuzzed program may hold: enough for every test program, far
// below the fuzzer's memory limit.
constexpr uint64_t fuzz_vm_limit = 4ull << 20;

// The largest host allocation one input may cause. Host memory sized by VM
// data (a string's length, a count) must be bounded by VM memory, never
// taken on trust: a damaged length would otherwise ask the host for
// gigabytes. Seen through the sanitizer's allocation hook, so only the
// sanitizer builds check it.
constexpr size_t host_allocation_limit = 64u << 20;
size_t largest_allocation = 0;
#ifdef YB_FUZZ_ASAN
void on_malloc(const volatile void*, size_t n) {
    if (n > largest_allocation) largest_allocation = n;
}
void on_free(const volatile void*) {}
#endif

// ---- the sandbox ------------------------------------------------------------

// Native bifs an arbitrary image may reach. Everything else that has
// native code (files, directories, launching programs, the System
// subroutine, PAUSE, and every bif added later until someone looks at it)
// raises "System error." instead: a fuzzed image must not touch the file
// system, start processes or sleep. Add a bif here once it is known to act
// only on the VM and the run-time's own state.
const std::set<int> allowed_bifs = {
    3,   5,   8,   9,   10,  13,  14,  15,  19,  20,  22,  23,  24,  26,  27,  32,  35,  37,
    38,  61,  62,  64,  65,  67,  68,  69,  70,  71,  72,  73,  74,  80,  81,  84,  85,  86,
    87,  90,  92,  93,  94,  95,  96,  97,  98,  100, 101, 102, 104, 106, 114, 240, 245, 246,
    249, 250, 251, 252, 253, 254, 304, 305, 306, 307, 308, 310, 311, 319, 341, 342, 343, 344,
    345, 346, 347, 348, 349, 350, 351, 354, 372, 373, 374, 377, 380, 381, 385, 391, 392, 397,
    400, 401, 402, 403, 404, 405, 423, 427, 428, 429, 434, 435, 436, 440, 444, 448, 452, 454,
    458, 459, 461, 468, 471, 476, 478, 480, 482, 483, 484, 485, 491, 494, 505, 506,
};

void refused_bif() { raise_error(err_system); }

// The instruction bound is checked at yield points, so a program must not
// be able to move them out of reach.
constexpr uint32_t max_period = 10000;
bif_fn real_instruction_period = nullptr;
void capped_instruction_period() {
    real_instruction_period();
    if (vm.instr_period > max_period) set_instruction_period(max_period);
}

void no_pump() {}

const std::vector<std::pair<int, bif_fn>>& sandbox_bifs() {
    static std::vector<std::pair<int, bif_fn>> v;
    if (!v.empty()) return v;
    for (int n = 0; n < 512; ++n) {
        bif_fn h = native_bif(n);
        if (!h) continue;
        if (n == 454) {
            real_instruction_period = h;
            v.emplace_back(n, capped_instruction_period);
        } else if (!allowed_bifs.count(n)) {
            v.emplace_back(n, refused_bif);
        }
    }
    return v;
}


// ---- the stored-format bifs ----------------------------------------------------

// The two strings and two numbers of the current bifs input, handed to
// the program by four hook bifs (numbers no native bif uses).
struct bifs_args {
    std::string s, k;
    uint64_t a = 0, b = 0;
};
bifs_args args;

// Strings are delivered in blocks with a poisoned tail: a bif that reads
// past a string's length trips the address sanitizer, although the bytes
// there would be ordinary VM memory. The first 8 bytes after the text stay
// readable: one 8-byte word read at a short text (masked to the length, as
// the keyed table does) may touch them, and inside the region that is sound.
// The count of 2 keeps every bif from writing such a block in place.
constexpr uint32_t word_slack = 8;
constexpr uint32_t tail_guard = 32;
std::vector<std::pair<vmaddr, uint32_t>> poisoned;

void poison(vmaddr a, uint32_t n) {
#ifdef YB_FUZZ_ASAN
    ASAN_POISON_MEMORY_REGION(vm_ptr(a), n);
#endif
    poisoned.emplace_back(a, n);
}

void unpoison_all() {
#ifdef YB_FUZZ_ASAN
    for (auto [a, n] : poisoned) ASAN_UNPOISON_MEMORY_REGION(vm_ptr(a), n);
#endif
    poisoned.clear();
}

void deliver_string(const std::string& text) {
    vmaddr cell = string_operand();
    uint32_t n = uint32_t(text.size());
    vmaddr b = block_alloc(8 + n + word_slack + tail_guard);
    vm_wr32(b, 1);
    vm_wr32(b + 4, n);
    vm_write_bytes(b + 8, text.data(), n);
    poison(b + 8 + n + word_slack, tail_guard);
    string_share(cell, b);
}
void hook_s() { deliver_string(args.s); }
void hook_k() { deliver_string(args.k); }
void hook_a() { num_set_bits(number_operand(), args.a); }
void hook_b() { num_set_bits(number_operand(), args.b); }

enum : int {
    op_num,
    op_val,
    op_unpackb,
    op_packb,
    op_hash,
    op_redim1,
    op_redim2,
    op_redim3,
    op_redim_strings,
    op_scan,
    op_split_join,
    op_num_string,
    op_count
};

// The body of each operation; s and k are the input strings, a and b the
// input numbers.
const char* op_body(int op) {
    switch (op) {
    case op_num: return "bif 9(s, n)";
    case op_val: return "bif 14(s, n)";
    case op_unpackb: return "bif 23(s, a, b, n)";
    case op_packb: return "bif 22(s, a, b, 12345)\n bif 23(s, a, b, n)";
    // A key just stored must be found with its value.
    case op_hash: return "bif 96(s, k, n)\n bif 95(s, k, 777)\n bif 96(s, k, n2)";
    case op_redim1:
    case op_redim2:
    case op_redim3: return "bif 80(g, s)\n bif 84(g, 0, n)";
    case op_redim_strings: return "bif 81(h, s)\n bif 85(h, 0, n)";
    // Every token moves on, so the end comes within len + 1 tokens.
    case op_scan:
        return "bif 97(s, kind, text, col, out)\n"
               "again: bif 98()\n"
               " add count, 1, count\n"
               " eq kind, 28\n"
               " bset done\n"
               " gt count, 100000\n"
               " bset done\n"
               " jmp again\n"
               "done: nop";
    // Splitting at the delimiter and joining again gives the text back.
    case op_split_join: return "bif 458(s, items, 0)\n bif 458(t, items, 1)";
    // NUM of NUM$ gives the number back.
    case op_num_string: return "bif 8(a, t)\n bif 9(t, n)";
    }
    return "nop";
}

const char* op_decls(int op) {
    switch (op) {
    case op_redim1: return "numarr g(1 to 3)";
    case op_redim2: return "numarr g(0 to 1, 1 to 2)";
    case op_redim3: return "numarr g(1 to 2, 1 to 2, -1 to 0)";
    case op_redim_strings: return "strarr h(1 to 2, 1 to 2)";
    case op_split_join: return "strarr items(1 to 1)";
    }
    return "";
}

struct op_program {
    std::vector<uint8_t> image;
    std::map<std::string, asm_symbol> symbols;
    std::string error;
};

const op_program& program_for(int op) {
    static std::map<int, op_program> cache;
    auto it = cache.find(op);
    if (it != cache.end()) return it->second;
    std::string text =
        "entry main\nroutine main\n  prologue unit\n"
        "    num a, b, n, n2, kind, col, out, count\n"
        "    str s, k, t, text\n    ";
    text += op_decls(op);
    text += "\n  endprologue\n  bif 300(s)\n  bif 301(k)\n  bif 302(a)\n  bif 303(b)\n  ";
    text += op_body(op);
    text += "\n  end 0\n";
    asm_result r = assemble(text, "<bifs fuzz program>");
    op_program p;
    if (r.ok()) {
        p.image = r.bytes;
        p.symbols = r.symbols;
    } else {
        p.error = "the bifs program for operation " + std::to_string(op) + " does not assemble:\n" +
                  r.error_text();
    }
    return cache.emplace(op, std::move(p)).first->second;
}

uint64_t le64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

std::string fuzz_bifs(const uint8_t* data, size_t size) {
    uint8_t head[18] = {};
    std::memcpy(head, data, size < 18 ? size : 18);
    int op = head[0] % op_count;
    args.a = le64(head + 1);
    args.b = le64(head + 9);
    size_t rest = size > 18 ? size - 18 : 0;
    size_t klen = head[17] < rest ? head[17] : rest;
    args.s.assign(reinterpret_cast<const char*>(data) + 18, rest - klen);
    args.k.assign(reinterpret_cast<const char*>(data) + 18 + rest - klen, klen);

    const op_program& p = program_for(op);
    if (!p.error.empty()) return p.error;
    run_options o = fuzz_sandbox_options(1'000'000);
    o.bifs.emplace_back(300, hook_s);
    o.bifs.emplace_back(301, hook_k);
    o.bifs.emplace_back(302, hook_a);
    o.bifs.emplace_back(303, hook_b);
    raw_memory_forget();
    run_result r;
    std::string escaped = guarded_run(p.image, o, r);
    unpoison_all();
    if (!escaped.empty()) return escaped;
    if (!r.ended) return "the run did not reach a process end";
    if (r.path != end_path::program_exit) return {};

    r.symbols = p.symbols;
    r.entry_routine = "main";
    auto number = [&](const char* name) { return r.cell(name); };
    switch (op) {
    case op_hash: {
        vmaddr c = number("n2");
        if (!num_is_int(c) || num_int(c) != 777)
            return "hash_lookup does not find the key hash_store just stored";
        break;
    }
    case op_scan: {
        vmaddr c = number("count");
        if (!num_is_int(c) || int64_t(num_int(c)) > int64_t(args.s.size()) + 1)
            return "the scanner delivered more tokens than the line has characters";
        break;
    }
    case op_split_join:
        if (r.str("t") != args.s) return "joining the split items does not give the text back";
        break;
    case op_num_string: {
        // Only cells a program can hold: integers and the doubles the store
        // rule keeps (no zeros or subnormals, which it turns into integer 0,
        // no infinities or NaNs).
        double x;
        std::memcpy(&x, &args.a, 8);
        bool is_int = (args.a >> 32) == 0xFFFFFFFFu;
        uint32_t exponent = uint32_t(args.a >> 52) & 0x7FF;
        if (!is_int && (exponent == 0 || exponent == 0x7FF)) break;
        vmaddr c = number("n");
        double want = is_int ? double(int32_t(uint32_t(args.a))) : x;
        if (num_as_double(c) != want) return "NUM of NUM$ does not give the number back";
        break;
    }
    }
    return {};
}

// ---- images, disassembly and assembly --------------------------------------------

// An input that ends in the trailer is a bound executable: it is written
// to a file and loaded from there as start-up loads its own file. The file
// is an anonymous one (memfd) that lives only as long as this input: a run
// that libFuzzer ends on a timeout leaves nothing in the temporary
// directory, however often it happens.
struct input_file {
    int fd = -1;
    std::string path;
    input_file(const uint8_t* data, size_t size) {
        fd = memfd_create("yb-fuzz-bound", MFD_CLOEXEC);
        if (fd < 0) return;
        for (size_t done = 0; done < size;) {
            ssize_t k = write(fd, data + done, size - done);
            if (k <= 0) {
                close(fd);
                fd = -1;
                return;
            }
            done += size_t(k);
        }
        path = "/proc/self/fd/" + std::to_string(fd);
    }
    input_file(const input_file&) = delete;
    input_file& operator=(const input_file&) = delete;
    ~input_file() {
        if (fd >= 0) close(fd);
    }
};

// The image runs twice, from decoded records and with every instruction
// read from the stream (the reference the records must match): both must
// end, and end the same way after the same number of instructions.
std::string fuzz_image(const uint8_t* data, size_t size) {
    std::vector<uint8_t> image(data, data + size);
    run_options o = fuzz_sandbox_options(200'000);
    std::optional<input_file> bound;
    if (size >= trailer_size && trailer_magic_matches(data + size - trailer_magic_size)) {
        bound.emplace(data, size);
        if (bound->fd >= 0) o.before_link = [path = bound->path] { load_bound_image(path); };
    }
    std::string ends[2];
    uint32_t counts[2] = {};
    for (int undecoded = 0; undecoded < 2; undecoded++) {
        code_cache_off = undecoded != 0;
        raw_memory_forget();
        run_result r;
        std::string escaped = guarded_run(image, o, r);
        code_cache_off = false;
        // Released (and scrubbed) here rather than at the next input's start,
        // so that damage to the allocator shows with the input that did it.
        vm_memory_reset();
        const char* how = undecoded ? " (undecoded)" : " (decoded)";
        if (!escaped.empty()) return escaped + how;
        if (!r.ended) return std::string("the run did not reach a process end") + how;
        ends[undecoded] = r.end_text();
        counts[undecoded] = r.instructions;
    }
    if (ends[0] != ends[1] || counts[0] != counts[1])
        return "decoded and undecoded runs differ: " + ends[0] + " after " + std::to_string(counts[0]) +
               " instructions, " + ends[1] + " after " + std::to_string(counts[1]);
    return {};
}

// The disassembly must assemble to the very bytes it came from.
std::string round_trip(const std::vector<uint8_t>& image) {
    std::string text = disassemble(image);
    asm_result again = assemble(text, "<disassembly>");
    if (!again.ok()) return "the disassembly does not assemble:\n" + again.error_text();
    if (again.bytes != image) return "the disassembly assembles to different bytes";
    return {};
}

std::string fuzz_ybdis(const uint8_t* data, size_t size) {
    std::vector<uint8_t> file(data, data + size);
    image_summary(file);
    std::vector<uint8_t> image = image_from_file_bytes(file);
    image_summary(image);
    return round_trip(image);
}

std::string fuzz_ybasm(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    asm_result r = assemble(text, "<fuzz>");
    if (!r.ok()) {
        if (!r.bytes.empty()) return "assembly failed but produced bytes";
        return {};
    }
    image_summary(r.bytes);
    return round_trip(r.bytes);
}

// ---- pictures ---------------------------------------------------------------

// A read either raises 7104/5000 or gives a whole block no larger than the
// input justifies; a JPEG the library gives up on ends the run (a clean
// stop); drawing any bytes never reads outside them.
std::string fuzz_pictures(const uint8_t* data, size_t size) {
    if (size < 2) return {};
    const uint8_t op = data[0] % 4, mode = data[1];
    const uint8_t* p = data + 2;
    const size_t n = size - 2;
    // An exact-size copy: a read past the input is the sanitizer's to see.
    std::vector<uint8_t> bytes(p, p + n);
    record_boxes();
    if (op == 3) {
        static xp_id target = xp_no_id;
        if (target == xp_no_id) target = xp_pmap_create(96, 96);
        image_draw_on(target, 10, 80, bytes.data(), bytes.size(), mode);
        image_info in;
        if (image_check(bytes.data(), bytes.size(), in)) {
            xp_id pal = image_make_palette(bytes.data(), bytes.size());
            if (pal != xp_no_id) xp_palet_destroy(pal);
        }
        return {};
    }
    static const char* formats[3] = {"", "MS BMP", "JPEG"};
    picture pic;
    try {
        image_read_bytes(formats[op], bytes.data(), bytes.size(), pic);
    } catch (const vm_raise& e) {
        if (e.code != 7104 && e.code != 5000) return "a read raised " + std::to_string(e.code);
        return {};
    } catch (const process_ended& e) {
        if (e.path != end_path::exit_code_1) return "a JPEG error ended the run another way";
        return {};
    }
    image_info in;
    if (!image_check(pic.block.data(), pic.block.size(), in)) return "a read gave a block that is not whole";
    // BMP rows come from the file; JPEG rows from data the library decoded.
    if (op != 2 && pic.block.size() > n + 1024 + 64 + 8 && bytes.size() >= 2 && bytes[0] == 'B')
        return "a BMP block larger than its file justifies";
    return {};
}

}  // namespace

// A run whose error or exception escapes every landing point would take the
// real process down: that is a finding, not the end of the fuzzer.
std::string guarded_run(const std::vector<uint8_t>& image, const run_options& o, run_result& r) {
    try {
        r = run_image(image, o);
    } catch (const vm_raise& e) {
        return "error " + std::to_string(e.code) + " escaped the interpreter";
    } catch (const std::exception& e) {
        return std::string("a C++ exception escaped the interpreter: ") + e.what();
    }
    return {};
}

run_options fuzz_sandbox_options(uint64_t max_instructions) {
    run_options o;
    o.max_instructions = max_instructions;
    o.bifs = sandbox_bifs();
    o.pump = no_pump;
    return o;
}

bool fuzz_target_by_name(const std::string& name, fuzz_target& out) {
    for (fuzz_target t : {fuzz_target::image, fuzz_target::ybdis, fuzz_target::ybasm, fuzz_target::bifs,
                          fuzz_target::pictures, fuzz_target::objects, fuzz_target::events,
                          fuzz_target::devices}) {
        if (name == fuzz_target_name(t)) {
            out = t;
            return true;
        }
    }
    return false;
}

const char* fuzz_target_name(fuzz_target t) {
    switch (t) {
    case fuzz_target::image: return "image";
    case fuzz_target::ybdis: return "ybdis";
    case fuzz_target::ybasm: return "ybasm";
    case fuzz_target::bifs: return "bifs";
    case fuzz_target::pictures: return "pictures";
    case fuzz_target::objects: return "objects";
    case fuzz_target::events: return "events";
    case fuzz_target::devices: return "devices";
    }
    return "?";
}

void fuzz_init() {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Printer windows and PRINT write one PDF file in the temporary folder,
    // not a file per document in the current one.
    static const std::string pdf = std::string(std::getenv("TMPDIR") && *std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                                   "/yb-fuzz-print.pdf";
    setenv("YB_PRINT_PDF", pdf.c_str(), 0);
    vm_memory_init();
    // The layers' hooks, as start-up installs them (the bif table's fast
    // paths, image replacement, the error box).
    harness_reset();
#ifdef YB_FUZZ_ASAN
    static bool hooked = false;
    if (!hooked) hooked = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
#endif
}

std::string fuzz_one(fuzz_target t, const uint8_t* data, size_t size) {
    // The ceiling holds for this input only: the test process replaying
    // kept inputs runs other tests too.
    // So is the scrubbing of VM memory, which makes an input replay as it
    // ran in the fuzzer.
    struct limit_scope {
        limit_scope() {
            block_limit_bytes(fuzz_vm_limit);
            vm_memory_scrub(true);
        }
        ~limit_scope() {
            block_limit_bytes(0);
            vm_memory_scrub(false);
        }
    } limit;
    largest_allocation = 0;
    std::string failed;
    switch (t) {
    case fuzz_target::image: failed = fuzz_image(data, size); break;
    case fuzz_target::ybdis: failed = fuzz_ybdis(data, size); break;
    case fuzz_target::ybasm: failed = fuzz_ybasm(data, size); break;
    case fuzz_target::bifs: failed = fuzz_bifs(data, size); break;
    case fuzz_target::pictures: failed = fuzz_pictures(data, size); break;
    case fuzz_target::objects: failed = fuzz_objects(data, size); break;
    case fuzz_target::events: failed = fuzz_events(data, size); break;
    case fuzz_target::devices: failed = fuzz_devices(data, size); break;
    }
    if (failed.empty() && largest_allocation > host_allocation_limit)
        failed = "a host allocation of " + std::to_string(largest_allocation) + " bytes";
    return failed;
}

std::vector<uint8_t> bifs_input(uint8_t op, uint64_t a_bits, uint64_t b_bits, const std::string& s,
                                const std::string& k) {
    std::vector<uint8_t> v(18, 0);
    v[0] = op;
    for (int i = 0; i < 8; ++i) {
        v[1 + i] = uint8_t(a_bits >> (8 * i));
        v[9 + i] = uint8_t(b_bits >> (8 * i));
    }
    v[17] = uint8_t(k.size() < 255 ? k.size() : 255);
    v.insert(v.end(), s.begin(), s.end());
    v.insert(v.end(), k.end() - v[17], k.end());
    return v;
}

uint64_t int_cell_bits(int32_t v) { return uint64_t(0xFFFFFFFFu) << 32 | uint32_t(v); }

int bifs_op_count() { return op_count; }

std::vector<uint8_t> pictures_input(uint8_t op, uint8_t mode, const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> v{op, mode};
    v.insert(v.end(), bytes.begin(), bytes.end());
    return v;
}
