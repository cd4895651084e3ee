// The image block, BOX KEEP and BOX SHOW, BMP and JPEG reading, BMP
// writing, and the picture services of the object code.
#include "window/image.h"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

#include <jpeglib.h>
#include <jerror.h>

#include "base/process.h"
#include "vm/errors.h"
#include "vm/interp.h"
#include "vm/memory.h"
#include "window/msgbox.h"
#include "window/drawables.h"
#include "window/window.h"

namespace {

// Converts pictures between BMP or JPEG files, an in-memory block and the pixels of a window. A
// block is a short head with size fields, a 40-byte bitmap header at offset 24, a colour table at
// image_head and then the rows; new_block builds this shape and image_check must accept it before
// its sizes are relied on. Reading goes from read_whole through bmp_block or jpeg_block into a
// picture. Drawing goes through any_bits or bits_of, which present 1, 4, 8 and 24-bit blocks alike
// as 24-bit rows, and then to each drawable of the window. A picture owns its palette handle,
// which image_release destroys.
constexpr int32_t err_wrong_type = 7104;
constexpr int32_t err_no_file = 9003;
constexpr int32_t err_disk = 9002;
// A block must fit in a string.
constexpr uint64_t block_max = 0x7FFFFFF0u;

// Built byte by byte, so the fields may lie at any alignment and the result doesn't depend on the
// machine's byte order. Each byte is widened first, since shifting a promoted int by 24 could
// reach its sign bit.
inline uint32_t rd32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
inline uint16_t rd16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline void wr32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
inline void wr16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// Rounds a row up to whole 32-bit units: 5 pixels of 24 bits are 120 bits, which take 4 units or
// 16 bytes. The 64-bit sum keeps large widths from wrapping.
inline uint64_t row_bytes(uint64_t width, int bits) { return (width * uint64_t(bits) + 31) / 32 * 4; }

// A new block of the given shape, table and pixels zero.
std::vector<uint8_t> new_block(int32_t width, int32_t height, bool top_down, int bits,
                               uint32_t table_bytes, uint32_t pixel_bytes, uint32_t trailer,
                               bool room_for_pixels = true) {
    // With room_for_pixels false the block ends after the table though its fields already state
    // the full pixel size, so the caller must append the rows and the trailer. The trailer is not
    // counted in pixel_bytes.
    std::vector<uint8_t> b(size_t(image_head) + table_bytes + (room_for_pixels ? pixel_bytes + trailer : 0), 0);
    wr32(&b[8], uint32_t(width));
    wr32(&b[12], uint32_t(height));
    wr32(&b[16], table_bytes);
    wr32(&b[20], pixel_bytes);
    uint8_t* h = &b[24];
    wr32(h, 40);
    wr32(h + 4, uint32_t(width));
    // Only the bitmap header carries the row order, as a negative height for top-down rows. The
    // head's own height stays positive, and image_check relies on that.
    wr32(h + 8, uint32_t(top_down ? -height : height));
    wr16(h + 12, 1);
    wr16(h + 14, uint16_t(bits));
    wr32(h + 20, pixel_bytes);
    wr32(h + 32, table_bytes / 4);
    return b;
}


// --- blocks as 24-bit bitmaps ---------------------------------------------------

// The picture of a checked block as 24-bit rows; `tmp` holds them when the
// block's own rows are not 24-bit.
xp_bits bits_of(const uint8_t* p, const image_info& in, std::vector<uint8_t>& tmp) {
    // Needs an image_info that image_check filled in. The result points into p or tmp, so both
    // must outlive it.
    xp_bits b;
    b.width = in.width;
    b.height = in.height;
    b.top_down = in.top_down;
    const uint8_t* px = p + image_head + in.table_bytes;
    if (in.bits == 24) {
        b.data = px;
        b.size = size_t(in.stride) * size_t(in.height);
        return b;
    }
    const uint8_t* table = p + image_head;
    const uint32_t entries = in.table_bytes / 4;
    const size_t stride = xp_bits_stride(in.width);
    // Starts from zeros, which is what leaves out-of-table pixels black.
    tmp.assign(stride * size_t(in.height), 0);
    const int per = 8 / in.bits, mask = (1 << in.bits) - 1;
    for (int32_t y = 0; y < in.height; y++) {
        const uint8_t* s = px + size_t(y) * in.stride;
        uint8_t* o = tmp.data() + size_t(y) * stride;
        for (int32_t x = 0; x < in.width; x++) {
            // The leftmost pixel sits in the highest bits of its byte. At 4 bits, x = 3 is in byte
            // 1 and x % per is 1, so the shift is 8 - 4 * 2 = 0 and the low half is taken.
            const int shift = 8 - in.bits * (x % per + 1);
            const uint32_t k = uint32_t(s[x / per] >> shift & mask);
            // Indices beyond the table are black.
            if (k < entries) std::memcpy(o + size_t(x) * 3, table + 4 * k, 3);
        }
    }
    b.data = tmp.data();
    b.size = tmp.size();
    return b;
}

// Either form as a 24-bit bitmap; false when the bytes are not a whole
// picture.
bool any_bits(const uint8_t* p, size_t n, std::vector<uint8_t>& tmp, xp_bits& out) {
    if (image_is_old_form(p, n)) {
        // The old form is width, height and byte count in 12 bytes, then 24-bit rows. This length
        // test also protects the n - 12 below from wrapping, as image_is_old_form can accept
        // shorter input.
        if (n < 12) return false;
        const int32_t w = int32_t(rd32(p)), h = int32_t(rd32(p + 4));
        const uint32_t count = rd32(p + 8);
        if (w <= 0 || h <= 0 || w > 65536 || h > 65536 || count > n - 12) return false;
        // The size limits above keep this product small, and the count must cover all the rows.
        if (uint64_t(xp_bits_stride(w)) * uint64_t(h) > count) return false;
        out = xp_bits{w, h, false, p + 12, count};
        return true;
    }
    image_info in;
    if (!image_check(p, n, in)) return false;
    out = bits_of(p, in, tmp);
    return true;
}

// A quarter of the int range leaves room to add a picture's size to a coordinate without overflow.
inline bool far_off(int64_t v) { return v < INT_MIN / 4 || v > INT_MAX / 4; }

// An unknown mode falls back to 3, the mode image_draw_stretched uses.
int rop_of(int32_t mode) { return mode >= 0 && mode <= 15 ? mode : 3; }

void draw_bits_at(const drawables& ds, int32_t x, int32_t y, const xp_bits& b, int32_t mode) {
    // y names the bottom row: y = 99 with a height of 50 puts the top at 50. Worked out in 64 bits
    // so that far_off sees the true value.
    const int64_t top = int64_t(y) - b.height + 1;
    if (far_off(x) || far_off(top)) return;  // nothing of it can be visible
    for (int i = 0; i < ds.n; i++) xp_dwin_write_bits(ds.d[i], x, int(top), b, rop_of(mode));
}

// --- BMP ------------------------------------------------------------------------

// A BMP file's content as a block (the trailer: 4 zero bytes, as the body
// of a plain file plus 28 gives). The header is read by its own size
// (OS/2 12 bytes, Windows 40 to 124), the table from behind it and the
// rows from the pixel offset; every size is checked against the length.
std::vector<uint8_t> bmp_block(const uint8_t* f, size_t n) {
    // 26 bytes are the file header and the smaller of the two info headers, enough for every field
    // read before the size test on hs.
    if (n < 26 || f[0] != 'B' || f[1] != 'M') raise_error(err_wrong_type);
    const uint32_t hs = rd32(f + 14);
    const bool os2 = hs == 12;
    if (!os2 && hs != 40 && hs != 52 && hs != 56 && hs != 108 && hs != 124) raise_error(err_wrong_type);
    if (14 + uint64_t(hs) > n) raise_error(err_wrong_type);
    int64_t width, height;
    unsigned planes, bits;
    uint32_t compression = 0, size_image = 0, xres = 0, yres = 0, used = 0, important = 0;
    if (os2) {
        width = rd16(f + 18);
        height = rd16(f + 20);
        planes = rd16(f + 22);
        bits = rd16(f + 24);
    } else {
        // Read as signed, because a negative height means top-down rows.
        width = int32_t(rd32(f + 18));
        height = int32_t(rd32(f + 22));
        planes = rd16(f + 26);
        bits = rd16(f + 28);
        compression = rd32(f + 30);
        size_image = rd32(f + 34);
        xres = rd32(f + 38);
        yres = rd32(f + 42);
        used = rd32(f + 46);
        important = rd32(f + 50);
    }
    if (planes != 1 || (bits != 1 && bits != 4 && bits != 8 && bits != 24) || compression != 0)
        raise_error(err_wrong_type);
    const bool top_down = height < 0;
    // Held in 64 bits, since a height of -2147483648 has no positive int32_t. It becomes
    // 2147483648 here and the next test rejects it.
    const int64_t h = top_down ? -height : height;
    if (width <= 0 || h <= 0 || width > 0x7FFFFFFF || h > 0x7FFFFFFF) raise_error(err_wrong_type);
    // A header that claims more than the file holds is a damaged one.
    const uint32_t file_size = rd32(f + 2);
    // A stated size below the real length is accepted, so extra bytes at the end do no harm.
    if (file_size > n) raise_error(err_wrong_type);
    // Table: colours used, else all the depth can index; more than that
    // is no table of this depth.
    uint32_t entries = 0;
    if (bits <= 8) {
        const uint32_t all = 1u << bits;
        if (used > all) raise_error(err_wrong_type);
        // A 4-bit picture that states 0 colours used gets all 16 entries; one that states 10 gets
        // 10. A 24-bit picture keeps 0 entries.
        entries = used != 0 ? used : all;
    }
    const uint32_t esize = os2 ? 3 : 4;
    const uint64_t table_at = 14 + uint64_t(hs);
    if (table_at + uint64_t(entries) * esize > n) raise_error(err_wrong_type);
    // With width and height below 2^31 and at most 24 bits, both products fit in 64 bits, so the
    // length tests compare true sizes.
    const uint64_t stride = row_bytes(uint64_t(width), int(bits));
    const uint64_t pixels = stride * uint64_t(h);
    // Rows at the pixel offset when it is sensible, else behind the table.
    uint64_t at = rd32(f + 10);
    if (at < table_at + uint64_t(entries) * esize) at = table_at + uint64_t(entries) * esize;
    // The order matters: pixels is compared with n first so that n - pixels can't wrap, and the
    // second test makes sure n - at can't either.
    if (pixels > n || at > n - pixels || size_image > n - at) raise_error(err_wrong_type);
    // Every index must name an entry of the table.
    if (bits <= 8 && entries < (1u << bits)) {
        // Runs only for a short table, since a full one has an entry for any index. With 10
        // entries at 4 bits, an index of 12 rejects the file.
        const unsigned per = 8 / bits, mask = (1u << bits) - 1;
        for (uint64_t y = 0; y < uint64_t(h); y++) {
            const uint8_t* r = f + at + y * stride;
            for (uint64_t x = 0; x < uint64_t(width); x++)
                if ((r[x / per] >> (8 - bits * (x % per + 1)) & mask) >= entries) raise_error(err_wrong_type);
        }
    }
    const uint32_t table_bytes = entries * 4;
    if (image_head + table_bytes + pixels + 4 > block_max) raise_error(err_out_of_memory);
    std::vector<uint8_t> b = new_block(int32_t(width), int32_t(h), top_down, int(bits), table_bytes,
                                       uint32_t(pixels), 4);
    uint8_t* hd = &b[24];
    // The header keeps a stated image size of 0 or the exact one, and any other value is replaced.
    // The head's own pixel size is the real one in each case.
    wr32(hd + 20, size_image == 0 || size_image == pixels ? size_image : uint32_t(pixels));
    wr32(hd + 24, xres);
    wr32(hd + 28, yres);
    wr32(hd + 32, bits <= 8 && used != 0 ? entries : 0);
    wr32(hd + 36, std::min(important, entries));
    // Copies three colour bytes per entry and leaves the fourth zero, which also widens the 3-byte
    // OS/2 entries to 4.
    for (uint32_t i = 0; i < entries; i++)
        std::memcpy(&b[image_head + 4 * i], f + table_at + uint64_t(i) * esize, 3);
    std::memcpy(&b[image_head + table_bytes], f + at, size_t(pixels));
    return b;
}

// --- JPEG -----------------------------------------------------------------------

struct jpeg_fail {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool no_room = false;
};

void jpeg_fatal(j_common_ptr c) {
    jpeg_fail* f = reinterpret_cast<jpeg_fail*>(c->err);
    (*c->err->format_message)(c, f->message);
    // Whole-image buffers beyond the memory limit set below (the library
    // has no backing store) or a failed allocation: out of memory, which
    // a program can catch, not the end of the run.
    f->no_room = c->err->msg_code == JERR_NO_BACKING_STORE || c->err->msg_code == JERR_OUT_OF_MEMORY;
    std::longjmp(f->jump, 1);
}

// Warnings (damaged or cut-off data the library pads) are counted.
void jpeg_note(j_common_ptr c, int level) {
    // Negative levels are warnings. Trace messages are dropped, so nothing is printed.
    if (level < 0) c->err->num_warnings++;
}

// Frees the decoder on every way out of jpeg_decode, the return after a jump included.
struct jpeg_guard {
    jpeg_decompress_struct* d;
    ~jpeg_guard() { jpeg_destroy_decompress(d); }
};

enum class jpeg_outcome { ok, wrong, fatal, no_room };

// Decodes into `out`; the library's fatal message goes to `message`. No
// C++ object is made or unwound between the library's calls and the jump.
jpeg_outcome jpeg_decode(const uint8_t* p, size_t n, std::vector<uint8_t>& out, char* message) {
    jpeg_decompress_struct d;
    jpeg_fail fail;
    d.err = jpeg_std_error(&fail.mgr);
    fail.mgr.error_exit = jpeg_fatal;
    fail.mgr.emit_message = jpeg_note;
    fail.message[0] = 0;
    jpeg_create_decompress(&d);
    jpeg_guard guard{&d};
    std::vector<uint8_t> row;
    if (setjmp(fail.jump)) {
        std::strncpy(message, fail.message, JMSG_LENGTH_MAX);
        return fail.no_room ? jpeg_outcome::no_room : jpeg_outcome::fatal;
    }
    jpeg_mem_src(&d, p, static_cast<unsigned long>(n));
    jpeg_read_header(&d, TRUE);
    const bool grey = d.jpeg_color_space == JCS_GRAYSCALE;
    if (!grey && d.jpeg_color_space != JCS_YCbCr && d.jpeg_color_space != JCS_RGB)
        return jpeg_outcome::wrong;  // CMYK and the like: no colours we could show
    if (d.image_width == 0 || d.image_height == 0 || d.image_width > 65500 || d.image_height > 65500)
        return jpeg_outcome::wrong;
    if (grey) {
        // Grey pictures are quantised as for an 8-bit display.
        d.out_color_space = JCS_GRAYSCALE;
        d.quantize_colors = TRUE;
        d.desired_number_of_colors = 256;
        d.two_pass_quantize = TRUE;
        d.dither_mode = JDITHER_FS;
    } else {
        d.out_color_space = JCS_RGB;
    }
    const uint64_t w = d.image_width, h = d.image_height;
    const int bits = grey ? 8 : 24;
    const uint64_t stride = row_bytes(w, bits);
    // Nothing is allocated before the compressed data is seen to start.
    if (image_head + 1024 + stride * h + 8 > block_max) return jpeg_outcome::wrong;
    // The picture becomes a block: one the VM has no room for is out of
    // memory before anything is decoded. A file of several scans (a
    // progressive one) needs the coefficients of the whole picture before
    // it has read a single scan, whatever data follows; the picture and
    // they together must fit that room, so a small file claiming a huge
    // picture costs no huge allocation. The library's own whole-image
    // buffers get no more than the room either.
    const uint64_t room = block_room();
    uint64_t whole = 0;  // the coefficients of every block, kept across the scans
    if (jpeg_has_multiple_scans(&d)) {
        int hmax = 1, vmax = 1;
        for (int c = 0; c < d.num_components; c++) {
            hmax = std::max(hmax, d.comp_info[c].h_samp_factor);
            vmax = std::max(vmax, d.comp_info[c].v_samp_factor);
        }
        for (int c = 0; c < d.num_components; c++) {
            const uint64_t hs = uint64_t(std::max(1, d.comp_info[c].h_samp_factor));
            const uint64_t vs = uint64_t(std::max(1, d.comp_info[c].v_samp_factor));
            const uint64_t wb = (w * hs + 8 * hmax - 1) / (8 * uint64_t(hmax));
            const uint64_t hb = (h * vs + 8 * vmax - 1) / (8 * uint64_t(vmax));
            whole += ((wb + hs - 1) / hs * hs) * ((hb + vs - 1) / vs * vs) * DCTSIZE2 * sizeof(JCOEF);
        }
    }
    if (image_head + 1024 + stride * h + 8 + whole > room) return jpeg_outcome::no_room;
    d.mem->max_memory_to_use = long(std::min<uint64_t>(room, uint64_t(LONG_MAX)));
    jpeg_start_decompress(&d);
    uint32_t table_bytes = 0;
    if (grey) {
        int count = d.actual_number_of_colors > 0 ? d.actual_number_of_colors : 256;
        count = std::min(count, 256);
        table_bytes = uint32_t(count) * 4;
    }
    // The rows are added as they decode: a header that claims a large
    // picture costs memory only as far as real data follows it.
    out = new_block(int32_t(w), int32_t(h), true, bits, table_bytes, uint32_t(stride * h), 8, false);
    if (grey) {
        for (uint32_t i = 0; i < table_bytes / 4; i++) {
            uint8_t v = d.colormap && int(i) < d.actual_number_of_colors ? d.colormap[0][i] : 0;
            out[image_head + 4 * i] = out[image_head + 4 * i + 1] = out[image_head + 4 * i + 2] = v;
        }
    }
    row.assign(size_t(w) * 3, 0);
    const size_t px = image_head + table_bytes;
    while (d.output_scanline < d.output_height) {
        out.resize(px + size_t(d.output_scanline + 1) * stride, 0);
        uint8_t* line = out.data() + px + size_t(d.output_scanline) * stride;
        JSAMPROW r = grey ? line : row.data();
        if (jpeg_read_scanlines(&d, &r, 1) != 1) break;
        if (!grey)
            for (uint64_t x = 0; x < w; x++) {
                line[3 * x] = row[3 * x + 2];
                line[3 * x + 1] = row[3 * x + 1];
                line[3 * x + 2] = row[3 * x];
            }
        // Damaged or missing data (the library pads it) ends the picture.
        if (fail.mgr.num_warnings > 0) return jpeg_outcome::wrong;
        // The window stays responsive while a large picture decodes.
        pump_messages();
    }
    if (d.output_scanline < d.output_height) return jpeg_outcome::wrong;
    out.resize(px + size_t(stride * h) + 8, 0);
    jpeg_finish_decompress(&d);
    // A cut-off or damaged file the library padded is no true picture.
    if (fail.mgr.num_warnings > 0) return jpeg_outcome::wrong;
    return jpeg_outcome::ok;
}

std::vector<uint8_t> jpeg_block(const uint8_t* p, size_t n) {
    std::vector<uint8_t> out;
    char message[JMSG_LENGTH_MAX] = {};
    switch (jpeg_decode(p, n, out, message)) {
    case jpeg_outcome::ok: return out;
    case jpeg_outcome::wrong: raise_error(err_wrong_type);
    case jpeg_outcome::no_room: raise_error(err_out_of_memory);
    case jpeg_outcome::fatal: break;
    }
    // The library cannot go on with this file: its message, then the run
    // ends (a failure, exit code 1).
    msgbox_info("%s", message);
    exit_code_1();
}

// Ignores case but not length or spaces. The casts are needed because tolower is undefined for
// negative char values.
bool same_text(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool read_whole(const std::string& path, std::vector<uint8_t>& out) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    // A picture is a regular file no larger than a string can hold; a
    // device or a pipe could feed the reader without end.
    struct stat st{};
    // Asks about the open file and not the path, so the answer holds for the file that is then
    // read. The file is closed before raising, as raise_error doesn't come back.
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) > block_max) {
        std::fclose(f);
        raise_error(err_wrong_type);
    }
    out.reserve(size_t(st.st_size));
    uint8_t buf[65536];
    size_t k;
    while ((k = std::fread(buf, 1, sizeof buf, f)) > 0) {
        // Checked again while reading, since the file may grow after its size was taken.
        if (out.size() + k > block_max) {
            std::fclose(f);
            raise_error(err_wrong_type);  // larger than any picture a string holds
        }
        out.insert(out.end(), buf, buf + k);
    }
    std::fclose(f);
    return true;
}

}  // namespace

