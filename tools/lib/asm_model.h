// The assembler's model, shared by its phases: tokens, the parsed program
// (routines, prologues, code items, operands) and the assembler that
// carries it from text to image. One file per phase:
//
//   asm_tokens.cpp   a line of text to tokens
//   asm_parse.cpp    tokens to routines, prologues and code items
//   asm_resolve.cpp  literals collected and placed (choosing S8 and S9);
//                    operands to descriptor table entries, callees to
//                    callee table entries, which fixes every size but the
//                    branch widths
//   asm_emit.cpp     layout (branch widths grown until all reach), code,
//                    line tables, records and the image around them
//   ybasm.cpp        the driver and the public interface (ybasm.h)
//
// Internal to tools/lib: nothing outside the assembler includes this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bcode.h"
#include "ybasm.h"

namespace asm_impl {

using namespace bcode;

struct pos_t {
    int line = 0, col = 0;
};

// Errors reported before the assembler gives up.
constexpr size_t max_errors = 50;

// What a phase throws at the first error of a statement or an
// instruction; the driver turns it into an asm_error and goes on.
struct asm_failure {
    pos_t pos;
    std::string reason;
};

[[noreturn]] inline void fail(pos_t p, std::string reason) { throw asm_failure{p, std::move(reason)}; }

// ---------------------------------------------------------------- tokens

struct token {
    enum type_t { ident, number, string, punct, eol } type = eol;
    std::string text;   // identifier, punctuation character, or string bytes
    bool is_float = false;
    bool too_big = false;
    double fval = 0;
    uint64_t ival = 0;
    int col = 0;
};
// A byte as "0xNN", for messages about bytes that cannot be shown.
std::string byte_name(unsigned char c);
// One line (without its newline) to tokens, ending in an eol token.
std::vector<token> tokenize(std::string_view s, int line);

// ---------------------------------------------------------------- model

struct operand {
    enum form_t { name, number, string, index, accessor } form = name;
    char prefix = 0;        // N, S, A, B written before a colon
    std::string text;       // name, or string literal bytes
    uint64_t cell = 0;      // number literal
    uint32_t idx = 0;       // #n
    uint32_t kind = 0;      // accessor kind
    std::string off_name;   // accessor offset given by a name
    uint32_t off = 0;
    pos_t pos;
    // Resolution.
    char table = 0;         // N S A B; 0 only for #n
    uint32_t desc = 0;      // kind | offset << 16
    int literal = -1;       // number literal id (table N) or string block id (table S)
    uint32_t entry = 0;     // the table entry the operand byte selects
};

struct target_ref {
    bool raw = false;       // a signed offset written with its sign
    int32_t offset = 0;
    std::string label;
    pos_t pos;
};

// A routine entry point named in the text: routine, label (empty = first
// prologue) or plain numbers.
struct code_ref {
    bool numeric = false;
    uint32_t routine = 0, offset = 0;
    std::string name;       // "R" or "R.label"
    pos_t pos;
};

struct instr {
    const op_info* op = nullptr;
    int forced_width = 0;
    std::vector<operand> ops;
    target_ref branch;               // o
    std::vector<target_ref> table;   // on
    uint32_t base = 0;               // on
    code_ref callee;                 // call
    bool callee_by_index = false;
    uint32_t callee_index = 0;
    int bif = -1;                    // bif, bif2
    // Layout.
    int width = 1;                   // branch or table entry width
};

enum line_dir {
    ld_line, ld_marker, ld_name, ld_inc, ld_step, ld_end, ld_raw,
};

struct code_item {
    enum kind_t { k_instr, k_bytes, k_prologue, k_label, k_line } kind = k_bytes;
    pos_t pos;
    int scope = -1;                  // prologue whose names are visible
    instr in;
    std::vector<uint8_t> bytes;      // k_bytes; k_line raw bytes
    int prologue = -1;
    std::string label;
    line_dir ldir = ld_line;
    uint8_t lbyte = 0;               // marker / name byte
    uint32_t lvalue = 0;
    int lwidth = 0;
    std::string ltext;
    uint32_t offset = 0, size = 0;   // code offset and size after layout
};

struct var_info {
    uint32_t kind = 0;
    uint32_t offset = 0;
    char type = 0;      // N S A B, or 0 for reserved slots (any table)
    bool usable = true; // false for references inside a shared frame
    pos_t pos;
};

struct decl {
    uint8_t code = 0;
    std::vector<uint8_t> extra;      // bytes after the item byte
    std::vector<std::string> names;  // names of the slots or cell it creates
    uint32_t slots = 0;              // reserve: k
    char type = 0;
    bool is_cell = false, is_slot = false, is_ref = false;
    bool raw = false;                // item N, ...: no layout effect
    pos_t pos;
};

struct pro_part {
    std::vector<std::pair<std::string, pos_t>> num_locals, str_locals;
    std::vector<decl> items;
    std::optional<uint32_t> c, n, m;
    bool shared = false;             // ends with item 36
    uint8_t shared_kind = 0;
    pos_t shared_pos;
};

struct prologue_def {
    pos_t pos;
    std::vector<pro_part> parts;
    uint8_t end_item = item_end;
    std::map<std::string, var_info> vars;
    std::string args;                // caller operand tables
    std::vector<uint8_t> bytes;
};

struct callee_key {
    uint32_t routine;
    size_t item;        // canonical code item; SIZE_MAX for numeric offsets
    uint32_t offset;    // numeric offsets only
    bool operator<(const callee_key& o) const {
        return std::tie(routine, item, offset) < std::tie(o.routine, o.item, o.offset);
    }
    bool operator==(const callee_key& o) const {
        return routine == o.routine && item == o.item && offset == o.offset;
    }
};

struct explicit_desc {
    uint32_t entry;
    operand op;
};

struct routine_def {
    std::string name;
    pos_t pos;
    uint32_t index = 0;
    std::vector<code_item> code;
    std::vector<prologue_def> prologues;
    std::map<std::string, size_t> labels;
    std::vector<explicit_desc> explicit_descs[4];
    std::vector<std::pair<uint32_t, code_ref>> explicit_callees;
    bool has_channels = false;
    uint8_t chan_kind = 0;
    uint16_t chan_base = 0;
    std::vector<int16_t> chan_entries;
    std::optional<uint32_t> body_length;
    std::vector<uint8_t> tail;
    bool raw_record = false;
    std::vector<uint8_t> record;
    pos_t raw_record_pos;
    bool own_line_end = false;       // endtable or lbytes given: no automatic end entry
    // Built.
    std::vector<std::optional<uint32_t>> tables[4];  // entry -> descriptor
    std::unordered_map<uint32_t, uint32_t> lowest[4];  // descriptor -> its lowest entry
    std::vector<std::optional<callee_key>> callees;
    std::vector<pos_t> callee_pos;
    std::vector<uint8_t> out;        // the record bytes
    uint32_t code_end = 0;
};

// The table index (0 ... 3) and the word for a table letter N S A B.
int table_of(char letter);
const char* table_word(char letter);

// ---------------------------------------------------------------- assembler

class assembler {
public:
    assembler(std::string_view text, std::string_view file) : text_(text), file_(file) {}
    asm_result run();

private:
    // Parsing (asm_parse.cpp).
    void parse_line(const std::string& line, int lineno);
    void statement(std::vector<token>& t, size_t& i, int lineno);
    void top_statement(const std::string& word, std::vector<token>& t, size_t& i, int lineno);
    void routine_statement(const std::string& word, std::vector<token>& t, size_t& i, int lineno);
    void prologue_statement(std::vector<token>& t, size_t& i, int lineno);
    void instruction(const std::string& word, std::vector<token>& t, size_t& i, int lineno);
    operand parse_operand(std::vector<token>& t, size_t& i, int lineno);
    target_ref parse_target(std::vector<token>& t, size_t& i, int lineno);
    code_ref parse_code_ref(std::vector<token>& t, size_t& i, int lineno);
    std::vector<operand> parse_args(std::vector<token>& t, size_t& i, int lineno);
    int64_t parse_int(std::vector<token>& t, size_t& i, int lineno, int64_t lo, int64_t hi, const char* what);
    uint64_t parse_cell(std::vector<token>& t, size_t& i, int lineno);
    std::vector<uint8_t> parse_bytes(std::vector<token>& t, size_t& i, int lineno);
    std::string parse_string(std::vector<token>& t, size_t& i, int lineno);
    void expect(std::vector<token>& t, size_t& i, const char* p, int lineno);
    bool accept(std::vector<token>& t, size_t& i, const char* p);
    void end_of_line(std::vector<token>& t, size_t& i, int lineno);
    routine_def& cur(pos_t p, const char* what);

