// Assembler phase 2: tokens to routines, prologues and code items.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <unordered_map>

#include "asm_model.h"
#include "bif_names.h"

namespace asm_impl {

// The result is used as an index into routine_def's four tables and into the val and ref item
// lists, so this order has to match theirs. Callers must pass one of the known letters before
// indexing, because others give -1.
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


// A mismatch throws at the column of the offending token and leaves i where it was. Reading t[i]
// stays in bounds because a token list ends in an eol token and eol is not punctuation, so it is
// not stepped over here.
void assembler::expect(std::vector<token>& t, size_t& i, const char* p, int lineno) {
    if (t[i].type == token::punct && t[i].text == p) {
        i++;
        return;
    }
    fail({lineno, t[i].col}, std::string("expected '") + p + "'");
}

// Moves past the token only on a match, which lets callers treat punctuation as optional, such as
// the '=' in usage and callee statements, and drive comma-separated lists with it.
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

// Reads an optional sign and an integer and checks it against lo and hi, both included. Callers
// rely on that range when they cast the result to a narrower type. Range errors point at the sign,
// if there is one, rather than at the digits.
int64_t assembler::parse_int(std::vector<token>& t, size_t& i, int lineno, int64_t lo, int64_t hi,
                             const char* what) {
    int col = t[i].col;
    bool neg = false;
    if (accept(t, i, "-")) neg = true;
    else accept(t, i, "+");
    if (t[i].type != token::number || t[i].is_float) fail({lineno, t[i].col}, std::string("expected ") + what);
    // The magnitude has to fit int64_t before the conversion, which also means that negating it
    // cannot overflow.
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
        // The number is taken as the bit pattern of the cell without conversion: cell(5) is the
        // pattern 5, whereas a plain 5 goes through integer_cell.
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
        // The sign is applied before this test, so -2147483648 still becomes an integer cell while
        // 2147483648 becomes a double.
        if (v >= INT32_MIN && v <= INT32_MAX) return integer_cell(int32_t(v));
        return double_cell(double(v));
    }
    double d = n.is_float ? n.fval : double(n.ival);
    if (neg) d = -d;
    if (std::isinf(d)) fail({lineno, col}, "number literal out of range");
    return double_cell(d);
}

// Strings give their bytes and numbers one byte each, so -1 and 255 both yield 0xFF. The list must
// run to the end of the line, which is checked here; callers therefore do not call end_of_line
// themselves.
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

// Guards statements that need a routine. Code reached through routine_statement, such as
// instruction, can then use cur_ directly.
routine_def& assembler::cur(pos_t p, const char* what) {
    if (!cur_) fail(p, std::string(what) + " outside a routine");
    return *cur_;
}