// --- checks ---------------------------------------------------------------------

bool image_is_old_form(const uint8_t* p, size_t n) {
    // A new block starts with 8 zero bytes, so a nonzero width or height there marks the old form.
    // Fewer than 8 bytes with one nonzero also count as old, and any_bits then refuses them for
    // their length.
    if (n < 8) return n > 0 && std::any_of(p, p + n, [](uint8_t b) { return b != 0; });
    return rd32(p) != 0 || rd32(p + 4) != 0;
}

bool image_check(const uint8_t* p, size_t n, image_info& in) {
    // Fills in only on success. The head and the bitmap header must agree on the size, apart from
    // the sign of the height.
    if (!p || n < image_head) return false;
    const int32_t w = int32_t(rd32(p + 8)), h = int32_t(rd32(p + 12));
    const uint32_t table = rd32(p + 16), pixels = rd32(p + 20);
    const uint8_t* hd = p + 24;
    const int32_t hw = int32_t(rd32(hd + 4)), hh = int32_t(rd32(hd + 8));
    const unsigned bits = rd16(hd + 14);
    if (rd32(hd) != 40 || w <= 0 || h <= 0 || hw != w || (hh != h && hh != -h)) return false;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return false;
    // The table may be shorter than the depth allows but not longer: at most 1024 bytes at 8 bits,
    // and none at 24.
    if (rd32(hd + 16) != 0 || table % 4 != 0 || table > (bits == 24 ? 0u : 4u << bits)) return false;
    const uint64_t stride = row_bytes(uint64_t(w), int(bits));
    // Done in 64 bits so that a huge size can't wrap and pass. The pixel area may be larger than
    // the rows need, and bytes after it, such as a trailer, are allowed.
    if (stride * uint64_t(h) > pixels) return false;
    if (uint64_t(image_head) + table + pixels > n) return false;
    in = image_info{w, h, hh < 0, int(bits), table, pixels, uint32_t(stride)};
    return true;
}

