/*
 * Encodes and decodes the pieces of the bytecode format: opcode lookup, numbers of one to three
 * bytes, prologues, line tables and 64-bit constant cells. The decoders take a pointer and the
 * bytes available, check the length before reading, and report bad input through a return value or
 * error text while keeping what was decoded so far. The signed forms are a bias on top of the
 * unsigned ones, and decode_prologue reads its frame numbers through get_unsigned. The only shared
 * state is the constant opcode list and an index of pointers into it, built on first use.
 */
#include "bcode.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bcode {

namespace {

// Each OP row of the included list becomes one entry, with the mnemonic turned into a string.
// Further macro arguments are ignored here.
const std::vector<op_info> op_rows = {
#define OP(byte, mnemonic, shape, ...) {byte, #mnemonic, shape},
#include "vm/opcodes.def"
#undef OP
};

struct op_index {
    // Bytes without an opcode stay null, which is what op_by_byte returns for them. The pointers
    // stay valid because op_rows never changes.
    const op_info* by_byte[256] = {};
    op_index() {
        for (const auto& r : op_rows) by_byte[r.byte] = &r;
    }
};
const op_index& index() {
    static const op_index i;
    return i;
}

struct accessor_row {
    uint32_t kind;
    const char* name;
};
// The kinds are multiples of 8 and fill the low half of a descriptor, below its 16-bit offset.
constexpr accessor_row accessors[] = {
    {0, "unit"},       {8, "frame"},      {16, "unitref"},   {24, "ref"},
    {32, "num1"},      {40, "strp"},      {48, "num2"},      {56, "mainframe"},
    {64, "escape"},    {72, "shared9"},   {80, "shared10"},  {88, "shared11"},
};

}  // namespace

// Gives the zero-based position of the operand that is written, or -1 if there is none. Only the
// forms with a variable operand count use n: their target is the last operand, so n = 3 gives 2
// and n = 0 gives -1.
int destination_operand(uint8_t byte, size_t n) {
    switch (byte) {
    case 0x88: return 0;                                  // for v, start, limit, step
    case 0xC0: case 0xE0: case 0xF0: return 1;            // mov, smov, subset: src, dst
    case 0xCC: case 0xCE: case 0xD0: case 0xD2: case 0xEC: return 2;  // a, b, r
    case 0xEE: return 3;                                  // substr a, from, to, r
    case 0xC2: case 0xC4: case 0xE2: case 0xE4: return n ? int(n) - 1 : -1;  // ..., slot
    default: return -1;
    }
}

const op_info* op_by_byte(uint8_t b) { return index().by_byte[b]; }

const op_info* op_by_mnemonic(std::string_view m) {
    // A linear, case-sensitive search; the first matching row wins.
    for (const auto& r : op_rows)
        if (m == r.mnemonic) return &r;
    return nullptr;
}

const std::vector<op_info>& all_ops() { return op_rows; }

// The smallest width that holds the value, or 0 if even three bytes are too few. Callers have to
// handle 0, because put_unsigned would write it as three bytes.
int unsigned_width(uint32_t v) {
    for (int w = 1; w <= 3; w++)
        if (v <= unsigned_max[w]) return w;
    return 0;
}

int signed_width(int32_t v) {
    for (int w = 1; w <= 3; w++)
        if (v >= signed_min[w] && v <= signed_max[w]) return w;
    return 0;
}

bool fits_unsigned(uint32_t v, int width) { return width >= 1 && width <= 3 && v <= unsigned_max[width]; }
bool fits_signed(int32_t v, int width) {
    return width >= 1 && width <= 3 && v >= signed_min[width] && v <= signed_max[width];
}

// The top bits of the first byte mark the width, leaving 14 value bits in two bytes and 22 in
// three, high byte first. 300 is 0x12C and becomes 0x81 0x2C. The value must fit the width, or its
// high bits run into the marker or are lost.
void put_unsigned(std::vector<uint8_t>& out, uint32_t v, int width) {
    if (width == 1) {
        out.push_back(uint8_t(v));
    } else if (width == 2) {
        out.push_back(uint8_t(0x80 | (v >> 8)));
        out.push_back(uint8_t(v));
    } else {
        out.push_back(uint8_t(0xC0 | (v >> 16)));
        out.push_back(uint8_t(v >> 8));
        out.push_back(uint8_t(v));
    }
}