// Classifies an operand by its first token or two and stores it as written. Names, literals and
// accessors get their table and entry later, in the resolving phase. The order of the tests
// matters: cell followed by '(' has to be seen as a number before the plain identifier case takes
// it as a name.
operand assembler::parse_operand(std::vector<token>& t, size_t& i, int lineno) {
    operand o;
    o.pos = {lineno, t[i].col};
    // Looking at t[i + 1] stays in bounds because t[i] is known to be an identifier, so at least
    // the eol token follows. The same form is excluded from labels in statement.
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
        // With desc the kind is given as a number; another word has to be a known accessor name.
        // Both ways lead to the same fields, so desc can express kinds that have no name.
        if (k.text == "desc") {
            i += 2;
            o.kind = uint32_t(parse_int(t, i, lineno, 0, 65535, "an accessor kind"));
            expect(t, i, ",", lineno);
        } else {
            if (!accessor_by_name(k.text, o.kind)) fail(o.pos, "unknown accessor '" + k.text + "'");
            i += 2;
        }
        // An offset given by a name stays in off_name, because the frame offsets of variables
        // belong to a prologue and are looked up with the item's scope.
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

// The sign decides the form: +5 or -5 is a distance used as it is, a word is a label, and a bare 5
// is refused. Labels are not looked up here because a branch may go forward to one not yet read;
// layout does that.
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

// A leading number means a routine index and a code offset, separated by a comma. A name is kept
// as text, so a reference can precede the routine it names.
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

// Accepts the arguments in parentheses, after a comma, or directly after the word, and also no
// arguments at all. It checks for the end of the line itself, so callers can store the instruction
// straight away.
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

// The line is the unit of error recovery: the first failure in it is recorded and the rest of the
// line is dropped, then the next line is parsed with the state left so far. Checks in a statement
// therefore mostly come before its changes to the model.
void assembler::parse_line(const std::string& line, int lineno) {
    try {
        // Control bytes are refused anywhere, comments included: a text
        // form is text, and a stray NUL usually means a binary file.
        for (size_t k = 0; k < line.size(); k++) {
            // The cast matters where char is signed: bytes from 0x80 up would be negative and
            // count as control bytes. Carriage return is let through, so lines ending in CR LF are
            // accepted.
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

// While a prologue is open, lines go to prologue_statement, so its words do not compete with
// mnemonics or labels. Otherwise a line is an optional label followed by at most one statement.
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
        // A dot separates routine and label in a reference such as R.label, so neither name may
        // contain one.
        if (name.find('.') != std::string::npos) fail(p, "a label name cannot contain '.'");
        if (r.labels.count(name)) fail(p, "label '" + name + "' is already defined in this routine");
        code_item ci;
        ci.kind = code_item::k_label;
        ci.pos = p;
        ci.label = name;
        ci.scope = int(r.prologues.size()) - 1;
        // The index is taken before the push, so the label refers to its own item. That item takes
        // no space but receives an offset from layout.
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
    // This records whether something besides rawimage occurs and where it first did. Lines that
    // returned earlier need not be noted: labels and prologue contents require a routine statement
    // before them, which has already set the flag.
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
        // The index is the size before the push, equal to r->index, and is the number under which
        // callee and entry references name the routine.
        routine_index_[name] = routines_.size();
        // cur_ stays valid as routines_ grows, because the vector moves the unique_ptr and not the
        // routine it owns.
        cur_ = r.get();
        routines_.push_back(std::move(r));
    } else if (word == "entry") {
        code_ref c = parse_code_ref(t, i, lineno);
        end_of_line(t, i, lineno);
        // The reference is stored after the whole statement has been checked, so a faulty line
        // leaves an earlier entry in place. A second valid entry statement replaces the first.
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
        // Negative values are allowed as another way to write the 32 bits: -1 is stored as
        // 0xFFFFFFFF.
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
            // A repeated value is stored again, so the listed positions are kept, but emplace does
            // not replace an existing key. For 7, 9, 7 the cells are 0, 1 and 2, and looking up 7
            // gives 0.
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
                    // A string that is not yet in the area is added as a new block with the next
                    // index, so the pointers statement need not be preceded by strings. A known
                    // string reuses its first block.
                    it = string_index_.emplace(s, strings_.size()).first;
                    strings_.push_back(s);
                }
                e.block = it->second;
                // If several pointers name the same block, the first one remains the block's entry
                // in the map, though the later ones are still written to the table.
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
        // Several rawimage statements join into one image, and the position of the first is kept
        // for messages.
        if (!raw_image_) raw_image_pos_ = p;
        raw_image_ = true;
        if (t[i].type == token::eol) return;  // an empty image
        std::vector<uint8_t> b = parse_bytes(t, i, lineno);
        raw_image_bytes_.insert(raw_image_bytes_.end(), b.begin(), b.end());
    }
}

// Handles line-table directives, data, tables and raw parts of a routine, and hands a word it does
// not know to instruction. Items are appended in text order, which is the order layout and encode
// walk through.
void assembler::routine_statement(const std::string& word, std::vector<token>& t, size_t& i, int lineno) {
    pos_t p{lineno, t[i - 1].col};
    routine_def& r = cur(p, ("'" + word + "'").c_str());
    // The scope is the latest prologue so far, or -1 before the first. It decides which variable
    // names the item sees, so names change with the prologue as the text goes on.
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
#define LN_RANGE(name, first, last)
#define LN_MARK(byte, name) {#name, byte},
#define LN_END(byte, name)
#define LN_NAME(byte, name)
#include "vm/line_table.def"
#undef LN_RANGE
#undef LN_MARK
#undef LN_END
#undef LN_NAME
    };
    // Splits a width suffix from the word: inc.3 becomes inc with width 3. Only a final dot with
    // one digit from 1 to 3 counts; other words keep width 0, meaning that the width is chosen
    // automatically.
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
        // A prologue starts with one part, so parts.back() exists for the declarations that
        // follow.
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
        // This points into a vector that would move its elements when it grows. It holds because
        // no prologue can be added while one is open: statement sends the lines to
        // prologue_statement until endprologue clears the pointer.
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
        ci.lbyte = word == "unitname" ? ln_unitname : ln_routinename;
        ci.ltext = parse_string(t, i, lineno);
        // The name is written with a terminating zero byte, so a NUL inside would end it early and
        // its remaining bytes would be read as line-table entries.
        if (ci.ltext.find('\0') != std::string::npos) fail(p, "a line-table name cannot hold a NUL byte");
        end_of_line(t, i, lineno);
        add(std::move(ci));
        return;
    }
    if (base == "inc" || base == "step") {
        code_item ci = line_item(base == "inc" ? ld_inc : ld_step);
        ci.lvalue = uint32_t(parse_int(t, i, lineno, 0, 0x1FFFFF, base == "inc" ? "a line increment" : "a code step"));
        ci.lwidth = width;
        // The common suffix parsing lets 2 through, but increments and steps have no such form.
        // The limits for one byte are checked here because put_inc and put_step do not check a
        // given width.
        if (width == 2) fail(p, "line table entries are 1 or 3 bytes");
        if (width == 1 && ci.lvalue > (base == "inc" ? 0x7Fu : 0x1Fu))
            fail(p, "value does not fit the 1-byte entry");
        end_of_line(t, i, lineno);
        add(std::move(ci));
        return;
    }
    if (word == "endtable") {
        end_of_line(t, i, lineno);
        // With this flag line_table adds no end entry of its own. lbytes sets it as well, even
        // with no bytes given, which is a way to leave the end entry out.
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
        // The numbers are those of table_of, in the order N, S, A, B, and select the list that the
        // explicit entries go to.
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
        // The number of channels is written as a single byte in front of the list, so it has to be
        // bounded.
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
        // A raw record replaces what would be built: layout returns at once and build_record
        // copies these bytes unchanged. Several record statements are joined in order.
        r.raw_record = true;
        std::vector<uint8_t> b = parse_bytes(t, i, lineno);
        r.record.insert(r.record.end(), b.begin(), b.end());
        return;
    }
    if (word == "endprologue") fail(p, "endprologue without prologue");
    instruction(word, t, i, lineno);
}