void image_release(picture& pic) {
    if (pic.palette != xp_no_id) xp_palet_destroy(pic.palette);
    // Resets the handle too, so releasing twice destroys the palette once.
    pic = picture{};
}

xp_id image_make_palette(const uint8_t* p, size_t n) {
    image_info in;
    if (!image_check(p, n, in)) return xp_no_id;
    xp_id pal = xp_palet_create(xp_pal_empty);
    if (pal == xp_no_id) return pal;
    std::vector<xp_color> batch;
    batch.reserve(1024);
    auto flush = [&] {
        // Colours go over in batches of up to 1024, and the returned count tells whether scanning
        // more pixels is worthwhile.
        int held = xp_palet_set_colors(pal, batch.data(), int(batch.size()));
        batch.clear();
        return held >= 256;  // full: later colours cannot join
    };
    if (in.bits == 24) {
        // No table to skip here, as image_check allows none at 24 bits.
        const uint8_t* px = p + image_head;
        for (int32_t y = 0; y < in.height; y++)
            for (int32_t x = 0; x < in.width; x++) {
                const uint8_t* q = px + size_t(y) * in.stride + size_t(x) * 3;
                // Blue is stored first: the bytes 10, 20, 30 hex become 0x302010.
                batch.push_back(uint32_t(q[2]) << 16 | uint32_t(q[1]) << 8 | q[0]);
                if (batch.size() == 1024 && flush()) return pal;
            }
    } else {
        uint32_t used = rd32(p + 24 + 32);
        uint32_t count = used != 0 ? used : 1u << in.bits;
        // The header's colour count isn't checked by image_check, so it is limited to the entries
        // the table holds.
        count = std::min(count, in.table_bytes / 4);
        for (uint32_t i = 0; i < count; i++) {
            const uint8_t* q = p + image_head + 4 * i;
            batch.push_back(uint32_t(q[2]) << 16 | uint32_t(q[1]) << 8 | q[0]);
            if (batch.size() == 1024 && flush()) return pal;
        }
    }
    if (!batch.empty()) flush();
    return pal;
}