void put_signed(std::vector<uint8_t>& out, int32_t v, int width) {
    // The stored field is value + bias, where the bias puts the range's
    // lowest value at field 0.
    if (width == 1) put_unsigned(out, uint32_t(v + 64), 1);
    else if (width == 2) put_unsigned(out, uint32_t(v + 8192), 2);
    else put_unsigned(out, uint32_t(v + 2097152), 3);
}

bool get_unsigned(const uint8_t* p, size_t avail, uint32_t& v, int& width) {
    // The first byte alone decides the width, so it is read before the rest is checked. On failure
    // v is left unchanged, though width may already be set.
    if (avail < 1) return false;
    width = stream_width(p[0]);
    if (avail < size_t(width)) return false;
    if (width == 1) v = p[0];
    else if (width == 2) v = ((p[0] & 0x3Fu) << 8) | p[1];
    else v = ((p[0] & 0x3Fu) << 16) | (uint32_t(p[1]) << 8) | p[2];
    return true;
}

bool get_signed(const uint8_t* p, size_t avail, int32_t& v, int& width) {
    uint32_t u;
    if (!get_unsigned(p, avail, u, width)) return false;
    // Takes off the bias that put_signed added; the two must use the same three constants.
    if (width == 1) v = int32_t(u) - 64;
    else if (width == 2) v = int32_t(u) - 8192;
    else v = int32_t(u) - 2097152;
    return true;
}

void put16(std::vector<uint8_t>& out, uint32_t v) {
    // Low byte first, unlike the variable-width numbers; bits above 16 are dropped.
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; i++) out.push_back(uint8_t(v >> (8 * i)));
}
void putbe32(std::vector<uint8_t>& out, uint32_t v) {
    // High byte first, the order in which decode_prologue reads array bounds and lengths.
    for (int i = 3; i >= 0; i--) out.push_back(uint8_t(v >> (8 * i)));
}
void set16(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    // Overwrites bytes already in the buffer, for values known only after later output. The vector
    // is not extended, so at + 1 must be a valid index.
    out[at] = uint8_t(v);
    out[at + 1] = uint8_t(v >> 8);
}
void set32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) out[at + i] = uint8_t(v >> (8 * i));
}

const char* accessor_name(uint32_t kind) {
    for (const auto& a : accessors)
        if (a.kind == kind) return a.name;
    return nullptr;
}

// On an unknown name kind keeps its old value, so the result has to be checked, all the more as 0
// is a valid kind.
bool accessor_by_name(std::string_view name, uint32_t& kind) {
    for (const auto& a : accessors)
        if (name == a.name) {
            kind = a.kind;
            return true;
        }
    return false;
}

char item_arg(uint8_t code) { return item_operand(code); }