// Adds one declaration to the open prologue's last part. Frame offsets are not assigned here,
// because they depend on how many cells and slots the whole part has; finish_prologue does that at
// endprologue.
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
            // A string with a maximum length becomes an item of its own with the length in three
            // bytes, high byte first: 300 is stored as 0, 1, 44. A plain string has no item and is
            // just counted with the string locals.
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
        // Without '*' a string array gets the largest positive 32-bit length and a number array
        // gets 0. A length in the text replaces either default.
        uint32_t maxlen = d.code == item_num_array ? 0 : 0x7FFFFFFF;
        if (accept(t, i, "*")) maxlen = uint32_t(parse_int(t, i, lineno, 0, UINT32_MAX, "a maximum length"));
        end_of_line(t, i, lineno);
        d.extra.push_back(uint8_t(dims.size()));
        // A dimension is stored as its lower bound and its number of elements, not as two bounds:
        // 5 to 9 becomes 5 and 5, and 1 to 0 becomes 1 and 0.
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
        // A number passed by value lives in a cell; the other value parameters take an owned slot.
        // ref and result parameters take reference slots, which finish_prologue keeps behind the
        // owned ones.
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
    // Takes either a count or a list of names, whose length is then the count. Reserved slots have
    // no type and are treated as references, so no owned slot may follow them in the same part.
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
        // Ends the current part as a shared frame and opens the next, so the last part is the
        // routine's own frame. The function returns at once because emplace_back may move the
        // parts and leave the reference part dangling.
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
        // A raw item is written as given, but finish_prologue sets aside no cell or slot for it. A
        // text that uses one can state the frame with size, numcount and strcount.
        d.raw = true;
        d.code = b[0];
        d.extra.assign(b.begin() + 1, b.end());
        push(std::move(d));
        return;
    }
    // These replace the values finish_prologue would compute. size is in the stored unit, half the
    // frame's bytes, so size 30 means a frame of 60.
    if (word == "size" || word == "numcount" || word == "strcount") {
        uint32_t v = uint32_t(parse_int(t, i, lineno, 0, 0x3FFFFF, "a count"));
        end_of_line(t, i, lineno);
        (word == "size" ? part.c : word == "numcount" ? part.n : part.m) = v;
        return;
    }
    fail(p, "expected a declaration or endprologue, found '" + word + "'");
}