// --- reading and writing files ----------------------------------------------------

void image_read_bytes(const std::string& format, const uint8_t* p, size_t n, picture& out) {
    bool bmp;
    // Without a format name the first bytes decide: BM for a bitmap, or JFIF at offset 6 for a
    // JPEG.
    if (format.empty()) {
        if (n >= 2 && p[0] == 'B' && p[1] == 'M') bmp = true;
        else if (n >= 10 && std::memcmp(p + 6, "JFIF", 4) == 0) bmp = false;
        else raise_error(err_wrong_type);
    } else if (same_text(format, "MS BMP")) {
        bmp = true;
    } else if (same_text(format, "JPEG")) {
        bmp = false;
    } else {
        raise_error(err_wrong_type);
    }
    // Decoding comes before the release, so a file that raises an error leaves the caller's old
    // picture as it was.
    std::vector<uint8_t> b = bmp ? bmp_block(p, n) : jpeg_block(p, n);
    image_release(out);
    out.block = std::move(b);
}

bool image_read_file(const std::string& format, const std::string& path, bool quiet,
                     bool make_palette, picture& out) {
    std::vector<uint8_t> bytes;
    if (!read_whole(path, bytes)) {
        // quiet covers only a file that can't be opened. Bad content still raises.
        if (quiet) return false;
        raise_error(err_no_file);
    }
    image_read_bytes(format, bytes.data(), bytes.size(), out);
    if (make_palette) out.palette = image_make_palette(out.block.data(), out.block.size());
    return true;
}

