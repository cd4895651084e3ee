// Picture bifs: BOX KEEP (58), BOX SHOW (59), reading an image file (497),
// writing a BMP file (498). The work is in window/image.*.
#include <algorithm>
#include <string>

#include "bifs/args.h"
#include "bifs/bifs.h"
#include "bifs/paths.h"
#include "window/image.h"

namespace {

// File names are cut as the file bifs cut them.
constexpr size_t file_name_max = 199;

std::string cell_text(vmaddr cell) {
    str_bytes b = cell_bytes(cell);
    return std::string(reinterpret_cast<const char*>(b.p), b.n);
}

void store_block(vmaddr cell, const std::vector<uint8_t>& b) {
    string_set_bytes(cell, b.data(), int32_t(b.size()));
}

}  // namespace

// left, top, right, bottom, image (string variable)
void bif_box_keep() {
    int32_t l = read_int_operand(), t = read_int_operand();
    int32_t r = read_int_operand(), b = read_int_operand();
    vmaddr cell = string_operand();
    store_block(cell, image_keep(l, t, r, b));
}

// x, y, clip left, clip top, clip right, clip bottom, image, mode
void bif_box_show() {
    int32_t x = read_int_operand(), y = read_int_operand();
    int32_t cl = read_int_operand(), ct = read_int_operand();
    int32_t cr = read_int_operand(), cb = read_int_operand();
    vmaddr cell = string_operand();
    int32_t mode = read_int_operand();
    string_hold hold(cell_block(cell));
    str_bytes img = string_bytes(hold.block);
    // The clip box includes both corners; 16-bit coordinates as drawing uses.
    auto c16 = [](int32_t v) { return std::clamp<int32_t>(v, -32768, 32767); };
    xp_rect clip{std::min(c16(cl), c16(cr)), std::min(c16(ct), c16(cb)), std::max(c16(cl), c16(cr)) + 1,
                 std::max(c16(ct), c16(cb)) + 1};
    image_show(x, y, clip, img.p, img.n, mode);
}

// format, image (string variable), file name
void bif_read_image() {
    vmaddr format = string_operand();
    vmaddr cell = string_operand();
    vmaddr name = string_operand();
    picture pic;
    image_read_file(cell_text(format), host_path_to_open(name_from_cell(name, file_name_max)), false,
                    false, pic);
    // In a string the first two words are 0 (no palette travels in text).
    std::fill(pic.block.begin(), pic.block.begin() + 8, 0);
    store_block(cell, pic.block);
}

// format (not used), image, file name
void bif_write_image() {
    string_operand();
    vmaddr cell = string_operand();
    vmaddr name = string_operand();
    string_hold hold(cell_block(cell));
    str_bytes img = string_bytes(hold.block);
    image_write_bmp(host_path(name_from_cell(name, file_name_max)), img.p, img.n);
}
