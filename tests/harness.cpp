#include "harness.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "startup/link.h"
#include "startup/runtime.h"
#include "window/install.h"
#include "vm/bifcall.h"
#include "vm/exceptions.h"
#include "vm/interp.h"
#include "vm/state.h"
#include "vm/values/number.h"
#include "vm/values/string.h"
#include "window/toolkit/xp.h"

namespace {

// Points at the result being filled while a run is in progress and is null otherwise; the capture
// hooks do nothing when it is null.
run_result* current = nullptr;
uint64_t budget = 0;
bool recording = false;

// Throwing keeps the test process alive and unwinds to the catch in run_bytes, which copies the
// path, code and text.
void end_hook(end_path path, int code, const std::string& text) {
    throw process_ended{path, code, text};
}

void log_capture(const char* line) {
    if (current) current->log.emplace_back(line);
}

void box_capture(const xp_box_view& box) {
    if (current) current->boxes.push_back(box.text);
}

void yield_seen() {
    if (!current) return;
    // The cap bounds memory for long loops; later yields are simply not recorded. Recording comes
    // before the budget test, so the yield that exhausts the budget is still listed.
    if (recording && current->yields.size() < 100000)
        current->yields.push_back(vm.instr_count);
    // The budget is tested only at yields, so a run can pass it by the instructions executed since
    // the previous yield. Running out is reported as a fatal_stop, with the harness text as its
    // message.
    if (vm.instr_count >= budget)
        throw process_ended{end_path::fatal_stop, 1, "harness: instruction budget exhausted"};
}

// Standard error goes to a temporary file for the length of a run.
struct stderr_capture {
    int saved = -1;
    FILE* file = nullptr;
    stderr_capture() {
        // Text already buffered belongs to the old destination, so it is flushed before descriptor
        // 2 is redirected.
        std::fflush(stderr);
        file = std::tmpfile();
        if (!file) return;
        saved = dup(2);
        dup2(fileno(file), 2);
    }
    std::string finish() {
        // A null file means either that no capture began or that it has already finished, which
        // makes the destructor harmless after an explicit call.
        if (!file) return {};
        // Buffered output must reach the temporary file before descriptor 2 is switched back, or
        // it would be missing from the captured text.
        std::fflush(stderr);
        dup2(saved, 2);
        close(saved);
        std::string text;
        std::rewind(file);
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, file)) > 0) text.append(buf, n);
        std::fclose(file);
        file = nullptr;
        return text;
    }
    ~stderr_capture() { finish(); }
};

// Finds the name of the routine whose index is stored low byte first at offset 30 of the image:
// bytes 02 01 give 0x0102, or 258. Names with a dot are variables inside a routine and are passed
// over. An image under 32 bytes, or an index without a symbol, gives an empty name.
std::string entry_routine_name(const std::vector<uint8_t>& image,
                               const std::map<std::string, asm_symbol>& symbols) {
    if (image.size() < 32) return {};
    uint32_t idx = image[30] | uint32_t(image[31]) << 8;
    for (const auto& [name, sym] : symbols)
        if (name.find('.') == std::string::npos && sym.routine == idx) return name;
    return {};
}

}  // namespace

// The caller's text in more lands after the end of main, so it can hold further routines.
std::string main_program(std::string_view decls, std::string_view body, std::string_view more) {
    std::string t = "entry main\nroutine main\n  prologue unit\n";
    t += decls;
    t += "\n  endprologue\n";
    t += body;
    t += "\n  end 0\n";
    t += more;
    t += "\n";
    return t;
}

std::string numbered_protected_main(std::string_view decls, std::string_view body, std::string_view more) {
    std::string b = "  unitname \"Main program\"\n  line 10\n  protect\n";
    int line = 20;
    size_t at = 0;
    while (at < body.size()) {
        size_t nl = body.find('\n', at);
        if (nl == std::string_view::npos) nl = body.size();
        b += "  line " + std::to_string(line++) + "\n  " + std::string(body.substr(at, nl - at)) + "\n";
        at = nl + 1;
    }
    b += "  line 90\n  jmp done\n  handler\n  line 95\n  bif 38(code)\n  bif 310(eline)\n  endhandler\n"
         "done: line 99\n";
    return main_program("num code, eline\n" + std::string(decls), b, more);
}