void image_write_bmp(const std::string& path, const uint8_t* p, size_t n) {
    image_info in;
    if (!image_check(p, n, in)) raise_error(err_wrong_type);
    uint8_t head[14] = {'B', 'M'};
    // 54 is the 14-byte file header plus the 40-byte bitmap header. A 24-bit picture of 10 by 10
    // has rows of 32 bytes, so its 320 pixel bytes make a file of 374.
    wr32(head + 2, 54 + in.table_bytes + in.pixel_bytes);
    wr32(head + 10, 54 + in.table_bytes);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) raise_error(err_disk);
    // Header, table and pixels lie together in the block from offset 24, so one write covers them.
    // The trailer is left out.
    const size_t body = 40 + size_t(in.table_bytes) + in.pixel_bytes;
    bool ok = std::fwrite(head, 1, 14, f) == 14 && std::fwrite(p + 24, 1, body, f) == body;
    // Buffered data may reach the disk only at the close, so a failure there counts as a failed
    // write.
    if (std::fclose(f) != 0) ok = false;
    if (!ok) raise_error(err_disk);
}

// --- BOX KEEP and BOX SHOW ------------------------------------------------------------

std::vector<uint8_t> image_keep(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    window_first_use();
    const window_record& w = current_window();
    return image_keep_from(w.pixmap >= 0 && xp_pmap_valid(w.pixmap) ? w.pixmap : w.tk_window, left, top, right,
                           bottom);
}

