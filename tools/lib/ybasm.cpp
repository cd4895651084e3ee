// The assembler: text form (docs/assembly.md) to image bytes.
//
// Four phases: parse every line into routines, prologues and code items;
// collect the literals image-wide and place them (choosing S8 and S9);
// resolve operands to descriptor table entries and callees to callee table
// entries, which fixes every instruction's size except branch widths;
// then lay each routine out, growing branch widths until they all reach,
// and emit the records and the image around them.
#include "ybasm.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <unordered_map>

#include "bcode.h"
#include "bif_names.h"
#include "bifs/bif_shapes.h"

using namespace bcode;

std::string asm_error::text() const {
    return file + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + reason;
}

std::string asm_result::error_text() const {
    std::string s;
    for (const auto& e : errors) s += e.text() + "\n";
    return s;
}

std::vector<uint8_t> assemble_or_throw(std::string_view text, std::string_view filename) {
    asm_result r = assemble(text, filename);
    if (!r.ok()) throw std::runtime_error(r.error_text());
    return std::move(r.bytes);
}

namespace {

struct pos_t {
    int line = 0, col = 0;
};

// Errors reported before the assembler gives up.
constexpr size_t max_errors = 50;

struct asm_failure {
    pos_t pos;
    std::string reason;
};

[[noreturn]] void fail(pos_t p, std::string reason) { throw asm_failure{p, std::move(reason)}; }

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

std::string byte_name(unsigned char c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", c);
    return buf;
}

bool ident_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool ident_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '.';
}

std::vector<token> tokenize(std::string_view s, int line) {
    std::vector<token> out;
    size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        if (c == ';') break;
        if (c == ' ' || c == '\t' || c == '\r') { i++; continue; }
        token t;
        t.col = int(i) + 1;
        if (ident_start(c)) {
            size_t j = i;
            while (j < s.size() && ident_char(s[j])) j++;
            t.type = token::ident;
            t.text = std::string(s.substr(i, j - i));
            i = j;
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            size_t j = i;
            t.type = token::number;
            if (c == '0' && j + 1 < s.size() && (s[j + 1] == 'x' || s[j + 1] == 'X')) {
                j += 2;
                size_t start = j;
                while (j < s.size() && std::isxdigit(static_cast<unsigned char>(s[j]))) {
                    uint64_t d = std::isdigit(static_cast<unsigned char>(s[j])) ? s[j] - '0'
                                                                                : (std::tolower(s[j]) - 'a' + 10);
                    if (t.ival >> 60) t.too_big = true;
                    t.ival = t.ival * 16 + d;
                    j++;
                }
                if (j == start) fail({line, t.col}, "hexadecimal number without digits");
            } else {
                while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) j++;
                bool is_float = false;
                if (j < s.size() && s[j] == '.' && j + 1 < s.size() &&
                    std::isdigit(static_cast<unsigned char>(s[j + 1]))) {
                    is_float = true;
                    j++;
                    while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) j++;
                }
                if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
                    size_t k = j + 1;
                    if (k < s.size() && (s[k] == '+' || s[k] == '-')) k++;
                    if (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]))) {
                        is_float = true;
                        j = k;
                        while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) j++;
                    }
                }
                std::string text(s.substr(i, j - i));
                t.is_float = is_float;
                t.fval = std::strtod(text.c_str(), nullptr);
                if (!is_float) {
                    for (char d : text) {
                        if (t.ival > (UINT64_MAX - 9) / 10) t.too_big = true;
                        t.ival = t.ival * 10 + uint64_t(d - '0');
                    }
                }
            }
            if (j < s.size() && ident_char(s[j]) && s[j] != '.')
                fail({line, int(j) + 1}, "unexpected character after a number");
            t.text = std::string(s.substr(i, j - i));
            i = j;
        } else if (c == '"') {
            t.type = token::string;
            size_t j = i + 1;
            for (;;) {
                if (j >= s.size()) fail({line, t.col}, "string without closing quote");
                char d = s[j];
                if (d == '"') { j++; break; }
                if (d == '\\') {
                    if (j + 1 >= s.size()) fail({line, int(j) + 1}, "string without closing quote");
                    char e = s[j + 1];
                    j += 2;
                    switch (e) {
                    case 'n': t.text += '\n'; break;
                    case 't': t.text += '\t'; break;
                    case 'r': t.text += '\r'; break;
                    case '0': t.text += '\0'; break;
                    case '"': t.text += '"'; break;
                    case '\\': t.text += '\\'; break;
                    case 'x': {
                        if (j + 2 > s.size() || !std::isxdigit(static_cast<unsigned char>(s[j])) ||
                            !std::isxdigit(static_cast<unsigned char>(s[j + 1])))
                            fail({line, int(j) - 1}, "\\x needs two hexadecimal digits");
                        t.text += char(std::stoi(std::string(s.substr(j, 2)), nullptr, 16));
                        j += 2;
                        break;
                    }
                    default: fail({line, int(j) - 1}, std::string("unknown escape \\") + e);
                    }
                } else {
                    t.text += d;
                    j++;
                }
            }
            i = j;
        } else if (c != '\0' && std::strchr(",()[]:=*#+-", c)) {
            t.type = token::punct;
            t.text = std::string(1, c);
            i++;
        } else if (static_cast<unsigned char>(c) >= 0x80) {
            fail({line, t.col}, "unexpected byte " + byte_name(static_cast<unsigned char>(c)) +
                                    " (non-ASCII text belongs in a string)");
        } else {
            fail({line, t.col}, std::string("unexpected character '") + c + "'");
        }
        out.push_back(std::move(t));
    }
    token e;
    e.type = token::eol;
    e.col = int(s.size()) + 1;
    out.push_back(e);
    return out;
}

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
    bool own_line_end = false;       // endtable or lbytes given: no automatic 0xA3
    // Built.
    std::vector<std::optional<uint32_t>> tables[4];  // entry -> descriptor
    std::unordered_map<uint32_t, uint32_t> lowest[4];  // descriptor -> its lowest entry
    std::vector<std::optional<callee_key>> callees;
    std::vector<pos_t> callee_pos;
    std::vector<uint8_t> out;        // the record bytes
    uint32_t code_end = 0;
};

int table_of(char letter) {
    switch (letter) {
    case 'N': case 'I': return 0;
    case 'S': return 1;
    case 'A': return 2;
    case 'B': return 3;
    default: return -1;
    }
}

const char* table_word(char letter) {
    switch (letter) {
    case 'N': case 'I': return "a number";
    case 'S': return "a string";
    case 'A': return "a number array";
    case 'B': return "a string array";
    default: return "untyped";
    }
}

// ---------------------------------------------------------------- assembler

class assembler {
public:
    assembler(std::string_view text, std::string_view file) : text_(text), file_(file) {}
    asm_result run();

private:
    // Parsing.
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