prologue_info decode_prologue(const uint8_t* p, size_t avail) {
    prologue_info info;
    size_t at = 0;
    // Reads a number at the cursor and moves on only if it succeeds. The cursor never passes
    // avail, so avail - at cannot wrap around.
    auto number = [&](uint32_t& v, int& w) {
        if (!get_unsigned(p + at, avail - at, v, w)) return false;
        at += size_t(w);
        return true;
    };
    for (;;) {
        // A prologue is a chain of parts, each with its own c, n and m followed by items. A shared
        // item closes a part and starts the next one; an end item closes the whole prologue.
        prologue_part part;
        if (!number(part.c, part.c_width) || !number(part.n, part.n_width) ||
            !number(part.m, part.m_width)) {
            info.error = "prologue runs past the code";
            info.parts.push_back(part);
            return info;
        }
        // The counts start from n and m, and the items add to them. The totals are compared with c
        // when the part closes.
        part.cells = part.n;
        part.slots = part.m;
        for (;;) {
            if (at >= avail) {
                info.error = "prologue runs past the code";
                info.parts.push_back(part);
                return info;
            }
            prologue_item it;
            it.pos = uint32_t(at);
            it.code = p[at++];
            bool ok = true;
            switch (it.code) {
            case item_none: break;
            case item_str_len:
                if (avail - at < 3) { ok = false; break; }
                it.value = (uint32_t(p[at]) << 16) | (uint32_t(p[at + 1]) << 8) | p[at + 2];
                at += 3;
                part.slots++;
                break;
            case item_num_array: case item_str_array: {
                if (avail - at < 1) { ok = false; break; }
                // After the count come 8 bytes per dimension and a 4-byte length: two dimensions
                // need 20 more bytes. Checking the total once covers all reads in the loop below.
                it.dim_count = p[at++];
                // A count above 30 is an error at run time (5001); the bytes
                // still decode so the disassembler can print them.
                if (avail - at < size_t(it.dim_count) * 8 + 4) { ok = false; break; }
                for (uint32_t d = 0; d < it.dim_count; d++) {
                    it.dims.push_back({int32_t(rdbe32(p + at)), rdbe32(p + at + 4)});
                    at += 8;
                }
                it.maxlen = rdbe32(p + at);
                at += 4;
                part.slots++;
                break;
            }
            case item_val_num: case item_channel:
                if (it.code == item_channel) {
                    if (!number(it.value, it.value_width)) { ok = false; break; }
                }
                part.cells++;
                break;
            case item_val_str: case item_val_num_array: case item_val_str_array:
            case item_ref_num: case item_ref_str: case item_ref_num_array: case item_ref_str_array:
            case item_result_num: case item_result_str:
                part.slots++;
                break;
            case item_reserve:
                if (!number(it.value, it.value_width)) { ok = false; break; }
                // One item can reserve several slots at once; the others add at most one cell or
                // one slot.
                part.slots += it.value;
                break;
            case item_shared:
                if (avail - at < 1) { ok = false; break; }
                it.value = p[at++];
                break;
            case item_end_unit: case item_end: case item_end_none:
                break;
            default:
                // The size of an unknown item cannot be known, so decoding has to stop here. The
                // item is kept with its code so that it can be shown.
                info.error = "unknown prologue item " + std::to_string(it.code);
                it.len = uint32_t(at - it.pos);
                part.items.push_back(it);
                info.parts.push_back(part);
                return info;
            }
            if (!ok) {
                info.error = "prologue runs past the code";
                info.parts.push_back(part);
                return info;
            }
            it.len = uint32_t(at - it.pos);
            // Collects the operand letters in item order across all parts; items without a letter
            // add nothing.
            if (char a = item_arg(it.code)) info.args += a;
            if (it.code == item_shared) {
                // c counts units of two bytes: a fixed 36 bytes plus 8 for each cell and slot.
                // With 3 cells and 1 slot that is 68 bytes, so c must be 34. The 64-bit arithmetic
                // keeps large counts from wrapping.
                part.meets = uint64_t(part.c) * 2 == 36 + 8ull * (part.cells + part.slots);
                info.parts.push_back(part);
                // The shared item goes here and not into the part's items, just as the end item is
                // kept in end_item.
                info.shared_kinds.push_back(uint8_t(it.value));
                break;  // the next part starts again with c, n, m
            }
            if (it.code == item_end_unit || it.code == item_end || it.code == item_end_none) {
                part.meets = uint64_t(part.c) * 2 == 36 + 8ull * (part.cells + part.slots);
                info.parts.push_back(part);
                info.end_item = it.code;
                info.length = uint32_t(at);
                // Any part with a wrong size sets the error, unless the prologue closes with
                // item_end_none. The length is set either way, so a caller can still step past the
                // prologue.
                for (const auto& pp : info.parts)
                    if (!pp.meets && info.end_item != item_end_none) info.error = "frame size does not match its items";
                return info;
            }
            part.items.push_back(it);
        }
    }
}