std::string protected_main(std::string_view decls, std::string_view body, std::string_view more,
                           std::string_view after) {
    std::string b = "  line 10\n  protect\n  line 20\n";
    b += body;
    b += "\n  jmp ok\n  handler\n  line 30\n  bif 38(code)\n  endhandler\nok: line 40\n";
    b += after;
    return main_program(std::string("num code\n") + std::string(decls), b, more);
}

// Quotes and backslashes get a backslash, and bytes outside printable ASCII become two hex digits,
// so a newline turns into \x0a.
std::string lit(std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    std::string out = "\"";
    // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative and
    // index hex out of range.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c >= 0x7F) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

std::string file_text(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

namespace {

std::vector<xp_box_view> recorded_boxes;
void record_box(const xp_box_view& box) { recorded_boxes.push_back(box); }

}  // namespace

// The returned reference is to a shared list that the next call clears. A program run replaces
// this hook and leaves none installed, so call this again afterwards.
std::vector<xp_box_view>& record_boxes() {
    recorded_boxes.clear();
    xp_set_box_answer_hook(record_box);
    return recorded_boxes;
}

// A failed assembly marks the test as failed but does not stop it; the caller still gets whatever
// bytes there are.
std::vector<uint8_t> assemble_ok(std::string_view text) {
    asm_result a = assemble(text);
    if (!a.ok()) ADD_FAILURE() << "assembly failed:\n" << a.error_text();
    return a.bytes;
}

// Escapes every byte, printable or not, so 0x41 becomes \x41.
std::string asm_string_literal(const std::vector<uint8_t>& bytes) {
    static const char hex[] = "0123456789ABCDEF";
    std::string s = "\"";
    for (uint8_t b : bytes) {
        s += "\\x";
        s += hex[b >> 4];
        s += hex[b & 15];
    }
    return s + "\"";
}

// A zero or negative length yields an empty string, which also keeps the cast to size_t from
// producing a huge size.
std::string block_text(vmaddr block) {
    int32_t n = str_len(block);
    if (n <= 0) return {};
    std::string s(size_t(n), '\0');
    vm_read_bytes(s.data(), str_text(block), uint32_t(n));
    return s;
}

void harness_reset() {
    runtime_reset();
    process_hook.end = end_hook;
}

// Shared by both entry points. The caller must have filled in r.symbols already, because the entry
// routine's name is looked up there.
static run_result run_bytes(const std::vector<uint8_t>& image, const run_options& options,
                            run_result r) {
    runtime_reset_program();
    process_hook.end = end_hook;
    for (const auto& [n, h] : options.bifs) bif_handler_table[n] = h;
    vm.image = block_dup(image.data(), uint32_t(image.size()));
    vm.image_len = uint32_t(image.size());

    r.entry_routine = entry_routine_name(image, r.symbols);
    recording = options.record_yields;
    // The hooks write into this local result, so the pointer has to be cleared before the function
    // returns.
    current = &r;
    budget = options.max_instructions;
    process_hook.log_capture = log_capture;
    xp_set_box_answer_hook(box_capture);
    interp_hook.yield_observer = yield_seen;
    // A test's pump replaces both of the window layer's pumps.
    if (options.pump) {
        interp_hook.pump_events = options.pump;
        interp_hook.pump_events_at_yield = nullptr;
    }
    keep_memory_at_end = options.keep_memory;

    {
        stderr_capture err;
        try {
            // Runs inside the try with all hooks in place, so a process end raised here is
            // recorded like one from the program.
            if (options.before_link) options.before_link();
            link_and_start();
        } catch (const process_ended& e) {
            r.ended = true;
            r.path = e.path;
            r.exit_code = e.code;
            if (e.path == end_path::fatal_stop) r.fatal_text = e.text;
        }
        // Restores standard error before the cleanup below, whose output is therefore not part of
        // the result.
        r.err = err.finish();
    }

    r.instructions = vm.instr_count;
    // What the run installed goes; its memory stays for the test to read.
    keep_memory_at_end = false;
    // Clears the yield observer and a test's pump. The window layer is installed after this, since
    // the reset would wipe anything it had put there.
    interp_hook = interp_hooks{};
    window_install();
    xp_set_box_answer_hook(nullptr);
    process_hook.log_capture = nullptr;
    bif_table_reset();
    current = nullptr;
    return r;
}

// No symbols come with a bare image, so looking up variables by name fails on this result.
run_result run_image(const std::vector<uint8_t>& image, const run_options& options) {
    run_result r;
    r.assembled = true;
    return run_bytes(image, options, std::move(r));
}

// An assembly failure returns early with assembled false and the errors kept; nothing is executed.
run_result run_program(std::string_view text, const run_options& options) {
    asm_result a = assemble(text);
    run_result r;
    if (!a.ok()) {
        r.asm_errors = a.error_text();
        ADD_FAILURE() << "assembly failed:\n" << r.asm_errors;
        return r;
    }
    r.assembled = true;
    r.symbols = a.symbols;
    return run_bytes(a.bytes, options, std::move(r));
}

// Offsets count downward from the frame's base: with a base of 1000, offset 8 is address 992.
vmaddr run_result::frame_cell(uint32_t offset) const { return vm.main_frame - offset; }

// A name without a dot is taken as a variable of the entry routine, so x becomes main.x when that
// routine is main. An unknown name fails the test and returns 0.
vmaddr run_result::cell(const std::string& name) const {
    std::string key = name.find('.') == std::string::npos ? entry_routine + "." + name : name;
    auto it = symbols.find(key);
    if (it == symbols.end()) {
        ADD_FAILURE() << "no variable " << key;
        return 0;
    }
    uint32_t off = it->second.value;
    switch (it->second.kind) {
    case 16:
    // For these kinds the frame slot holds the address of the variable's cell, so one extra read
    // is needed to reach it.
    case 24: return vm_rd32(vm.main_frame - off);
    // These three kinds live in shared frames, with the same downward offsets but a different
    // base.
    case 72: return vm.shared_frames[0] - off;
    case 80: return vm.shared_frames[1] - off;
    case 88: return vm.shared_frames[2] - off;
    default: return vm.main_frame - off;
    }
}

bool run_result::is_int(const std::string& name) const { return num_is_int(cell(name)); }

// A double in the cell fails the test, yet the integer read still follows, so the returned value
// is meaningless then.
int32_t run_result::num(const std::string& name) const {
    vmaddr c = cell(name);
    if (!num_is_int(c)) ADD_FAILURE() << name << " is the double " << num_double_bits(c);
    return num_int(c);
}

double run_result::dbl(const std::string& name) const { return num_as_double(cell(name)); }

std::string run_result::str(const std::string& name) const { return block_text(cell_block(cell(name))); }

int32_t run_result::maxlen(const std::string& name) const { return cell_maxlen(cell(name)); }

// Condenses the outcome into one string for comparison. Failed assembly is tested first, then a
// run that returned without process_ended, because path has a meaning only once the run has ended.
std::string run_result::end_text() const {
    if (!assembled) return "not assembled: " + asm_errors;
    if (!ended) return "not ended";
    switch (path) {
    case end_path::fatal_stop: return "fatal_stop(" + fatal_text + ")";
    case end_path::program_exit: return "program_exit(" + std::to_string(exit_code) + ")";
    case end_path::exit_code_1: return "exit_code_1(" + std::to_string(exit_code) + ")";
    case end_path::immediate_exit: return "immediate_exit(" + std::to_string(exit_code) + ")";
    }
    return "?";
}