// For each part this first sorts the declarations into cells and slots, then writes the sizes and
// items, and last gives the names their offsets. The result is the byte string that layout
// measures and encode copies for the k_prologue item.
void assembler::finish_prologue(routine_def& r, prologue_def& pd) {
    // Lay the frame out as the run-time's prologue does: cells upward from
    // FP - size + 4, slots downward from FP - 40.
    auto& out = pd.bytes;
    for (size_t pi = 0; pi < pd.parts.size(); pi++) {
        pro_part& part = pd.parts[pi];
        bool own = pi + 1 == pd.parts.size();
        uint32_t cell_kind = 8, ref_kind = 24;
        bool refs_usable = true, cells_usable = true;
        // In a shared part, cells and owned slots get the kinds 72, 80 and 88 for the shared kinds
        // 9, 10 and 11. With another kind, and for references, the names are still declared but
        // marked unusable, so that they remain known when a reference is resolved.
        if (!own) {
            if (part.shared_kind >= 9 && part.shared_kind <= 11) cell_kind = 72 + 8u * (part.shared_kind - 9u);
            else cells_usable = false;
            refs_usable = false;
        }
        struct cell_name { std::string name; char type; pos_t pos; };
        std::vector<cell_name> cells;
        struct slot_name { std::string name; char type; bool ref; pos_t pos; };
        std::vector<slot_name> slots;
        // Plain locals come first whatever their place in the text. With "str a*10" followed by
        // "str b", b gets the first slot and a the second.
        for (auto& [n, p] : part.num_locals) cells.push_back({n, 'N', p});
        for (auto& [n, p] : part.str_locals) slots.push_back({n, 'S', false, p});
        bool seen_ref = false;
        for (const decl& d : part.items) {
            if (d.raw) continue;
            if (d.is_cell) cells.push_back({d.names[0], d.type, d.pos});
            if (d.is_slot) {
                // Owned slots must form one run before the references. After "ref num a", a
                // "numarr b()" is refused, while a plain str local is still fine because it was
                // placed ahead of the items.
                if (!d.is_ref && seen_ref)
                    fail(d.pos, "an owned slot after a reference slot: the frame would release the reference");
                if (d.is_ref) seen_ref = true;
                uint32_t k = d.code == item_reserve ? d.slots : 1;
                for (uint32_t s = 0; s < k; s++)
                    slots.push_back({s < d.names.size() ? d.names[s] : std::string(), d.type, d.is_ref, d.pos});
            }
            if (d.code == item_channel && !own) fail(d.pos, "channel parameters belong to the routine's own frame");
        }
        // Two cells and one slot give 36 + 8 * 3 = 60 bytes. The stored value is half of that, 30.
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
        // Slots without a name still use up a position but define nothing. Names are shared by the
        // parts of a prologue, so the same name in a shared frame and in the own frame is an
        // error.
        auto define = [&](const std::string& name, var_info v) {
            if (name.empty()) return;
            if (pd.vars.count(name)) fail(v.pos, "'" + name + "' is already declared in this prologue");
            pd.vars[name] = v;
        };
        // Cells count down from the far end of the frame and slots count up from 40, so they meet
        // without overlapping. In the frame of 60 bytes the two cells get 56 and 48 and the slot
        // gets 40.
        for (size_t k = 0; k < cells.size(); k++)
            define(cells[k].name, {cell_kind, fsize - 4 - 8 * uint32_t(k), cells[k].type, cells_usable, cells[k].pos});
        for (size_t k = 0; k < slots.size(); k++) {
            bool ref = slots[k].ref;
            define(slots[k].name, {ref ? ref_kind : cell_kind, 40 + 8 * uint32_t(k), slots[k].type,
                                   ref ? refs_usable : cells_usable, slots[k].pos});
        }
        // Collects one letter for each item that item_arg knows as a parameter, in declaration
        // order across the parts. Raw items take part too, since just their code is looked at.
        for (const decl& d : part.items)
            if (char a = item_arg(d.code)) pd.args += a;
    }
    out.push_back(pd.end_item);
    (void)r;
}

