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
// as an executable.
bool bind_executable(const std::string& runtime_path, const std::vector<uint8_t>& image,
                     const std::string& out_path, std::string& err);
// Takes the image out of a bound file.
bool extract_image(const std::string& bound_path, std::vector<uint8_t>& image, std::string& err);