std::vector<line_entry> decode_line_table(const uint8_t* p, size_t avail, std::string& error,
                                          bool stop_at_end) {
    std::vector<line_entry> out;
    size_t at = 0;
    // Cleared first, so an empty text afterwards means success. On failure the entries before the
    // bad one are still returned.
    error.clear();
    while (at < avail) {
        line_entry e;
        e.pos = uint32_t(at);
        e.b0 = p[at];
        uint8_t b = e.b0;
        // The tests go by ranges of the first byte and depend on their order: the three-byte steps
        // must be taken out before the general test for ln_step, which would match them too.
        if (b <= ln_increment_last) {
            e.value = b;
            at += 1;
        } else if (b <= ln_long_increment_last || b >= ln_long_step) {
            if (avail - at < 3) {
                error = "line table entry runs past the table";
                return out;
            }
            // Five bits from the first byte and sixteen from the next two, high byte first: low
            // bits 1 followed by 0x02 0x03 give 0x010203 = 66051.
            e.value = ((b & 0x1Fu) << 16) | (uint32_t(p[at + 1]) << 8) | p[at + 2];
            at += 3;
        } else if (b >= ln_step) {
            e.value = b & 0x1Fu;
            at += 1;
        } else if (b == ln_unitname || b == ln_routinename) {
            size_t q = at + 1;
            while (q < avail && p[q] != 0) q++;
            if (q >= avail) {
                error = "name in the line table has no terminating NUL";
                return out;
            }
            // The name excludes its NUL, but the cursor moves past it, so len covers the marker
            // byte, the name and the NUL.
            e.name.assign(reinterpret_cast<const char*>(p + at + 1), q - at - 1);
            at = q + 1;
        } else if (b <= ln_handler2) {
            at += 1;
        } else {
            error = "invalid line table byte " + std::to_string(b);
            return out;
        }
        e.len = uint32_t(at - e.pos);
        out.push_back(e);
        // The end entry itself is in the result. Without stop_at_end, decoding goes on behind it
        // until the bytes run out.
        if (b == ln_end && stop_at_end) break;
    }
    return out;
}

// An integer is marked by a high half of all ones, a pattern that read as a double would be a NaN.
// 5 is 0xFFFFFFFF00000005.
bool cell_is_integer(uint64_t cell) { return (cell >> 32) == 0xFFFFFFFFu; }

uint64_t integer_cell(int32_t v) { return 0xFFFFFFFF00000000ull | uint32_t(v); }

uint64_t double_cell(double d) {
    // Zero is stored as an integer, and since -0.0 compares equal to 0 it loses its sign here.
    // Other whole values such as 1.0 stay doubles.
    if (d == 0) return integer_cell(0);
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    return bits;
}

std::string format_cell(uint64_t cell) {
    char buf[64];
    if (cell_is_integer(cell)) {
        std::snprintf(buf, sizeof buf, "%d", int32_t(uint32_t(cell)));
        return buf;
    }
    double d;
    std::memcpy(&d, &cell, 8);
    if (std::isfinite(d) && d != 0) {
        // Finds the shortest text that reads back as the same double; 17 digits are always enough.
        // 0.1 needs only one digit.
        for (int prec = 1; prec <= 17; prec++) {
            std::snprintf(buf, sizeof buf, "%.*g", prec, d);
            if (std::strtod(buf, nullptr) == d) break;
        }
        std::string s = buf;
        // Keeps a double from being read back as an integer: 5.0 prints as "5" and gets ".0",
        // while 100.0 prints as "1e+02" and is already distinct.
        if (s.find_first_of(".e") == std::string::npos) s += ".0";
        return s;
    }
    // Infinities, NaNs and a double zero have no number form that keeps their bits, so the raw
    // cell is printed.
    std::snprintf(buf, sizeof buf, "cell(0x%016llX)", static_cast<unsigned long long>(cell));
    return buf;
}

std::string quote_string(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default:
            // Control and non-ASCII bytes become exactly two hexadecimal digits, the form tokenize
            // reads back, so a digit that follows in the text is not taken into the escape.
            if (c < 0x20 || c >= 0x7F) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\x%02X", c);
                out += buf;
            } else {
                out += char(c);
            }
        }
    }
    out += '"';
    return out;
}

}  // namespace bcode