std::vector<uint8_t> image_keep_from(xp_id src, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    const int64_t width = int64_t(right) + 1 - left, height = int64_t(bottom) + 1 - top;
    if (width <= 0 || height <= 0) return {};
    const uint64_t stride = row_bytes(uint64_t(width), 24);
    if (image_head + stride * uint64_t(height) > block_max) raise_error(err_out_of_memory);
    std::vector<uint8_t> b = new_block(int32_t(width), int32_t(height), false, 24, 0,
                                       uint32_t(stride * uint64_t(height)), 0);
    // Pixels outside the drawable read as black (the zeros already there).
    if (!far_off(left) && !far_off(top) && width <= 65536 && height <= 65536) {
        std::vector<uint8_t> rows = xp_dwin_read_bits(src, {left, top, int(left + width), int(top + height)});
        if (rows.size() == stride * uint64_t(height)) std::memcpy(&b[image_head], rows.data(), rows.size());
    }
    return b;
}

void image_show(int32_t x, int32_t y, const xp_rect& clip, const uint8_t* p, size_t n, int32_t mode) {
    if (n == 0) return;
    std::vector<uint8_t> tmp;
    xp_bits b;
    if (!any_bits(p, n, tmp, b)) raise_error(err_wrong_type);
    window_first_use();
    const window_record& w = current_window();
    {
        clip_scope clips(drawables_of(w), clip);
        // On the pixmap, once; the window takes the picture's place over.
        draw_bits_at(drawn_once(w), x, y, b, mode);
        const int64_t top = int64_t(y) - b.height + 1;
        if (!far_off(x) && !far_off(top))
            taken_over(w, {x, int(top), int(std::min<int64_t>(int64_t(x) + b.width, INT_MAX)),
                           int(std::min<int64_t>(top + b.height, INT_MAX))});
    }
    window_refresh(windows.current);
}

