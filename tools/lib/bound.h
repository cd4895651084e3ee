// Bound executables for the tools: runtime + image + trailer (see
// startup/trailer.h for the layout). ybbind, ybasm --bind, ybdis and the
// tests all go through these, so a bound file is made and read one way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Whole-file helpers; on failure `err` gets a one-line reason naming the path.
bool read_file(const std::string& path, std::vector<uint8_t>& bytes, std::string& err);
// Writes to a temporary file beside `path` and renames it over `path`, so
// a failure never leaves a half-written file. `executable` sets the x bits
// (as the umask allows).
bool write_file_atomic(const std::string& path, const std::vector<uint8_t>& bytes,
                       bool executable, std::string& err);

// True when `bytes` end in a trailer (the magic and its NUL).
bool has_trailer(const std::vector<uint8_t>& bytes);
// Finds the image inside the bytes of a bound file: its offset and length.
// Fails (with a reason) when there is no trailer or the length runs past the
// start of the file. Works for any bound file, whatever runtime it carries.
bool locate_image(const std::vector<uint8_t>& bound, size_t& offset, size_t& len,
                  std::string& err);

// runtime bytes + image + trailer.
std::vector<uint8_t> make_bound(const std::vector<uint8_t>& runtime,
                                const std::vector<uint8_t>& image);
// Reads the runtime, appends image and trailer, writes `out_path` atomically
// as an executable ("-": standard output).
bool bind_executable(const std::string& runtime_path, const std::vector<uint8_t>& image,
                     const std::string& out_path, std::string& err);
// The same with the runtime's bytes in hand; `err` is the reason alone.
bool bind_with_runtime(const std::vector<uint8_t>& runtime, const std::vector<uint8_t>& image,
                       const std::string& out_path, std::string& err);
// Takes the image out of a bound file. Seeks to the trailer: only the
// trailer and the image are read, however large the runtime before them.
bool extract_image(const std::string& bound_path, std::vector<uint8_t>& image, std::string& err);
// The same, with `err` the reason alone (the caller names the file).
bool read_image_reason(const std::string& path, std::vector<uint8_t>& image, std::string& err);
// What ybdis shows of a file: the image of a bound file (read through its
// trailer, `bound` set), or the whole file as an image. "-" reads standard
// input whole. `err` is the reason alone.
bool read_image_file(const std::string& path, std::vector<uint8_t>& image, bool& bound, std::string& err);

// True for an ELF file that still has a symbol table or debug sections,
// which strip(1) would remove (and with them anything appended after).
bool elf_has_symbols(const std::vector<uint8_t>& file);
// The runtime bytes to bind: with `strip` an ELF runtime that has symbols
// is stripped (through strip(1), into a temporary copy) so that nobody
// needs to strip the bound program, which would cut its image off. When
// strip cannot run, the runtime is bound as it is and `warning` says so.
bool read_runtime(const std::string& path, bool strip, std::vector<uint8_t>& runtime, std::string& warning,
                  std::string& err);
