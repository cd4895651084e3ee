// Image format knowledge shared by the assembler, the disassembler and the
// summary: the opcode table, the stream number encodings, prologue and
// line-table decoding. Everything here works on host byte vectors, never
// on VM memory, so the tools run without a VM.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vm/line_table.h"
#include "vm/opcode_bytes.h"
#include "vm/prologue_items.h"

namespace bcode {

// Image layout constants.
constexpr uint32_t header_size = 40;
constexpr uint32_t usage_entries = 512;
constexpr uint32_t areas_start = header_size + 4 * usage_entries;  // 2088
constexpr uint32_t record_head = 18;   // length word and seven table offsets
constexpr uint32_t code_start = 14;    // first code byte, relative to the code base
constexpr uint32_t image_version = 2200;
constexpr uint8_t image_magic[4] = {0xD4, 0x42, 0x55, 0x58};

// One row of src/vm/opcodes.def.
struct op_info {
    uint8_t byte;
    const char* mnemonic;
    const char* shape;
};
const op_info* op_by_byte(uint8_t b);
const op_info* op_by_mnemonic(std::string_view m);
const std::vector<op_info>& all_ops();
// The operand an instruction writes (mov's target, add's result, an
// element instruction's slot, FOR's variable), counted in its operand
// list, or -1 when it writes none. A literal there would be written over,
// so the assembler refuses one and the disassembler writes the descriptor.
int destination_operand(uint8_t byte, size_t operand_count);

// Stream numbers (1, 2 or 3 bytes). Widths are 0 when the value does not fit.
constexpr int32_t signed_min[4] = {0, -64, -8192, -2097152};
constexpr int32_t signed_max[4] = {0, 63, 8191, 2097151};
constexpr uint32_t unsigned_max[4] = {0, 127, 0x3FFF, 0x3FFFFF};
int unsigned_width(uint32_t v);
int signed_width(int32_t v);
bool fits_unsigned(uint32_t v, int width);
bool fits_signed(int32_t v, int width);
void put_unsigned(std::vector<uint8_t>& out, uint32_t v, int width);
void put_signed(std::vector<uint8_t>& out, int32_t v, int width);
// Decoders: false when the bytes run out.
bool get_unsigned(const uint8_t* p, size_t avail, uint32_t& v, int& width);
bool get_signed(const uint8_t* p, size_t avail, int32_t& v, int& width);
inline int stream_width(uint8_t b0) { return b0 < 0x80 ? 1 : b0 < 0xC0 ? 2 : 3; }

inline uint16_t rd16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t rd32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint32_t rdbe32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
void put16(std::vector<uint8_t>& out, uint32_t v);
void put32(std::vector<uint8_t>& out, uint32_t v);
void putbe32(std::vector<uint8_t>& out, uint32_t v);
void set16(std::vector<uint8_t>& out, size_t at, uint32_t v);
void set32(std::vector<uint8_t>& out, size_t at, uint32_t v);

// Accessor kinds and their names in the text form.
const char* accessor_name(uint32_t kind);   // nullptr for kinds without a name
bool accessor_by_name(std::string_view name, uint32_t& kind);

// Prologue item codes (item_val_num, ...) and line-table entry bytes
// (ln_protect, ...): the run-time's own lists, vm/prologue_items.def and
// vm/line_table.def.

// A decoded prologue. `parts` has one entry per frame built (a shared
// frame, then the routine's own frame).
struct prologue_item {
    uint8_t code = 0;
    uint32_t pos = 0, len = 0;      // byte range in the prologue
    uint32_t value = 0;              // maxlen (2), v (28), k (30), kind (36)
    int value_width = 0;             // width of the stream number of 28 / 30
    std::vector<std::pair<int32_t, uint32_t>> dims;  // 4, 6: (lower, count)
    uint32_t dim_count = 0;          // 4, 6: d as stored
    uint32_t maxlen = 0;             // 4, 6
};
struct prologue_part {
    uint32_t c = 0, n = 0, m = 0;
    int c_width = 0, n_width = 0, m_width = 0;
    std::vector<prologue_item> items;   // up to, not including, 36 or the end item
    uint32_t cells = 0, slots = 0;      // as the run-time would lay them out
    bool meets = false;                 // the cell and slot areas meet exactly
};
struct prologue_info {
    std::vector<prologue_part> parts;
    std::vector<uint8_t> shared_kinds;  // item 36 kinds, one per part boundary
    uint8_t end_item = 0;                // 32, 34 or 38; 0 when none was found
    uint32_t length = 0;                 // bytes up to and including the end item
    std::string args;                    // caller operand tables, e.g. "NSN"
    std::string error;                   // why it is not a valid prologue ("" = valid)
};
prologue_info decode_prologue(const uint8_t* p, size_t avail);
// The caller operand table letter of an item, or 0 for items with no operand.
char item_arg(uint8_t code);

// Line table entries.
struct line_entry {
    uint32_t pos = 0, len = 0;   // byte range in the table
    uint8_t b0 = 0;
    uint32_t value = 0;          // increment or step
    std::string name;            // unit or routine name text
};
// Decodes entries up to `avail` bytes or until the end entry (included). `error`
// names the first bad byte ("" when the table decodes).
std::vector<line_entry> decode_line_table(const uint8_t* p, size_t avail, std::string& error,
                                          bool stop_at_end = true);

// Number cells.
bool cell_is_integer(uint64_t cell);       // high word all ones
uint64_t integer_cell(int32_t v);
uint64_t double_cell(double d);            // zero (either sign) becomes integer 0
std::string format_cell(uint64_t cell);    // the text-form literal that gives this cell
std::string quote_string(std::string_view s);

}  // namespace bcode