// --- services for the object code ----------------------------------------------------

bool image_draw_at(int32_t window, int32_t x, int32_t y, const uint8_t* p, size_t n, int32_t mode) {
    // Unlike image_show, this neither sets a clip nor refreshes, and it reports bad data by
    // returning false. It draws in the given window, not the current one.
    window_record* w = window_in_use(window);
    std::vector<uint8_t> tmp;
    xp_bits b;
    if (!w || !any_bits(p, n, tmp, b)) return false;
    draw_bits_at(drawables_of(*w), x, y, b, mode);
    return true;
}

bool image_draw_on(xp_id drawable, int32_t x, int32_t y, const uint8_t* p, size_t n, int32_t mode) {
    std::vector<uint8_t> tmp;
    xp_bits b;
    if (!any_bits(p, n, tmp, b)) return false;
    // Draws on the one handle given, so no backing pixmap is kept in step.
    drawables ds;
    ds.d[ds.n++] = drawable;
    draw_bits_at(ds, x, y, b, mode);
    return true;
}

bool image_draw_scaled(int32_t window, const xp_rect& dst, const xp_rect& src, const uint8_t* p,
                       size_t n, int32_t mode) {
    window_record* w = window_in_use(window);
    std::vector<uint8_t> tmp;
    xp_bits b;
    if (!w || !any_bits(p, n, tmp, b)) return false;
    const drawables ds = drawables_of(*w);
    for (int i = 0; i < ds.n; i++) xp_dwin_stretch_bits(ds.d[i], dst, b, src, rop_of(mode));
    return true;
}