// Parses one instruction according to the shape string of its mnemonic, which tells the operands
// to expect. Names, callees and labels stay unresolved in the stored item.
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
        // One name can belong to several bifs, and picking one would hide the choice, so the
        // message lists the numbers instead.
        if (numbers.size() > 1) {
            std::string list;
            for (int n : numbers) list += (list.empty() ? "" : ", ") + std::to_string(n);
            fail({lineno, t[i].col}, "'" + t[i].text + "' names bifs " + list + ": write the number");
        }
        in.bif = numbers[0];
        // Numbers from 256 use the second opcode, and encode then writes the low byte alone: bif
        // 300 is stored as opc_bif2 followed by 44. Writing bif2 44 gives the same bytes.
        in.op = op_by_byte(in.bif < 256 ? opc_bif : opc_bif2);
        i++;
    } else if (base == "bif") {
        in.bif = int(parse_int(t, i, lineno, 0, 511, "a bif number"));
        in.op = op_by_byte(in.bif < 256 ? opc_bif : opc_bif2);
    } else if (base == "bif2") {
        in.bif = 256 + int(parse_int(t, i, lineno, 0, 255, "a bif number below 256"));
        in.op = op_by_byte(opc_bif2);
    } else {
        in.op = op_by_mnemonic(base);
    }
    if (!in.op) fail(p, "unknown mnemonic '" + word + "'");
    std::string shape = in.op->shape;
    // A width can be forced where the encoding has a branch distance, a branch table or a leading
    // unsigned number. For other shapes a suffix is an error rather than being ignored.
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
        // The entry count, the second u of the shape, is not written in the text; layout and
        // encode take it from the length of the table.
        ops_until(1);
        expect(t, i, ",", lineno);
        in.base = uint32_t(parse_int(t, i, lineno, 0, 0x3FFFFF, "a base"));
        while (accept(t, i, ",")) in.table.push_back(parse_target(t, i, lineno));
    } else if (shape == "NNNNo") {
        ops_until(4);
        expect(t, i, ",", lineno);
        in.branch = parse_target(t, i, lineno);
    } else if (shape == "u*") {
        // #n names a callee table entry directly, while a name gets its entry in the resolving
        // phase. A numeric routine and offset is refused here and belongs in a callee statement.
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
        // The number of subscripts is open, so the list runs as far as the commas do. The check
        // after it asks for an array and one more operand at least.
        for (;;) {
            in.ops.push_back(parse_operand(t, i, lineno));
            if (!accept(t, i, ",")) break;
        }
        if (in.ops.size() < 2) fail(p, "'" + base + "' takes an array, subscripts and a slot");
    } else {
        // The remaining shapes have one letter per operand, so the length of the string is the
        // operand count, and an empty shape takes none.
        ops_until(shape.size());
    }
    // The position of the written operand can depend on the operand count, so this has to follow
    // the parsing. A negative result means there is none to check. The #n form passes, since it
    // names a table entry and not a literal.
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

}  // namespace asm_impl
