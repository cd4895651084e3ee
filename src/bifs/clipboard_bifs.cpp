// The clipboard (bif 509, the Clipboard subroutine): text, or a picture in
// the image-block form, between a string variable and the system
// clipboard. The system side is the toolkit's (xp_clipboard.h).
//
// A picture taken from the clipboard becomes a whole image block: the 24
// header bytes, then the packed bitmap. Its words are 0, 0, width, height,
// the colour table's size (colours used x 4) and the pixel rows' size, so
// BOX SHOW draws it and the BMP writer writes it as it is.
#include <cstdlib>
#include <string>
#include <vector>

#include "base/process.h"
#include "bifs/args.h"
#include "bifs/bifs.h"
#include "vm/errors.h"
#include "window/toolkit/xp_clipboard.h"

namespace {

enum : int32_t {
    err_clip_option = -11210,   // "Invalid option for SUB Clipboard."
    err_clip_type = -11211,     // "Invalid type for SUB Clipboard."
    err_clip_read = -11212,     // "Error opening clipboard for reading."
    err_clip_put_text = -11215, // "Error putting text onto clipboard."
    err_wrong_picture = 7104,   // "Wrong type of file."
};

std::string cell_text(vmaddr cell) {
    str_bytes b = cell_bytes(cell);
    return std::string(reinterpret_cast<const char*>(b.p), b.n);
}

uint32_t rd32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void wr32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}

void get_picture(vmaddr data) {
    std::vector<uint8_t> dib;
    switch (xp_clip_get_dib(dib, size_t(maxlen_undeclared) - 24)) {
    case xp_clip_picture::none: return;  // data unchanged
    case xp_clip_picture::too_large: raise_error(err_out_of_memory);
    case xp_clip_picture::ok: break;
    }
    const uint32_t s = uint32_t(dib.size());
    const int32_t height = int32_t(rd32(&dib[8]));
    const uint32_t table = rd32(&dib[32]) * 4;
    vmaddr block = string_prepare_new(data, int32_t(24 + s));
    uint8_t* p = vm_ptr(str_text(block));
    wr32(p, 0);
    wr32(p + 4, 0);
    wr32(p + 8, rd32(&dib[4]));
    wr32(p + 12, uint32_t(std::abs(int64_t(height))));
    wr32(p + 16, table);
    wr32(p + 20, s - 40 - table);
    std::copy(dib.begin(), dib.end(), p + 24);
}

void put_picture(vmaddr data) {
    string_hold hold(cell_block(data));
    str_bytes b = string_bytes(hold.block);
    // The packed bitmap starts behind the 24 header bytes.
    if (b.n < 24 + 40 || !xp_clip_put_dib(b.p + 24, b.n - 24)) {
        xp_clip_clear();
        raise_error(err_wrong_picture);
    }
}

}  // namespace

// operation ("get", "put"), type ("", "text", "pict"), data (string variable)
void bif_clipboard() {
    vmaddr op_cell = string_operand();
    vmaddr type_cell = string_operand();
    vmaddr data = string_operand();
    const std::string op = cell_text(op_cell), type = cell_text(type_cell);
    if (op.empty()) raise_error(err_clip_option);
    const bool text = type.empty() || type == "text" || type == "TEXT";
    if (!text && type != "pict" && type != "PICT") raise_error(err_clip_type);
    if (op == "get" || op == "GET") {
        if (!text) return get_picture(data);
        std::string got;
        if (!xp_clip_get_text(got)) raise_error(err_clip_read);
        if (got.size() > size_t(maxlen_undeclared)) raise_error(err_out_of_memory);  // no string holds it
        string_set_bytes(data, got.data(), int32_t(got.size()));
    } else if (op == "put" || op == "PUT") {
        if (!text) return put_picture(data);
        const std::string bytes = cell_text(data);
        if (bytes.empty()) return;
        if (!xp_clip_put_text(bytes)) raise_error(err_clip_put_text);
    } else {
        raise_error(err_clip_option);
    }
}