bool image_draw_stretched(int32_t window, int32_t left, int32_t top, int32_t right, int32_t bottom,
                          const picture& pic, bool install_palette) {
    window_record* w = window_in_use(window);
    image_info in;
    if (!w || !image_check(pic.block.data(), pic.block.size(), in)) {
        debug_log("SetDIBits error: %d", 0);
        return false;
    }
    std::vector<uint8_t> tmp;
    const xp_bits b = bits_of(pic.block.data(), in, tmp);
    // Tested before the corners get their added one, so the sum can't overflow.
    if (far_off(left) || far_off(top) || far_off(right) || far_off(bottom)) return false;
    // The corners may come in either order, and both are included: 20 and 10 give the span 10 to
    // 21, 11 pixels.
    const xp_rect dst{std::min(left, right), std::min(top, bottom), std::max(left, right) + 1,
                      std::max(top, bottom) + 1};
    const drawables ds = drawables_of(*w);
    for (int i = 0; i < ds.n; i++) xp_dwin_stretch_bits(ds.d[i], dst, b, {0, 0, in.width, in.height}, 3);
    if (install_palette && pic.palette != xp_no_id && w->tk_window > 0) xp_vobj_set_palet(w->tk_window, pic.palette);
    return true;
}

bool image_stretch_on(xp_id drawable, const xp_rect& dst, const picture& pic) {
    image_info in;
    if (!image_check(pic.block.data(), pic.block.size(), in)) return false;
    if (far_off(dst.left) || far_off(dst.top) || far_off(dst.right) || far_off(dst.bottom)) return false;
    std::vector<uint8_t> tmp;
    const xp_bits b = bits_of(pic.block.data(), in, tmp);
    return xp_dwin_stretch_bits(drawable, dst, b, {0, 0, in.width, in.height}, 3);
}

picture image_copy(const picture& pic) {
    picture c;
    c.block = pic.block;
    // The copy gets a palette of its own, made from its block. Sharing the handle would let
    // image_release of one picture destroy the palette of the other.
    if (pic.palette != xp_no_id) c.palette = image_make_palette(c.block.data(), c.block.size());
    return c;
}

void image_from_string(const uint8_t* p, size_t n, picture& out) {
    image_info in;
    // Drawing accepts the old form but a picture doesn't, because the other picture services read
    // its block through image_check alone.
    if (n == 0 || image_is_old_form(p, n) || !image_check(p, n, in)) raise_error(err_wrong_type);
    // Built completely before out is released, so an error in the checks leaves out unchanged, and
    // p may even point into out's own block.
    picture fresh;
    fresh.block.assign(p, p + n);
    fresh.palette = image_make_palette(fresh.block.data(), fresh.block.size());
    image_release(out);
    out = std::move(fresh);
}