    // Later phases.
    void finish_prologue(routine_def& r, prologue_def& pd);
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

void assembler::expect(std::vector<token>& t, size_t& i, const char* p, int lineno) {
    if (t[i].type == token::punct && t[i].text == p) {
        i++;
        return;
    }
    fail({lineno, t[i].col}, std::string("expected '") + p + "'");
}

bool assembler::accept(std::vector<token>& t, size_t& i, const char* p) {
    if (t[i].type == token::punct && t[i].text == p) {
        i++;
        return true;
    }
    return false;
}

void assembler::end_of_line(std::vector<token>& t, size_t& i, int lineno) {
    if (t[i].type != token::eol) fail({lineno, t[i].col}, "unexpected '" + t[i].text + "' at the end of the statement");
}

int64_t assembler::parse_int(std::vector<token>& t, size_t& i, int lineno, int64_t lo, int64_t hi,
                             const char* what) {
    int col = t[i].col;
    bool neg = false;
    if (accept(t, i, "-")) neg = true;
    else accept(t, i, "+");
    if (t[i].type != token::number || t[i].is_float) fail({lineno, t[i].col}, std::string("expected ") + what);
    if (t[i].too_big || t[i].ival > uint64_t(INT64_MAX)) fail({lineno, col}, std::string(what) + " out of range");
    int64_t v = int64_t(t[i].ival);
    if (neg) v = -v;
    i++;
    if (v < lo || v > hi)
        fail({lineno, col}, std::string(what) + " out of range (" + std::to_string(lo) + " to " +
                                std::to_string(hi) + ")");
    return v;
}

std::string assembler::parse_string(std::vector<token>& t, size_t& i, int lineno) {
    if (t[i].type != token::string) fail({lineno, t[i].col}, "expected a string in quotes");
    return t[i++].text;
}

uint64_t assembler::parse_cell(std::vector<token>& t, size_t& i, int lineno) {
    // cell(0x...) or a number literal.
    int col = t[i].col;
    if (t[i].type == token::ident && t[i].text == "cell") {
        i++;
        expect(t, i, "(", lineno);
        if (t[i].type != token::number || t[i].is_float || t[i].too_big)
            fail({lineno, t[i].col}, "cell() takes the 8 bytes as one hexadecimal number");
        uint64_t v = t[i].ival;
        i++;
        expect(t, i, ")", lineno);
        return v;
    }
    bool neg = false;
    if (accept(t, i, "-")) neg = true;
    if (t[i].type != token::number) fail({lineno, col}, "expected a number");
    const token& n = t[i++];
    if (!n.is_float && !n.too_big) {
        int64_t v = int64_t(n.ival);
        if (neg) v = -v;
        if (v >= INT32_MIN && v <= INT32_MAX) return integer_cell(int32_t(v));
        return double_cell(double(v));
    }
    double d = n.is_float ? n.fval : double(n.ival);
    if (neg) d = -d;
    if (std::isinf(d)) fail({lineno, col}, "number literal out of range");
    return double_cell(d);
}

std::vector<uint8_t> assembler::parse_bytes(std::vector<token>& t, size_t& i, int lineno) {
    std::vector<uint8_t> out;
    if (t[i].type == token::eol) fail({lineno, t[i].col}, "expected bytes");
    for (;;) {
        if (t[i].type == token::string) {
            out.insert(out.end(), t[i].text.begin(), t[i].text.end());
            i++;
        } else {
            out.push_back(uint8_t(parse_int(t, i, lineno, -128, 255, "a byte")));
        }
        if (!accept(t, i, ",")) break;
    }
    end_of_line(t, i, lineno);
    return out;
}

routine_def& assembler::cur(pos_t p, const char* what) {
    if (!cur_) fail(p, std::string(what) + " outside a routine");
    return *cur_;
}

operand assembler::parse_operand(std::vector<token>& t, size_t& i, int lineno) {
    operand o;
    o.pos = {lineno, t[i].col};
    if (t[i].type == token::ident && t[i].text.size() == 1 && std::strchr("NSAB", t[i].text[0]) &&
        t[i + 1].type == token::punct && t[i + 1].text == ":") {
        o.prefix = t[i].text[0];
        i += 2;
    }
    const token& k = t[i];
    if (k.type == token::string) {
        o.form = operand::string;
        o.text = k.text;
        i++;
    } else if (k.type == token::number || (k.type == token::punct && k.text == "-") ||
               (k.type == token::ident && k.text == "cell" && t[i + 1].type == token::punct && t[i + 1].text == "(")) {
        o.form = operand::number;
        o.cell = parse_cell(t, i, lineno);
    } else if (k.type == token::punct && k.text == "#") {
        i++;
        o.form = operand::index;
        o.idx = uint32_t(parse_int(t, i, lineno, 0, 16447, "a descriptor table entry"));
    } else if (k.type == token::ident && t[i + 1].type == token::punct && t[i + 1].text == "[") {
        o.form = operand::accessor;
        if (k.text == "desc") {
            i += 2;
            o.kind = uint32_t(parse_int(t, i, lineno, 0, 65535, "an accessor kind"));
            expect(t, i, ",", lineno);
        } else {
            if (!accessor_by_name(k.text, o.kind)) fail(o.pos, "unknown accessor '" + k.text + "'");
            i += 2;
        }
        if (t[i].type == token::ident) o.off_name = t[i++].text;
        else o.off = uint32_t(parse_int(t, i, lineno, 0, 65535, "a descriptor offset"));
        expect(t, i, "]", lineno);
    } else if (k.type == token::ident) {
        o.form = operand::name;
        o.text = k.text;
        i++;
    } else {
        fail(o.pos, k.type == token::eol ? "missing operand" : "expected an operand, found '" + k.text + "'");
    }
    return o;
}

target_ref assembler::parse_target(std::vector<token>& t, size_t& i, int lineno) {
    target_ref r;
    r.pos = {lineno, t[i].col};
    if (t[i].type == token::punct && (t[i].text == "+" || t[i].text == "-")) {
        r.raw = true;
        r.offset = int32_t(parse_int(t, i, lineno, signed_min[3], signed_max[3], "a branch offset"));
        return r;
    }
    if (t[i].type != token::ident) fail(r.pos, "expected a label");
    r.label = t[i++].text;
    return r;
}

code_ref assembler::parse_code_ref(std::vector<token>& t, size_t& i, int lineno) {
    code_ref c;
    c.pos = {lineno, t[i].col};
    if (t[i].type == token::number) {
        c.numeric = true;
        c.routine = uint32_t(parse_int(t, i, lineno, 0, 65535, "a routine index"));
        expect(t, i, ",", lineno);
        c.offset = uint32_t(parse_int(t, i, lineno, 0, 65535, "a code offset"));
        return c;
    }
    if (t[i].type != token::ident) fail(c.pos, "expected a routine name");
    c.name = t[i++].text;
    return c;
}

std::vector<operand> assembler::parse_args(std::vector<token>& t, size_t& i, int lineno) {
    std::vector<operand> ops;
    bool paren = accept(t, i, "(");
    if (!paren) accept(t, i, ",");
    if (paren && accept(t, i, ")")) {
        end_of_line(t, i, lineno);
        return ops;
    }
    if (!paren && t[i].type == token::eol) return ops;
    for (;;) {
        ops.push_back(parse_operand(t, i, lineno));
        if (!accept(t, i, ",")) break;
    }
    if (paren) expect(t, i, ")", lineno);
    end_of_line(t, i, lineno);
    return ops;
}

void assembler::parse_line(const std::string& line, int lineno) {
    try {
        // Control bytes are refused anywhere, comments included: a text
        // form is text, and a stray NUL usually means a binary file.
        for (size_t k = 0; k < line.size(); k++) {
            unsigned char c = static_cast<unsigned char>(line[k]);
            if ((c < 0x20 && c != '\t' && c != '\r') || c == 0x7F)
                fail({lineno, int(k) + 1}, "control byte " + byte_name(c) +
                                               " (write it as \\x" + byte_name(c).substr(2) + " in a string)");
        }
        std::vector<token> t = tokenize(line, lineno);
        size_t i = 0;
        if (t[0].type == token::eol) return;
        statement(t, i, lineno);
    } catch (const asm_failure& f) {
        errors_.push_back({file_, f.pos.line, f.pos.col, f.reason});
    }
}

void assembler::statement(std::vector<token>& t, size_t& i, int lineno) {
    if (open_prologue_) {
        prologue_statement(t, i, lineno);
        return;
    }
    // A label, possibly followed by a statement.
    if (t[i].type == token::ident && t[i + 1].type == token::punct && t[i + 1].text == ":" &&
        !(t[i].text.size() == 1 && std::strchr("NSAB", t[i].text[0]))) {
        pos_t p{lineno, t[i].col};
        routine_def& r = cur(p, "label");
        const std::string& name = t[i].text;
        if (name.find('.') != std::string::npos) fail(p, "a label name cannot contain '.'");
        if (r.labels.count(name)) fail(p, "label '" + name + "' is already defined in this routine");
        code_item ci;
        ci.kind = code_item::k_label;
        ci.pos = p;
        ci.label = name;
        ci.scope = int(r.prologues.size()) - 1;
        r.labels[name] = r.code.size();
        r.code.push_back(std::move(ci));
        i += 2;
        if (t[i].type == token::eol) return;
    }
    if (t[i].type != token::ident) fail({lineno, t[i].col}, "expected a statement");
    std::string word = t[i].text;
    pos_t p{lineno, t[i].col};
    static const std::set<std::string> top_words = {
        "entry", "usage", "version", "magic", "header24", "s8", "s9", "routine",
        "numbers", "strings", "pointers", "rawimage",
    };
    if (word != "rawimage") {
        if (!other_statements_) first_other_pos_ = p;
        other_statements_ = true;
    }
    i++;
    if (top_words.count(word)) top_statement(word, t, i, lineno);
    else routine_statement(word, t, i, lineno);
    (void)p;
}

void assembler::top_statement(const std::string& word, std::vector<token>& t, size_t& i, int lineno) {
    pos_t p{lineno, t[i - 1].col};
    if (word == "routine") {
        if (t[i].type != token::ident) fail({lineno, t[i].col}, "expected the routine's name");
        std::string name = t[i].text;
        if (name.find('.') != std::string::npos) fail({lineno, t[i].col}, "a routine name cannot contain '.'");
        if (routine_index_.count(name)) fail({lineno, t[i].col}, "routine '" + name + "' is already defined");
        i++;
        end_of_line(t, i, lineno);
        auto r = std::make_unique<routine_def>();
        r->name = name;
        r->pos = p;
        r->index = uint32_t(routines_.size());
        routine_index_[name] = routines_.size();
        cur_ = r.get();
        routines_.push_back(std::move(r));
    } else if (word == "entry") {
        code_ref c = parse_code_ref(t, i, lineno);
        end_of_line(t, i, lineno);
        entry_ = c;
    } else if (word == "usage") {
        uint32_t n = uint32_t(parse_int(t, i, lineno, 0, 511, "a bif number"));
        accept(t, i, "=");
        code_ref c = parse_code_ref(t, i, lineno);
        end_of_line(t, i, lineno);
        if (usage_.count(n)) fail(p, "bif " + std::to_string(n) + " already has a usage entry");
        usage_[n] = c;
    } else if (word == "version") {
        version_ = uint32_t(parse_int(t, i, lineno, 0, UINT32_MAX, "a version"));
        end_of_line(t, i, lineno);
    } else if (word == "header24") {
        header24_ = uint32_t(parse_int(t, i, lineno, INT32_MIN, UINT32_MAX, "a 32-bit value"));
        end_of_line(t, i, lineno);
    } else if (word == "magic") {
        std::vector<uint8_t> b = parse_bytes(t, i, lineno);
        if (b.size() != 4) fail(p, "magic takes 4 bytes");
        std::memcpy(magic_, b.data(), 4);
    } else if (word == "s8" || word == "s9") {
        uint32_t v = uint32_t(parse_int(t, i, lineno, 0, UINT32_MAX, "a size"));
        end_of_line(t, i, lineno);
        (word == "s8" ? s8_ : s9_) = v;
    } else if (word == "numbers") {
        for (;;) {
            uint64_t c = parse_cell(t, i, lineno);
            number_index_.emplace(c, numbers_.size());
            numbers_.push_back(c);
            if (!accept(t, i, ",")) break;
        }
        end_of_line(t, i, lineno);
    } else if (word == "strings") {
        for (;;) {
            std::string s = parse_string(t, i, lineno);
            string_index_.emplace(s, strings_.size());
            strings_.push_back(s);
            if (!accept(t, i, ",")) break;
        }
        end_of_line(t, i, lineno);
    } else if (word == "pointers") {
        explicit_pointers_ = true;
        for (;;) {
            ptr_entry e;
            if (t[i].type == token::string) {
                std::string s = parse_string(t, i, lineno);
                auto it = string_index_.find(s);
                if (it == string_index_.end()) {
                    it = string_index_.emplace(s, strings_.size()).first;
                    strings_.push_back(s);
                }
                e.block = it->second;
                pointer_of_block_.emplace(e.block, pointers_.size());
            } else {
                e.raw = true;
                e.value = uint32_t(parse_int(t, i, lineno, 0, UINT32_MAX, "a pointer table entry"));
            }
            pointers_.push_back(e);
            if (!accept(t, i, ",")) break;
        }
        end_of_line(t, i, lineno);
    } else if (word == "rawimage") {
        if (!raw_image_) raw_image_pos_ = p;
        raw_image_ = true;
        if (t[i].type == token::eol) return;  // an empty image
        std::vector<uint8_t> b = parse_bytes(t, i, lineno);
        raw_image_bytes_.insert(raw_image_bytes_.end(), b.begin(), b.end());
    }
}

void assembler::routine_statement(const std::string& word, std::vector<token>& t, size_t& i, int lineno) {
    pos_t p{lineno, t[i - 1].col};
    routine_def& r = cur(p, ("'" + word + "'").c_str());
    auto add = [&](code_item ci) {
        ci.pos = p;
        ci.scope = int(r.prologues.size()) - 1;
        r.code.push_back(std::move(ci));
    };
    auto line_item = [&](line_dir d) {
        code_item ci;
        ci.kind = code_item::k_line;
        ci.ldir = d;
        return ci;
    };
    // Line-table directives.
    static const std::map<std::string, uint8_t> markers = {
        {"protect", 0xA0}, {"handler", 0xA1}, {"endhandler", 0xA2}, {"group", 0xA4},
        {"groupsep", 0xA5}, {"endgroup", 0xA6}, {"handler2", 0xA7},
    };
    std::string base = word;
    int width = 0;
    if (size_t dot = word.rfind('.'); dot != std::string::npos && dot + 2 == word.size() &&
                                      word[dot + 1] >= '1' && word[dot + 1] <= '3') {
        base = word.substr(0, dot);
        width = word[dot + 1] - '0';
    }
    if (word == "prologue") {
        prologue_def pd;
        pd.pos = p;
        pd.parts.emplace_back();
        if (t[i].type == token::ident) {
            if (t[i].text == "unit") pd.end_item = item_end_unit;
            else if (t[i].text == "none") pd.end_item = item_end_none;
            else fail({lineno, t[i].col}, "expected 'unit' or 'none' after prologue");
            i++;
        }
        end_of_line(t, i, lineno);
        r.prologues.push_back(std::move(pd));
        code_item ci;
        ci.kind = code_item::k_prologue;
        ci.prologue = int(r.prologues.size()) - 1;
        add(std::move(ci));
        open_prologue_ = &r.prologues.back();
        open_prologue_pos_ = p;
        return;
    }
    if (word == "line") {
        code_item ci = line_item(ld_line);
        ci.lvalue = uint32_t(parse_int(t, i, lineno, 0, 0x7FFFFFFF, "a line number"));
        end_of_line(t, i, lineno);
        add(std::move(ci));
        return;
    }
    if (auto m = markers.find(word); m != markers.end()) {
        code_item ci = line_item(ld_marker);
        ci.lbyte = m->second;
        end_of_line(t, i, lineno);
        add(std::move(ci));
        return;
    }
    if (word == "unitname" || word == "routinename") {
        code_item ci = line_item(ld_name);
        ci.lbyte = word == "unitname" ? 0xA8 : 0xA9;
        ci.ltext = parse_string(t, i, lineno);
        if (ci.ltext.find('\0') != std::string::npos) fail(p, "a line-table name cannot hold a NUL byte");
        end_of_line(t, i, lineno);
        add(std::move(ci));
        return;
    }
    if (base == "inc" || base == "step") {
        code_item ci = line_item(base == "inc" ? ld_inc : ld_step);
        ci.lvalue = uint32_t(parse_int(t, i, lineno, 0, 0x1FFFFF, base == "inc" ? "a line increment" : "a code step"));
        ci.lwidth = width;
        if (width == 2) fail(p, "line table entries are 1 or 3 bytes");
        if (width == 1 && ci.lvalue > (base == "inc" ? 0x7Fu : 0x1Fu))
            fail(p, "value does not fit the 1-byte entry");
        end_of_line(t, i, lineno);
        add(std::move(ci));
        return;
    }
    if (word == "endtable") {
        end_of_line(t, i, lineno);
        r.own_line_end = true;
        add(line_item(ld_end));
        return;
    }
    if (word == "lbytes") {
        code_item ci = line_item(ld_raw);
        if (t[i].type != token::eol) ci.bytes = parse_bytes(t, i, lineno);
        r.own_line_end = true;
        add(std::move(ci));
        return;
    }
    if (word == "bytes") {
        code_item ci;
        ci.kind = code_item::k_bytes;
        ci.bytes = parse_bytes(t, i, lineno);
        add(std::move(ci));
        return;
    }
    if (word == "ndesc" || word == "sdesc" || word == "nadesc" || word == "sadesc") {
        int tab = word == "ndesc" ? 0 : word == "sdesc" ? 1 : word == "nadesc" ? 2 : 3;
        explicit_desc d;
        d.entry = uint32_t(parse_int(t, i, lineno, 0, 16447, "a descriptor table entry"));
        expect(t, i, ",", lineno);
        d.op = parse_operand(t, i, lineno);
        if (d.op.form == operand::index) fail(d.op.pos, "a table entry needs a descriptor, not another entry");
        end_of_line(t, i, lineno);
        for (const auto& e : r.explicit_descs[tab])
            if (e.entry == d.entry) fail(p, "entry " + std::to_string(d.entry) + " is already given");
        r.explicit_descs[tab].push_back(std::move(d));
        return;
    }
    if (word == "callee") {
        uint32_t n = uint32_t(parse_int(t, i, lineno, 0, 0x3FFFFF, "a callee table entry"));
        accept(t, i, "=");
        code_ref c = parse_code_ref(t, i, lineno);
        end_of_line(t, i, lineno);
        for (const auto& e : r.explicit_callees)
            if (e.first == n) fail(p, "callee entry " + std::to_string(n) + " is already given");
        r.explicit_callees.push_back({n, c});
        return;
    }
    if (word == "channels") {
        if (r.has_channels) fail(p, "the routine already has a channel-sharing table");
        r.has_channels = true;
        r.chan_kind = uint8_t(parse_int(t, i, lineno, 0, 255, "a shared-frame kind"));
        expect(t, i, ",", lineno);
        r.chan_base = uint16_t(parse_int(t, i, lineno, 0, 65535, "a base channel number"));
        while (accept(t, i, ","))
            r.chan_entries.push_back(int16_t(parse_int(t, i, lineno, -32768, 32767, "a channel number")));
        end_of_line(t, i, lineno);
        if (r.chan_entries.size() > 127) fail(p, "a channel-sharing table holds at most 127 channels");
        return;
    }
    if (word == "bodylength") {
        r.body_length = uint32_t(parse_int(t, i, lineno, 0, UINT32_MAX, "a length"));
        end_of_line(t, i, lineno);
        return;
    }
    if (word == "tail") {
        std::vector<uint8_t> b = parse_bytes(t, i, lineno);
        r.tail.insert(r.tail.end(), b.begin(), b.end());
        return;
    }
    if (word == "record") {
        if (!r.raw_record) r.raw_record_pos = p;
        r.raw_record = true;
        std::vector<uint8_t> b = parse_bytes(t, i, lineno);
        r.record.insert(r.record.end(), b.begin(), b.end());
        return;
    }
    if (word == "endprologue") fail(p, "endprologue without prologue");
    instruction(word, t, i, lineno);
}

void assembler::prologue_statement(std::vector<token>& t, size_t& i, int lineno) {
    prologue_def& pd = *open_prologue_;
    pro_part& part = pd.parts.back();
    if (t[i].type != token::ident) fail({lineno, t[i].col}, "expected a declaration or endprologue");
    std::string word = t[i].text;
    pos_t p{lineno, t[i].col};
    i++;
    auto name = [&]() {
        if (t[i].type != token::ident || t[i].text.find('.') != std::string::npos)
            fail({lineno, t[i].col}, "expected a name");
        return t[i++].text;
    };
    auto type_word = [&](const std::string& w) -> char {
        if (w == "num") return 'N';
        if (w == "str") return 'S';
        if (w == "numarr") return 'A';
        if (w == "strarr") return 'B';
        return 0;
    };
    auto push = [&](decl d) {
        d.pos = p;
        part.items.push_back(std::move(d));
    };
    if (word == "endprologue") {
        end_of_line(t, i, lineno);
        finish_prologue(*cur_, pd);
        open_prologue_ = nullptr;
        return;
    }
    if (word == "num") {
        for (;;) {
            part.num_locals.push_back({name(), p});
            if (!accept(t, i, ",")) break;
        }
        end_of_line(t, i, lineno);
        return;
    }
    if (word == "str") {
        for (;;) {
            std::string n = name();
            if (accept(t, i, "*")) {
                decl d;
                d.code = item_str_len;
                uint32_t len = uint32_t(parse_int(t, i, lineno, 0, 0xFFFFFF, "a maximum length"));
                d.extra = {uint8_t(len >> 16), uint8_t(len >> 8), uint8_t(len)};
                d.names = {n};
                d.type = 'S';
                d.is_slot = true;
                push(std::move(d));
            } else {
                part.str_locals.push_back({n, p});
            }
            if (!accept(t, i, ",")) break;
        }
        end_of_line(t, i, lineno);
        return;
    }
    if (word == "numarr" || word == "strarr") {
        decl d;
        d.code = word == "numarr" ? item_num_array : item_str_array;
        d.names = {name()};
        d.type = type_word(word);
        d.is_slot = true;
        expect(t, i, "(", lineno);
        std::vector<std::pair<int64_t, int64_t>> dims;
        if (!accept(t, i, ")")) {
            for (;;) {
                int64_t lo = parse_int(t, i, lineno, INT32_MIN, INT32_MAX, "a lower bound");
                if (t[i].type != token::ident || t[i].text != "to") fail({lineno, t[i].col}, "expected 'to'");
                i++;
                int64_t hi = parse_int(t, i, lineno, int64_t(INT32_MIN) - 1, int64_t(INT32_MAX) + UINT32_MAX,
                                       "an upper bound");
                dims.push_back({lo, hi});
                if (!accept(t, i, ",")) break;
            }
            expect(t, i, ")", lineno);
        }
        if (dims.size() > 255) fail(p, "at most 255 dimensions can be stored");
        uint32_t maxlen = d.code == item_num_array ? 0 : 0x7FFFFFFF;
        if (accept(t, i, "*")) maxlen = uint32_t(parse_int(t, i, lineno, 0, UINT32_MAX, "a maximum length"));
        end_of_line(t, i, lineno);
        d.extra.push_back(uint8_t(dims.size()));
        for (auto [lo, hi] : dims) {
            putbe32(d.extra, uint32_t(lo));
            putbe32(d.extra, uint32_t(uint64_t(hi - lo + 1)));
        }
        putbe32(d.extra, maxlen);
        push(std::move(d));
        return;
    }
    if (word == "val" || word == "ref" || word == "result") {
        if (t[i].type != token::ident || !type_word(t[i].text))
            fail({lineno, t[i].col}, "expected num, str, numarr or strarr");
        char ty = type_word(t[i].text);
        i++;
        decl d;
        d.type = ty;
        static const uint8_t val_items[] = {item_val_num, item_val_str, item_val_num_array, item_val_str_array};
        static const uint8_t ref_items[] = {item_ref_num, item_ref_str, item_ref_num_array, item_ref_str_array};
        int k = table_of(ty);
        if (word == "val") {
            d.code = val_items[k];
            if (ty == 'N') d.is_cell = true;
            else d.is_slot = true;
        } else if (word == "ref") {
            d.code = ref_items[k];
            d.is_slot = d.is_ref = true;
        } else {
            if (ty != 'N' && ty != 'S') fail(p, "result parameters are numbers or strings");
            d.code = ty == 'N' ? item_result_num : item_result_str;
            d.is_slot = d.is_ref = true;
        }
        d.names = {name()};
        end_of_line(t, i, lineno);
        push(std::move(d));
        return;
    }
    if (word == "channel") {
        decl d;
        d.code = item_channel;
        d.names = {name()};
        d.type = 'N';
        d.is_cell = true;
        uint32_t v = uint32_t(parse_int(t, i, lineno, 0, 0x3FFFFF, "a local channel number"));
        put_unsigned(d.extra, v, unsigned_width(v));
        end_of_line(t, i, lineno);
        push(std::move(d));
        return;
    }
    if (word == "reserve") {
        decl d;
        d.code = item_reserve;
        d.is_slot = d.is_ref = true;
        if (t[i].type == token::number) {
            d.slots = uint32_t(parse_int(t, i, lineno, 0, 0x3FFFFF, "a slot count"));
        } else {
            for (;;) {
                d.names.push_back(name());
                if (!accept(t, i, ",")) break;
            }
            d.slots = uint32_t(d.names.size());
        }
        put_unsigned(d.extra, d.slots, unsigned_width(d.slots));
        end_of_line(t, i, lineno);
        push(std::move(d));
        return;
    }
    if (word == "shared") {
        part.shared = true;
        part.shared_kind = uint8_t(parse_int(t, i, lineno, 0, 255, "a shared-frame kind"));
        part.shared_pos = p;
        end_of_line(t, i, lineno);
        pd.parts.emplace_back();
        return;
    }
    if (word == "pad") {
        end_of_line(t, i, lineno);
        decl d;
        d.code = item_none;
        push(std::move(d));
        return;
    }
    if (word == "item") {
        std::vector<uint8_t> b = parse_bytes(t, i, lineno);
        decl d;
        d.raw = true;
        d.code = b[0];
        d.extra.assign(b.begin() + 1, b.end());
        push(std::move(d));
        return;
    }
    if (word == "size" || word == "numcount" || word == "strcount") {
        uint32_t v = uint32_t(parse_int(t, i, lineno, 0, 0x3FFFFF, "a count"));
        end_of_line(t, i, lineno);
        (word == "size" ? part.c : word == "numcount" ? part.n : part.m) = v;
        return;
    }
    fail(p, "expected a declaration or endprologue, found '" + word + "'");
}

void assembler::finish_prologue(routine_def& r, prologue_def& pd) {
    // Lay the frame out as the run-time's prologue does: cells upward from
    // FP - size + 4, slots downward from FP - 40.
    auto& out = pd.bytes;
    for (size_t pi = 0; pi < pd.parts.size(); pi++) {
        pro_part& part = pd.parts[pi];
        bool own = pi + 1 == pd.parts.size();
        uint32_t cell_kind = 8, ref_kind = 24;
        bool refs_usable = true, cells_usable = true;
        if (!own) {
            if (part.shared_kind >= 9 && part.shared_kind <= 11) cell_kind = 72 + 8u * (part.shared_kind - 9u);
            else cells_usable = false;
            refs_usable = false;
        }
        struct cell_name { std::string name; char type; pos_t pos; };
        std::vector<cell_name> cells;
        struct slot_name { std::string name; char type; bool ref; pos_t pos; };
        std::vector<slot_name> slots;
        for (auto& [n, p] : part.num_locals) cells.push_back({n, 'N', p});
        for (auto& [n, p] : part.str_locals) slots.push_back({n, 'S', false, p});
        bool seen_ref = false;
        for (const decl& d : part.items) {
            if (d.raw) continue;
            if (d.is_cell) cells.push_back({d.names[0], d.type, d.pos});
            if (d.is_slot) {
                if (!d.is_ref && seen_ref)
                    fail(d.pos, "an owned slot after a reference slot: the frame would release the reference");
                if (d.is_ref) seen_ref = true;
                uint32_t k = d.code == item_reserve ? d.slots : 1;
                for (uint32_t s = 0; s < k; s++)
                    slots.push_back({s < d.names.size() ? d.names[s] : std::string(), d.type, d.is_ref, d.pos});
            }
            if (d.code == item_channel && !own) fail(d.pos, "channel parameters belong to the routine's own frame");
        }
        uint32_t size = 36 + 8 * uint32_t(cells.size() + slots.size());
        uint32_t c = part.c ? *part.c : size / 2;
        uint32_t n = part.n ? *part.n : uint32_t(part.num_locals.size());
        uint32_t m = part.m ? *part.m : uint32_t(part.str_locals.size());
        put_unsigned(out, c, unsigned_width(c));
        put_unsigned(out, n, unsigned_width(n));
        put_unsigned(out, m, unsigned_width(m));
        for (const decl& d : part.items) {
            out.push_back(d.code);
            out.insert(out.end(), d.extra.begin(), d.extra.end());
        }
        if (part.shared) {
            out.push_back(item_shared);
            out.push_back(part.shared_kind);
        }
        // Offsets come from the frame size the run-time will use (2c).
        uint32_t fsize = 2 * c;
        auto define = [&](const std::string& name, var_info v) {
            if (name.empty()) return;
            if (pd.vars.count(name)) fail(v.pos, "'" + name + "' is already declared in this prologue");
            pd.vars[name] = v;
        };
        for (size_t k = 0; k < cells.size(); k++)
            define(cells[k].name, {cell_kind, fsize - 4 - 8 * uint32_t(k), cells[k].type, cells_usable, cells[k].pos});
        for (size_t k = 0; k < slots.size(); k++) {
            bool ref = slots[k].ref;
            define(slots[k].name, {ref ? ref_kind : cell_kind, 40 + 8 * uint32_t(k), slots[k].type,
                                   ref ? refs_usable : cells_usable, slots[k].pos});
        }
        for (const decl& d : part.items)
            if (char a = item_arg(d.code)) pd.args += a;
    }
    out.push_back(pd.end_item);
    (void)r;
}

void assembler::instruction(const std::string& word, std::vector<token>& t, size_t& i, int lineno) {
    pos_t p{lineno, t[i - 1].col};
    routine_def& r = *cur_;
    code_item ci;
    ci.kind = code_item::k_instr;
    ci.pos = p;
    ci.scope = int(r.prologues.size()) - 1;
    instr& in = ci.in;
    std::string base = word;
    if (size_t dot = word.rfind('.'); dot != std::string::npos && dot + 2 == word.size() &&
                                      word[dot + 1] >= '1' && word[dot + 1] <= '3') {
        base = word.substr(0, dot);
        in.forced_width = word[dot + 1] - '0';
    }
    if (base == "bif" && t[i].type == token::ident) {
        // A bif by its name: only a name that one number has.
        std::vector<int> numbers = bif_numbers_named(t[i].text);
        if (numbers.empty()) fail({lineno, t[i].col}, "no bif is named '" + t[i].text + "'");
        if (numbers.size() > 1) {
            std::string list;
            for (int n : numbers) list += (list.empty() ? "" : ", ") + std::to_string(n);
            fail({lineno, t[i].col}, "'" + t[i].text + "' names bifs " + list + ": write the number");
        }
        in.bif = numbers[0];
        in.op = op_by_byte(in.bif < 256 ? 0x94 : 0x9C);
        i++;
    } else if (base == "bif") {
        in.bif = int(parse_int(t, i, lineno, 0, 511, "a bif number"));
        in.op = op_by_byte(in.bif < 256 ? 0x94 : 0x9C);
    } else if (base == "bif2") {
        in.bif = 256 + int(parse_int(t, i, lineno, 0, 255, "a bif number below 256"));
        in.op = op_by_byte(0x9C);
    } else {
        in.op = op_by_mnemonic(base);
    }
    if (!in.op) fail(p, "unknown mnemonic '" + word + "'");
    std::string shape = in.op->shape;
    bool widthful = shape.find('o') != std::string::npos || shape.find('T') != std::string::npos ||
                    shape[0] == 'u';
    if (in.forced_width && !widthful) fail(p, "'" + base + "' has no encoding width to force");
    if (shape.find('T') != std::string::npos && in.forced_width == 3) fail(p, "computed-branch entries are 1 or 2 bytes");

    auto ops_until = [&](size_t count) {
        for (size_t k = 0; k < count; k++) {
            if (k) expect(t, i, ",", lineno);
            in.ops.push_back(parse_operand(t, i, lineno));
        }
    };
    if (shape == "o") {
        in.branch = parse_target(t, i, lineno);
    } else if (shape == "NuuT") {
        ops_until(1);
        expect(t, i, ",", lineno);
        in.base = uint32_t(parse_int(t, i, lineno, 0, 0x3FFFFF, "a base"));
        while (accept(t, i, ",")) in.table.push_back(parse_target(t, i, lineno));
    } else if (shape == "NNNNo") {
        ops_until(4);
        expect(t, i, ",", lineno);
        in.branch = parse_target(t, i, lineno);
    } else if (shape == "u*") {
        if (accept(t, i, "#")) {
            in.callee_by_index = true;
            in.callee_index = uint32_t(parse_int(t, i, lineno, 0, 0x3FFFFF, "a callee table entry"));
        } else {
            in.callee = parse_code_ref(t, i, lineno);
            if (in.callee.numeric) fail(in.callee.pos, "call takes a routine name or #entry");
        }
        in.ops = parse_args(t, i, lineno);
        r.code.push_back(std::move(ci));
        return;
    } else if (shape == "b*") {
        in.ops = parse_args(t, i, lineno);
        r.code.push_back(std::move(ci));
        return;
    } else if (shape == "E") {
        if (t[i].type != token::eol) ops_until(1);
    } else if (shape == "ADN" || shape == "BDS") {
        for (;;) {
            in.ops.push_back(parse_operand(t, i, lineno));
            if (!accept(t, i, ",")) break;
        }
        if (in.ops.size() < 2) fail(p, "'" + base + "' takes an array, subscripts and a slot");
    } else {
        ops_until(shape.size());
    }
    int dest = destination_operand(in.op->byte, in.ops.size());
    if (dest >= 0 && size_t(dest) < in.ops.size()) {
        const operand& d = in.ops[size_t(dest)];
        if (d.form == operand::number || d.form == operand::string)
            fail(d.pos, "'" + base + "' writes this operand, and a literal cannot be written (name a variable, "
                        "or the descriptor itself)");
    }
    end_of_line(t, i, lineno);
    r.code.push_back(std::move(ci));
}

// ---------------------------------------------------------------- literals

void assembler::literal_of(operand& o) {
    if (o.form == operand::number) {
        auto it = number_index_.find(o.cell);
        if (it == number_index_.end()) {
            it = number_index_.emplace(o.cell, numbers_.size()).first;
            numbers_.push_back(o.cell);
        }
        o.literal = int(it->second);
    } else if (o.form == operand::string) {
        auto it = string_index_.find(o.text);
        if (it == string_index_.end()) {
            it = string_index_.emplace(o.text, strings_.size()).first;
            strings_.push_back(o.text);
        }
        o.literal = int(it->second);
        if (explicit_pointers_ && !pointer_of_block_.count(it->second)) {
            pointer_of_block_[it->second] = pointers_.size();
            pointers_.push_back({false, 0, it->second});
        }
    }
}

void assembler::collect_literals() {
    // Order of first use: routines in order, their explicit table entries,
    // then their code.
    for (auto& r : routines_) {
        for (auto& tab : r->explicit_descs)
            for (auto& d : tab) literal_of(d.op);
        for (auto& ci : r->code)
            if (ci.kind == code_item::k_instr)
                for (auto& o : ci.in.ops) literal_of(o);
    }
}

void assembler::place_literals() {
    uint32_t off = 0;
    for (const auto& s : strings_) {
        block_offset_.push_back(off);
        off += 8 + uint32_t((s.size() + 3) & ~size_t(3));
    }
    s2_ = off;
    s3_ = uint32_t(numbers_.size() * 8);
    if (!explicit_pointers_) {
        pointers_.clear();
        for (size_t b = 0; b < strings_.size(); b++) {
            pointer_of_block_[b] = pointers_.size();
            pointers_.push_back({false, 0, b});
        }
    }
    s4_ = uint32_t(pointers_.size() * 4);
    // S9: the pointer base reaches the last S9 bytes of the pointer table.
    s9v_ = s9_ ? *s9_ : std::min<uint32_t>(s4_, 65536);
    // S8: the second number base covers what neither the first number base
    // nor the pointer base reaches.
    if (s8_) {
        s8v_ = *s8_;
    } else {
        uint64_t lo = UINT64_MAX, hi = 0;
        for (uint32_t x = 0; x < s3_; x += 8)
            if (x > 65535) { lo = std::min<uint64_t>(lo, x); hi = std::max<uint64_t>(hi, x); }
        for (uint32_t y = 0; y < s4_; y += 4) {
            uint64_t region = uint64_t(s3_) + y;
            bool by40 = y + s9v_ >= s4_ && y + s9v_ - s4_ <= 65535;
            if (!by40 && region > 65535) { lo = std::min(lo, region); hi = std::max(hi, region); }
        }
        s8v_ = lo == UINT64_MAX ? 0 : uint32_t(lo);
        if (lo != UINT64_MAX && hi - lo > 65535)
            fail({1, 1}, "the constant area is too large for 16-bit offsets (" + std::to_string(s3_ + s4_) + " bytes)");
    }
}

// ---------------------------------------------------------------- resolving

size_t assembler::canonical_item(const routine_def& r, size_t item) const {
    while (item < r.code.size() && (r.code[item].kind == code_item::k_label || r.code[item].kind == code_item::k_line))
        item++;
    return item;
}

callee_key assembler::resolve_code_ref(const code_ref& c, pos_t p) {
    if (c.numeric) return {c.routine, SIZE_MAX, c.offset};
    std::string rname = c.name, label;
    if (size_t dot = c.name.find('.'); dot != std::string::npos) {
        rname = c.name.substr(0, dot);
        label = c.name.substr(dot + 1);
    }
    auto it = routine_index_.find(rname);
    if (it == routine_index_.end()) fail(p, "unknown routine '" + rname + "'");
    routine_def& r = *routines_[it->second];
    if (label.empty()) {
        for (size_t k = 0; k < r.code.size(); k++)
            if (r.code[k].kind == code_item::k_prologue) return {r.index, k, 0};
        fail(p, "routine '" + rname + "' has no prologue to enter");
    }
    auto l = r.labels.find(label);
    if (l == r.labels.end()) fail(p, "routine '" + rname + "' has no label '" + label + "'");
    return {r.index, canonical_item(r, l->second), 0};
}

const var_info* assembler::find_var(routine_def& r, int scope, const std::string& name, pos_t p, bool& qualified) {
    qualified = false;
    if (scope >= 0) {
        auto& vars = r.prologues[size_t(scope)].vars;
        if (auto it = vars.find(name); it != vars.end()) return &it->second;
    }
    if (size_t dot = name.find('.'); dot != std::string::npos) {
        auto it = routine_index_.find(name.substr(0, dot));
        if (it == routine_index_.end()) fail(p, "unknown routine in '" + name + "'");
        routine_def& o = *routines_[it->second];
        if (o.prologues.empty()) fail(p, "routine '" + o.name + "' has no prologue");
        auto& vars = o.prologues[0].vars;
        auto v = vars.find(name.substr(dot + 1));
        if (v == vars.end()) fail(p, "routine '" + o.name + "' declares no '" + name.substr(dot + 1) + "'");
        qualified = true;
        return &v->second;
    }
    return nullptr;
}

std::optional<std::string> assembler::bif_args(int n) {
    if (const char* s = bif_shape(n)) return std::string(s);
    auto u = usage_.find(uint32_t(n));
    if (u == usage_.end() || u->second.numeric) return std::nullopt;
    callee_key k = resolve_code_ref(u->second, u->second.pos);
    routine_def& r = *routines_[k.routine];
    if (k.item < r.code.size() && r.code[k.item].kind == code_item::k_prologue)
        return r.prologues[size_t(r.code[k.item].prologue)].args;
    return std::nullopt;
}

void assembler::resolve_operand(routine_def& r, int scope, operand& o, char want) {
    char w = want == 'I' ? 'N' : want;
    if (o.prefix) {
        if (w && o.prefix != w)
            fail(o.pos, std::string("this operand is ") + table_word(w) + ", not " + table_word(o.prefix));
        w = o.prefix;
    }
    auto need = [&](char own) {
        if (w && own && own != w)
            fail(o.pos, std::string("this operand is ") + table_word(w) + ", but the value is " + table_word(own));
        if (!w) w = own;
        if (!w) fail(o.pos, "the operand's table is not known here: write N:, S:, A: or B: before it");
    };
    switch (o.form) {
    case operand::index:
        o.table = w;
        o.entry = o.idx;
        if (o.idx >= 128 && o.idx < 192)
            fail(o.pos, "entries 128 to 191 are escape entries; an operand cannot select one");
        return;
    case operand::number: {
        need('N');
        uint32_t x = uint32_t(o.literal) * 8;
        if (x <= 65535) o.desc = 32 | (x << 16);
        else if (x >= s8v_ && x - s8v_ <= 65535) o.desc = 48 | ((x - s8v_) << 16);
        else fail(o.pos, "the number literal is out of reach of both number bases");
        break;
    }
    case operand::string: {
        need('S');
        uint32_t y = uint32_t(pointer_of_block_[size_t(o.literal)]) * 4;
        uint64_t region = uint64_t(s3_) + y;
        if (y + s9v_ >= s4_ && y + s9v_ - s4_ <= 65535) o.desc = 40 | ((y + s9v_ - s4_) << 16);
        else if (region >= s8v_ && region - s8v_ <= 65535) o.desc = 48 | uint32_t((region - s8v_) << 16);
        else if (region <= 65535) o.desc = 32 | uint32_t(region << 16);
        else fail(o.pos, "the string literal is out of reach of the constant bases");
        break;
    }
    case operand::accessor: {
        need(0);
        uint32_t off = o.off;
        if (!o.off_name.empty()) {
            bool q;
            const var_info* v = find_var(r, scope, o.off_name, o.pos, q);
            if (!v) fail(o.pos, "unknown name '" + o.off_name + "'");
            off = v->offset;
            if (off > 0xFFFF) fail(o.pos, "'" + o.off_name + "' lies outside the 16-bit offsets of its frame");
        }
        o.desc = o.kind | (off << 16);
        break;
    }
    case operand::name: {
        bool qualified;
        const var_info* v = find_var(r, scope, o.text, o.pos, qualified);
        if (!v) {
            if (r.labels.count(o.text)) fail(o.pos, "'" + o.text + "' is a label, not a variable");
            fail(o.pos, "unknown name '" + o.text + "'");
        }
        if (!v->usable) fail(o.pos, "no accessor kind reaches '" + o.text + "' (a reference or a bad kind in a shared frame)");
        need(v->type);
        if (v->offset > 0xFFFF) fail(o.pos, "'" + o.text + "' lies outside the 16-bit offsets of its frame");
        uint32_t kind = v->kind;
        if (qualified && kind == 8) kind = 0;
        else if (qualified && kind == 24) kind = 16;
        o.desc = kind | (v->offset << 16);
        break;
    }
    }
    o.table = w;
}

void assembler::assign_entry(routine_def& r, operand& o) {
    if (o.form == operand::index) return;
    auto& tab = r.tables[table_of(o.table)];
    auto& lowest = r.lowest[table_of(o.table)];
    if (auto it = lowest.find(o.desc); it != lowest.end() && it->second > 0) {
        o.entry = it->second;
        return;
    }
    size_t e = 1;
    while (e < tab.size() && (tab[e] || (e >= 128 && e < 192))) e++;
    if (e >= 128 && e < 192) e = 192;
    while (e < tab.size() && tab[e]) e++;
    if (e > 16447) fail(o.pos, "the descriptor table is full");
    if (tab.size() <= e) tab.resize(e + 1);
    tab[e] = o.desc;
    lowest[o.desc] = uint32_t(e);
    o.entry = uint32_t(e);
}

std::string assembler::call_shape(routine_def& r, code_item& ci) {
    instr& in = ci.in;
    if (in.op->byte == 0x90) {
        if (in.callee_by_index) {
            for (auto& [n, c] : r.explicit_callees)
                if (n == in.callee_index) {
                    if (c.numeric) return "?";
                    callee_key k = resolve_code_ref(c, c.pos);
                    routine_def& t = *routines_[k.routine];
                    if (k.item < t.code.size() && t.code[k.item].kind == code_item::k_prologue)
                        return t.prologues[size_t(t.code[k.item].prologue)].args;
                    return "?";
                }
            return "?";
        }
        callee_key k = resolve_code_ref(in.callee, in.callee.pos);
        routine_def& t = *routines_[k.routine];
        if (k.item < t.code.size() && t.code[k.item].kind == code_item::k_prologue)
            return t.prologues[size_t(t.code[k.item].prologue)].args;
        return "?";
    }
    auto a = bif_args(in.bif);
    return a ? *a : "?";
}

void assembler::resolve_routine(routine_def& r) {
    if (r.raw_record) {
        for (auto& ci : r.code)
            if (ci.kind != code_item::k_label)
                fail(ci.pos, "a routine given as a raw record has no code of its own");
        return;
    }
    // Explicit table entries first.
    for (int t = 0; t < 4; t++) {
        for (auto& d : r.explicit_descs[t]) {
            resolve_operand(r, r.prologues.empty() ? -1 : 0, d.op, "NSAB"[t]);
            auto& tab = r.tables[t];
            if (tab.size() <= d.entry) tab.resize(d.entry + 1);
            tab[d.entry] = d.op.desc;
            auto [it, fresh] = r.lowest[t].emplace(d.op.desc, d.entry);
            if (!fresh && it->second > d.entry) it->second = d.entry;
        }
    }
    for (auto& [n, c] : r.explicit_callees) {
        if (r.callees.size() <= n) {
            r.callees.resize(n + 1);
            r.callee_pos.resize(n + 1);
        }
        r.callees[n] = resolve_code_ref(c, c.pos);
        r.callee_pos[n] = c.pos;
    }
    // Each instruction's errors are reported, not only the routine's first.
    for (auto& ci : r.code) {
        if (ci.kind != code_item::k_instr) continue;
        if (errors_.size() >= max_errors) return;
        try {
            resolve_instruction(r, ci);
        } catch (const asm_failure& f) {
            errors_.push_back({file_, f.pos.line, f.pos.col, f.reason});
        }
    }
    // Entries 128 ... 191 of a table that reaches past them are escapes.
    for (auto& tab : r.tables)
        if (tab.size() > 128)
            for (size_t e = 128; e < 192 && e < tab.size(); e++)
                if (!tab[e]) tab[e] = 64;
}

void assembler::resolve_instruction(routine_def& r, code_item& ci) {
    {
        instr& in = ci.in;
        std::string shape = in.op->shape;
        std::string want;
        if (shape == "u*" || shape == "b*") {
            want = call_shape(r, ci);
            if (want != "?") {
                // '?' positions of a bif shape take the operand's own table.
                if (want.size() != in.ops.size()) {
                    std::string what = shape == "u*" ? "the callee's prologue takes " : "bif " + std::to_string(in.bif) + " takes ";
                    fail(ci.pos, what + std::to_string(want.size()) + " operand" + (want.size() == 1 ? "" : "s") +
                                     ", not " + std::to_string(in.ops.size()));
                }
            } else {
                want.assign(in.ops.size(), '?');
            }
        } else if (shape == "ADN" || shape == "BDS") {
            want = std::string(1, shape[0]) + std::string(in.ops.size() - 2, 'I') + shape[2];
        } else if (shape == "E") {
            want = std::string(in.ops.size(), 'I');
        } else {
            for (char c : shape)
                if (std::strchr("NSABI", c)) want += c;
        }
        for (size_t k = 0; k < in.ops.size(); k++) {
            char w = want[k] == '?' ? 0 : want[k];
            resolve_operand(r, ci.scope, in.ops[k], w);
            assign_entry(r, in.ops[k]);
        }
        if (in.op->byte == 0x90) {
            if (in.callee_by_index) return;
            callee_key k = resolve_code_ref(in.callee, in.callee.pos);
            size_t e = 0;
            while (e < r.callees.size() && !(r.callees[e] && *r.callees[e] == k)) e++;
            if (e == r.callees.size()) {
                e = 0;
                while (e < r.callees.size() && r.callees[e]) e++;
                if (e == r.callees.size()) {
                    r.callees.emplace_back();
                    r.callee_pos.emplace_back();
                }
                r.callees[e] = k;
                r.callee_pos[e] = in.callee.pos;
            }
            in.callee_index = uint32_t(e);
        }
    }
}

// ---------------------------------------------------------------- layout

uint32_t assembler::operand_bytes(const operand& o) const { return o.entry >= 192 ? 2 : 1; }

void assembler::layout(routine_def& r) {
    if (r.raw_record) return;
    // Sizes that do not depend on positions.
    auto fixed_size = [&](code_item& ci) -> uint32_t {
        switch (ci.kind) {
        case code_item::k_bytes: return uint32_t(ci.bytes.size());
        case code_item::k_prologue: return uint32_t(r.prologues[size_t(ci.prologue)].bytes.size());
        case code_item::k_label: case code_item::k_line: return 0;
        case code_item::k_instr: break;
        }
        instr& in = ci.in;
        uint32_t n = 1;
        for (auto& o : in.ops) n += operand_bytes(o);
        std::string shape = in.op->shape;
        if (shape == "u*") {
            int w = in.forced_width ? in.forced_width : unsigned_width(in.callee_index);
            if (!fits_unsigned(in.callee_index, w)) fail(ci.pos, "the callee entry does not fit the forced width");
            n += uint32_t(w);
        } else if (shape == "b*") {
            n += 1;
        } else if (shape == "NuuT") {
            n += uint32_t(unsigned_width(in.base) + unsigned_width(uint32_t(in.table.size())));
        }
        return n;
    };
    std::vector<uint32_t> base_size(r.code.size());
    for (size_t k = 0; k < r.code.size(); k++) {
        base_size[k] = fixed_size(r.code[k]);
        code_item& ci = r.code[k];
        if (ci.kind == code_item::k_instr)
            ci.in.width = ci.in.forced_width ? ci.in.forced_width : 1;
    }
    auto target_item = [&](const target_ref& t) -> size_t {
        auto l = r.labels.find(t.label);
        if (l == r.labels.end()) fail(t.pos, "unknown label '" + t.label + "'");
        return l->second;
    };
    for (int round = 0;; round++) {
        uint32_t off = code_start;
        for (size_t k = 0; k < r.code.size(); k++) {
            code_item& ci = r.code[k];
            ci.offset = off;
            ci.size = base_size[k];
            if (ci.kind == code_item::k_instr) {
                std::string shape = ci.in.op->shape;
                if (shape.find('o') != std::string::npos) ci.size += uint32_t(ci.in.width);
                if (shape == "NuuT") ci.size += uint32_t(ci.in.width) * uint32_t(ci.in.table.size());
            }
            off += ci.size;
        }
        r.code_end = off;
        bool changed = false;
        for (size_t k = 0; k < r.code.size(); k++) {
            code_item& ci = r.code[k];
            if (ci.kind != code_item::k_instr) continue;
            instr& in = ci.in;
            std::string shape = in.op->shape;
            if (shape.find('o') != std::string::npos) {
                if (in.branch.raw) {
                    int w = signed_width(in.branch.offset);
                    if (!in.forced_width && w > in.width) { in.width = w; changed = true; }
                    continue;
                }
                int64_t end = int64_t(ci.offset) + ci.size;
                int64_t v = int64_t(r.code[target_item(in.branch)].offset) - end;
                int w = v < signed_min[3] || v > signed_max[3] ? 4 : signed_width(int32_t(v));
                if (!in.forced_width && w > in.width) {
                    if (w > 3) fail(ci.pos, "branch target out of reach");
                    in.width = w;
                    changed = true;
                }
            } else if (shape == "NuuT") {
                int64_t entry_end = int64_t(ci.offset) + base_size[k] + in.width;
                for (auto& t : in.table) {
                    int64_t v = t.raw ? t.offset : int64_t(r.code[target_item(t)].offset) - entry_end;
                    entry_end += in.width;
                    if (!in.forced_width && in.width == 1 && (v < -64 || v > 63)) {
                        in.width = 2;
                        changed = true;
                        break;
                    }
                }
            }
        }
        if (!changed) break;
    }
    if (r.code_end > 0xFFFF) fail(r.pos, "routine '" + r.name + "' is too large: code offsets are 16 bits");
}

void assembler::encode(routine_def& r, code_item& ci, std::vector<uint8_t>& out) {
    size_t start = out.size();
    switch (ci.kind) {
    case code_item::k_bytes: out.insert(out.end(), ci.bytes.begin(), ci.bytes.end()); return;
    case code_item::k_prologue: {
        auto& b = r.prologues[size_t(ci.prologue)].bytes;
        out.insert(out.end(), b.begin(), b.end());
        return;
    }
    case code_item::k_label: case code_item::k_line: return;
    case code_item::k_instr: break;
    }
    instr& in = ci.in;
    std::string shape = in.op->shape;
    out.push_back(in.op->byte);
    auto put_op = [&](const operand& o) {
        if (o.entry >= 192) put_unsigned(out, o.entry - 64, 2);
        else out.push_back(uint8_t(o.entry));
    };
    auto offset_to = [&](const target_ref& t, int64_t end) -> int64_t {
        if (t.raw) return t.offset;
        return int64_t(r.code[r.labels.at(t.label)].offset) - end;
    };
    auto put_branch = [&](const target_ref& t, int width) {
        int64_t end = int64_t(ci.offset) + int64_t(out.size() - start) + width;
        int64_t v = offset_to(t, end);
        if (v < signed_min[width] || v > signed_max[width])
            fail(t.pos, "branch offset " + std::to_string(v) + " does not fit " + std::to_string(width) +
                            (width == 1 ? " byte" : " bytes"));
        put_signed(out, int32_t(v), width);
    };
    if (shape == "u*") {
        int w = in.forced_width ? in.forced_width : unsigned_width(in.callee_index);
        put_unsigned(out, in.callee_index, w);
        for (auto& o : in.ops) put_op(o);
    } else if (shape == "b*") {
        out.push_back(uint8_t(in.bif & 0xFF));
        for (auto& o : in.ops) put_op(o);
    } else if (shape == "NuuT") {
        put_op(in.ops[0]);
        put_unsigned(out, in.base, unsigned_width(in.base));
        uint32_t n = uint32_t(in.table.size());
        put_unsigned(out, n, unsigned_width(n));
        for (auto& t : in.table) put_branch(t, in.width);
    } else {
        for (auto& o : in.ops) put_op(o);
        if (shape.find('o') != std::string::npos) put_branch(in.branch, in.width);
    }
    if (out.size() - start != ci.size) fail(ci.pos, "internal error: instruction size changed while encoding");
}

std::vector<uint8_t> assembler::line_table(routine_def& r) {
    std::vector<uint8_t> out;
    uint32_t emitted = 0, line = 0, inc = 0;
    bool inc_known = true, open = false;
    uint32_t open_line = 0;
    pos_t open_pos;
    auto put_inc = [&](uint32_t v, int width) {
        if (!width) width = v <= 0x7F ? 1 : 3;
        if (width == 1) {
            out.push_back(uint8_t(v));
        } else {
            out.push_back(uint8_t(0x80 | (v >> 16)));
            out.push_back(uint8_t(v >> 8));
            out.push_back(uint8_t(v));
        }
    };
    auto put_step = [&](uint32_t v, int width) {
        if (!width) width = v <= 0x1F ? 1 : 3;
        if (width == 1) {
            out.push_back(uint8_t(0xC0 | v));
        } else {
            out.push_back(uint8_t(0xE0 | (v >> 16)));
            out.push_back(uint8_t(v >> 8));
            out.push_back(uint8_t(v));
        }
    };
    auto flush = [&](uint32_t p) {
        if (!open || p <= emitted) return;
        if (open_line < line) fail(open_pos, "line numbers must increase within a unit");
        uint32_t need = open_line - line;
        if (need > 0x1FFFFF) fail(open_pos, "line increment too large for the line table");
        if (!inc_known || inc != need) {
            put_inc(need, 0);
            inc = need;
            inc_known = true;
        }
        if (p - emitted > 0x1FFFFF) fail(open_pos, "code step too large for the line table");
        put_step(p - emitted, 0);
        line = open_line;
        emitted = p;
    };
    for (auto& ci : r.code) {
        if (ci.kind != code_item::k_line) continue;
        uint32_t p = ci.offset;
        switch (ci.ldir) {
        case ld_line:
            flush(p);
            open = true;
            open_line = ci.lvalue;
            open_pos = ci.pos;
            break;
        case ld_marker:
            flush(p);
            out.push_back(ci.lbyte);
            break;
        case ld_name:
            flush(p);
            out.push_back(ci.lbyte);
            out.insert(out.end(), ci.ltext.begin(), ci.ltext.end());
            out.push_back(0);
            line = 0;
            inc_known = false;
            open = false;
            break;
        case ld_inc:
            flush(p);
            put_inc(ci.lvalue, ci.lwidth);
            inc = ci.lvalue;
            inc_known = true;
            break;
        case ld_step:
            flush(p);
            put_step(ci.lvalue, ci.lwidth);
            emitted += ci.lvalue;
            line += inc;
            open = false;
            break;
        case ld_end:
            flush(p);
            out.push_back(0xA3);
            open = false;
            break;
        case ld_raw:
            flush(p);
            out.insert(out.end(), ci.bytes.begin(), ci.bytes.end());
            break;
        }
    }
    flush(r.code_end);
    if (!r.own_line_end) out.push_back(0xA3);
    return out;
}

uint32_t assembler::code_ref_offset(const callee_key& k) const {
    if (k.item == SIZE_MAX) return k.offset;
    const routine_def& r = *routines_[k.routine];
    if (k.item >= r.code.size()) return r.code_end;
    return r.code[k.item].offset;
}

void assembler::build_record(routine_def& r) {
    std::vector<uint8_t>& out = r.out;
    if (r.raw_record) {
        out = r.record;
        return;
    }
    out.assign(record_head, 0);
    for (auto& ci : r.code) encode(r, ci, out);
    // Offsets below are relative to the code base (record start + 4).
    auto rel = [&]() { return uint32_t(out.size() - 4); };
    uint32_t line_off = rel();
    std::vector<uint8_t> lt = line_table(r);
    out.insert(out.end(), lt.begin(), lt.end());
    uint32_t table_off[4];
    for (int t = 0; t < 4; t++) {
        table_off[t] = rel() - 4;  // entry 0 is never stored
        auto& tab = r.tables[t];
        for (size_t e = 1; e < tab.size(); e++) {
            uint32_t d = tab[e] ? *tab[e] : 0;
            put16(out, d & 0xFFFF);
            put16(out, d >> 16);
        }
    }
    uint32_t callee_off = rel();
    for (size_t e = 0; e < r.callees.size(); e++) {
        if (!r.callees[e]) {
            put32(out, 0);
            continue;
        }
        const callee_key& k = *r.callees[e];
        if (k.routine >= routines_.size() && k.item != SIZE_MAX)
            fail(r.callee_pos[e], "unknown routine");
        put16(out, code_ref_offset(k));
        put16(out, k.routine);
    }
    uint32_t chan_off = 0;
    if (r.has_channels) {
        chan_off = rel();
        out.push_back(uint8_t(r.chan_entries.size()));
        out.push_back(r.chan_kind);
        put16(out, r.chan_base);
        for (int16_t c : r.chan_entries) put16(out, uint16_t(c));
    }
    if (out.size() - 4 > 0xFFFF) fail(r.pos, "routine '" + r.name + "' is too large: table offsets are 16 bits");
    set32(out, 0, r.body_length ? *r.body_length : uint32_t(out.size() - 4));
    set16(out, 4, table_off[0]);
    set16(out, 6, table_off[1]);
    set16(out, 8, table_off[2]);
    set16(out, 10, table_off[3]);
    set16(out, 12, callee_off);
    set16(out, 14, line_off);
    set16(out, 16, chan_off);
    out.insert(out.end(), r.tail.begin(), r.tail.end());
}

std::vector<uint8_t> assembler::build_image() {
    std::vector<uint8_t> img(areas_start, 0);
    std::memcpy(img.data(), magic_, 4);
    set32(img, 4, version_);
    set32(img, 24, header24_);
    // Header entry.
    uint32_t entry_routine = 0, entry_offset = 0;
    if (entry_) {
        callee_key k = resolve_code_ref(*entry_, entry_->pos);
        entry_routine = k.routine;
        entry_offset = code_ref_offset(k);
    } else if (!routines_.empty()) {
        callee_key k{0, SIZE_MAX, 0};
        for (size_t i = 0; i < routines_[0]->code.size(); i++)
            if (routines_[0]->code[i].kind == code_item::k_prologue) {
                k = {0, i, 0};
                break;
            }
        entry_offset = code_ref_offset(k);
    }
    set16(img, 28, entry_offset);
    set16(img, 30, entry_routine);
    for (auto& [n, c] : usage_) {
        callee_key k = resolve_code_ref(c, c.pos);
        set16(img, header_size + 4 * n, code_ref_offset(k));
        set16(img, header_size + 4 * n + 2, k.routine);
    }
    // String literal area.
    for (const auto& s : strings_) {
        put32(img, 2);
        put32(img, uint32_t(s.size()));
        img.insert(img.end(), s.begin(), s.end());
        while ((img.size() - areas_start) % 4) img.push_back(0);
    }
    for (uint64_t c : numbers_) {
        put32(img, uint32_t(c));
        put32(img, uint32_t(c >> 32));
    }
    for (const auto& p : pointers_) put32(img, p.raw ? p.value : block_offset_[p.block] + 4);
    size_t table = img.size();
    img.resize(img.size() + 4 * routines_.size());
    for (size_t i = 0; i < routines_.size(); i++) {
        set32(img, table + 4 * i, uint32_t(img.size()));
        img.insert(img.end(), routines_[i]->out.begin(), routines_[i]->out.end());
    }
    set32(img, 8, s2_);
    set32(img, 12, s3_);
    set32(img, 16, s4_);
    set32(img, 20, uint32_t(4 * routines_.size()));
    set32(img, 32, s8v_);
    set32(img, 36, s9v_);
    return img;
}

asm_result assembler::run() {
    asm_result res;
    auto failed = [&] {
        if (errors_.size() >= max_errors) {
            errors_.resize(max_errors);
            errors_.push_back({file_, errors_.back().line, errors_.back().column, "too many errors; stopping here"});
        }
        res.errors = errors_;
        res.bytes.clear();
        return res;
    };
    int lineno = 0;
    size_t at = 0;
    while (at <= text_.size()) {
        size_t nl = text_.find('\n', at);
        if (nl == std::string_view::npos) nl = text_.size();
        lineno++;
        parse_line(std::string(text_.substr(at, nl - at)), lineno);
        at = nl + 1;
        if (errors_.size() >= max_errors) break;
    }
    if (!raw_image_ && !entry_ && routines_.empty() && errors_.empty())
        errors_.push_back({file_, lineno, 1, "no routine: a program needs one to start at ('entry 0, 0' makes an image without one)"});
    if (open_prologue_)
        errors_.push_back({file_, open_prologue_pos_.line, open_prologue_pos_.col, "prologue without endprologue"});
    if (raw_image_ && other_statements_)
        errors_.push_back({file_, first_other_pos_.line, first_other_pos_.col,
                           "an image given by rawimage has no other statements"});
    if (!errors_.empty()) return failed();
    try {
        if (raw_image_) {
            res.bytes = raw_image_bytes_;
            return res;
        }
        collect_literals();
        place_literals();
        for (auto& r : routines_) {
            if (errors_.size() >= max_errors) break;
            try {
                size_t before = errors_.size();
                resolve_routine(*r);
                if (errors_.size() == before) layout(*r);
            } catch (const asm_failure& f) {
                errors_.push_back({file_, f.pos.line, f.pos.col, f.reason});
            }
        }
        if (errors_.empty()) {
            for (auto& r : routines_) {
                try {
                    build_record(*r);
                } catch (const asm_failure& f) {
                    errors_.push_back({file_, f.pos.line, f.pos.col, f.reason});
                }
            }
        }
        if (errors_.empty()) res.bytes = build_image();
    } catch (const asm_failure& f) {
        errors_.push_back({file_, f.pos.line, f.pos.col, f.reason});
    }
    if (!errors_.empty()) return failed();
    // Symbols for tests.
    for (auto& r : routines_) {
        asm_symbol rs{r->index, 0, 0};
        for (auto& ci : r->code)
            if (ci.kind == code_item::k_prologue) {
                rs.value = ci.offset;
                break;
            }
        res.symbols[r->name] = rs;
        for (auto& [name, item] : r->labels) res.symbols[r->name + "." + name] = {r->index, r->code[item].offset, 0};
        if (!r->prologues.empty())
            for (auto& [name, v] : r->prologues[0].vars)
                res.symbols.emplace(r->name + "." + name, asm_symbol{r->index, v.offset, v.kind});
    }
    return res;
}

}  // namespace

asm_result assemble(std::string_view text, std::string_view filename) {
    assembler a(text, filename);
    return a.run();
}
