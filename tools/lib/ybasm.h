// The B-code assembler and disassembler, as a library: the programs ybasm
// and ybdis are thin wrappers, and tests assemble their programs in-process.
// The text form is described in docs/assembly.md.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// One assembly error: where it is and why, printed as "file:line:column: reason".
struct asm_error {
    std::string file;
    int line = 0;
    int column = 0;
    std::string reason;
    std::string text() const;
};

// What the assembler knows about a name after assembly, for tests that
// want to look at a frame or a code position after running a program.
struct asm_symbol {
    uint32_t routine = 0;   // routine index
    uint32_t value = 0;     // code offset (labels, routines) or frame offset (variables)
    uint32_t kind = 0;      // accessor kind of a variable's descriptor (labels: 0)
};

struct asm_result {
    std::vector<uint8_t> bytes;          // the image; empty when there are errors
    std::vector<asm_error> errors;
    // "main" (routine: index, offset of its first prologue), "main.loop"
    // (label), "main.total" (variable: frame offset and kind).
    std::map<std::string, asm_symbol> symbols;
    bool ok() const { return errors.empty(); }
    std::string error_text() const;      // all errors, one per line
};

asm_result assemble(std::string_view text, std::string_view filename = "<input>");

// Assemble, or throw std::runtime_error carrying error_text().
std::vector<uint8_t> assemble_or_throw(std::string_view text, std::string_view filename = "<input>");

struct dis_options {
    bool comments = true;   // offsets and decoded forms as comments
};

// The text form of an image; assembling it gives the same bytes back.
std::string disassemble(const std::vector<uint8_t>& image, const dis_options& options = {});

// The inspection of ybdis --summary: routines with their unit and routine
// names, code sizes, bif usage entries, literal counts, and what is wrong
// with a damaged image. Never fails on any input.
std::string image_summary(const std::vector<uint8_t>& image);

// A file's image: a bound executable's image is taken out through its
// trailer; any other file is taken as an image as it is.
std::vector<uint8_t> image_from_file_bytes(const std::vector<uint8_t>& file);