    void finish_prologue(routine_def& r, prologue_def& pd);

    // Literals and resolving (asm_resolve.cpp).
    void collect_literals();
    void literal_of(operand& o);
    void place_literals();
    void resolve_routine(routine_def& r);
    void resolve_instruction(routine_def& r, code_item& ci);
    void resolve_operand(routine_def& r, int scope, operand& o, char want);
    void assign_entry(routine_def& r, operand& o);
    const var_info* find_var(routine_def& r, int scope, const std::string& name, pos_t p, bool& qualified);
    callee_key resolve_code_ref(const code_ref& c, pos_t p);
    size_t canonical_item(const routine_def& r, size_t item) const;
    std::string call_shape(routine_def& r, code_item& ci);
    std::optional<std::string> bif_args(int n);

    // Layout and emitting (asm_emit.cpp).
    void layout(routine_def& r);
    uint32_t operand_bytes(const operand& o) const;
    void encode(routine_def& r, code_item& ci, std::vector<uint8_t>& out);
    std::vector<uint8_t> line_table(routine_def& r);
    void build_record(routine_def& r);
    uint32_t code_ref_offset(const callee_key& k) const;
    std::vector<uint8_t> build_image();

    std::string_view text_;
    std::string file_;
    std::vector<asm_error> errors_;

    std::vector<std::unique_ptr<routine_def>> routines_;
    std::map<std::string, size_t> routine_index_;
    routine_def* cur_ = nullptr;
    prologue_def* open_prologue_ = nullptr;
    pos_t open_prologue_pos_;

    // Header.
    std::optional<code_ref> entry_;
    uint32_t version_ = image_version;
    uint8_t magic_[4] = {image_magic[0], image_magic[1], image_magic[2], image_magic[3]};
    uint32_t header24_ = 0;
    std::optional<uint32_t> s8_, s9_;
    std::map<uint32_t, code_ref> usage_;
    bool raw_image_ = false;
    std::vector<uint8_t> raw_image_bytes_;
    pos_t raw_image_pos_;
    bool other_statements_ = false;
    pos_t first_other_pos_;

    // Literals.
    std::vector<uint64_t> numbers_;
    std::map<uint64_t, size_t> number_index_;
    std::vector<std::string> strings_;
    std::map<std::string, size_t> string_index_;
    struct ptr_entry {
        bool raw = false;
        uint32_t value = 0;   // raw v
        size_t block = 0;
    };
    bool explicit_pointers_ = false;
    std::vector<ptr_entry> pointers_;
    std::map<size_t, size_t> pointer_of_block_;
    std::vector<uint32_t> block_offset_;
    uint32_t s2_ = 0, s3_ = 0, s4_ = 0, s8v_ = 0, s9v_ = 0;
};

}  // namespace asm_impl
