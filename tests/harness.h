// The in-process harness: assemble a program in the text form of
// docs/assembly.md, run it from its first instruction to its end (or to a
// fatal stop) inside the test process, then look at what it did.
//
//   auto r = run_program(R"(
//       entry main
//       routine main
//           prologue unit
//             num x
//           endprologue
//           add 2, 3, x
//           end 0
//   )");
//   EXPECT_EQ(r.path, end_path::program_exit);
//   EXPECT_EQ(r.num("x"), 5);
//
// Every test starts from fresh global state (runtime_reset, through
// harness_reset, which the test runner calls before each test), and every
// run from a fresh VM (runtime_reset_program: VM memory, the empty string,
// the registers, the bif table, the exception state, the decoded code). A
// test sets what it needs (a bif unit's hook, a setting) and never puts
// anything back: the next test starts afresh.
//
// The process end is caught through process_hook.end, message boxes
// through the toolkit's box hook, the debug log through its capture,
// standard error through a temporary file. After the run the image, the
// stack and the main frame are still in place (END keeps them for the
// harness), so cells can be read by name until the next run.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/process.h"
#include "bifs/register.h"
#include "vm/memory.h"
#include "window/toolkit/xp.h"
#include "ybasm.h"

struct run_options {
    // A run that is still going after this many instructions is stopped
    // (end path fatal_stop, text "harness: instruction budget exhausted").
    // Checked at yield points.
    uint64_t max_instructions = 20'000'000;
    // Record the instruction count at every yield point in run_result::yields.
    bool record_yields = false;
    // Replaces the toolkit's event pump for this run (to count pumps, or
    // to deliver events at a yield point).
    void (*pump)() = nullptr;
    // Native bif handlers installed for this run only (number, handler).
    std::vector<std::pair<int, bif_fn>> bifs;
    // END keeps the image and the stack so cells can be read afterwards;
    // false lets it free them as a real end does.
    bool keep_memory = true;
    // Runs after the image is loaded into VM memory and before linking
    // (to damage an image, preset state, ...).
    std::function<void()> before_link;
};

struct run_result {
    bool assembled = false;      // false: `asm_errors` says why, nothing ran
    std::string asm_errors;
    bool ended = false;          // the run reached a process end
    end_path path = end_path::fatal_stop;
    int exit_code = -1;
    std::string fatal_text;      // the fatal stop's text
    std::vector<std::string> log;       // debug-log lines
    std::vector<std::string> boxes;     // message-box texts, in order
    std::string err;                    // what the run wrote to standard error
    std::vector<uint32_t> yields;       // instruction counts at yield points
    uint32_t instructions = 0;          // the instruction counter at the end
    std::map<std::string, asm_symbol> symbols;
    std::string entry_routine;          // name of the entry routine

    // Cells of the main frame (the entry routine's first frame), by the
    // variable's name as the program declared it in the entry routine
    // ("x"), or qualified ("main.x"; another routine's names resolve through
    // the unit frame). Reference slots are followed.
    vmaddr cell(const std::string& name) const;
    // The main-frame cell at frame offset `offset` (main frame - offset).
    vmaddr frame_cell(uint32_t offset) const;

    bool is_int(const std::string& name) const;
    int32_t num(const std::string& name) const;       // integer cell value (fails the test otherwise)
    double dbl(const std::string& name) const;        // value as a double (either form)
    std::string str(const std::string& name) const;   // string cell text
    int32_t maxlen(const std::string& name) const;    // string cell maxlen

    // "fatal_stop(uncaught exception)", "program_exit(0)", "exit_code_1(1)":
    // the end in one string, for table tests and failure messages.
    std::string end_text() const;
};

// What a process end would have done, thrown instead of ending the test
// runner (not a std::exception: no catch-all for run-time failures takes it).
struct process_ended {
    end_path path;
    int code;
    std::string text;
};

// runtime_reset, then process ends throw process_ended. The test runner
// calls it before every test.
void harness_reset();

// Assembles `text` and runs it.
run_result run_program(std::string_view text, const run_options& options = {});
// Runs image bytes as they are (no trailer).
run_result run_image(const std::vector<uint8_t>& image, const run_options& options = {});

// A program whose entry routine `main` declares `decls` in a unit
// prologue, runs `body` and ends with END 0; `more` follows (further
// routines, usage lines).
std::string main_program(std::string_view decls, std::string_view body, std::string_view more = "");

// A main program whose `body` runs inside one protected block, each of its
// lines numbered (20, 21, ..); the handler puts the raised code and line
// into `code` and `eline`, which it declares before `decls`.
std::string numbered_protected_main(std::string_view decls, std::string_view body, std::string_view more = "");

// A main program whose `body` runs inside one protected block (lines 20..);
// its handler (line 30) puts the raised code into `code`, which is declared
// already (0 when nothing was raised); `after` runs in both cases (line 40,
// the label `ok`, which the body may jump to), `more` follows the routine.
std::string protected_main(std::string_view decls, std::string_view body, std::string_view more = "",
                           std::string_view after = "");

// A text as a string literal of the text form: printable bytes as they
// are, the rest as \x escapes.
std::string lit(std::string_view text);

// The whole file as text; empty when it cannot be read.
std::string file_text(const std::string& path);

// From here to the end of the test, every message box the toolkit builds
// is recorded (and confirmed at once); returns the record, emptied.
std::vector<xp_box_view>& record_boxes();

// Assembles or fails the current test with the assembler's errors.
std::vector<uint8_t> assemble_ok(std::string_view text);

// The bytes as a string literal of the text form ("\x..").
std::string asm_string_literal(const std::vector<uint8_t>& bytes);

// The text of the string block at `block`.
std::string block_text(vmaddr block);
