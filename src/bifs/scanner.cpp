// Source-line scanner bifs: bif 97 starts scanning a line of BASIC text and
// returns its leading line number; each bif 98 delivers the next token into
// the cells that bif 97 named.
//
// The scanner works on its own copy of the line, so nothing the program
// does to the string (or to the memory it lived in) can pull the text from
// under a scan in progress.
#include <string>

#include "bifs/args.h"
#include "bifs/bifs.h"
#include "vm/operands.h"
#include "vm/values/number.h"
#include "vm/values/string.h"

namespace {

// Character classes; a token of a single-character class has the class as
// its kind.
enum : uint8_t {
    cc_equal = 1,
    cc_greater = 2,
    cc_less = 4,
    cc_other = 23,
    cc_blank = 22,
    cc_comment = 24,
    cc_letter = 25,
    cc_digit = 26,  // digits and "."
    cc_quote = 27,
};

enum : int32_t {
    tk_name = 23,
    tk_string_name = 24,
    tk_integer = 25,
    tk_number = 26,
    tk_quoted = 27,
    tk_end = 28,
    tk_other = 29,
    tk_bad_number = 30,
    tk_unclosed = 31,
};

struct class_table {
    uint8_t c[256];
    constexpr class_table() : c() {
        for (int i = 0; i < 256; ++i) c[i] = cc_other;
        c['='] = cc_equal;
        c['>'] = cc_greater;
        c['<'] = cc_less;
        const char* singles = "&^+-*/";
        for (int i = 0; singles[i]; ++i) c[uint8_t(singles[i])] = uint8_t(7 + i);
        c['('] = c['['] = 13;
        c[')'] = c[']'] = 14;
        const char* marks = "#,;:?{}";
        for (int i = 0; marks[i]; ++i) c[uint8_t(marks[i])] = uint8_t(15 + i);
        c[' '] = c['\t'] = cc_blank;
        c['!'] = cc_comment;
        for (int i = 'A'; i <= 'Z'; ++i) c[i] = c[i + 32] = cc_letter;
        for (int i = '0'; i <= '9'; ++i) c[i] = cc_digit;
        c['.'] = cc_digit;
        c['"'] = cc_quote;
    }
};

constexpr class_table classes;

inline bool is_digit(uint8_t c) { return uint8_t(c - '0') < 10; }
inline bool is_relational(uint8_t k) { return k == cc_equal || k == cc_greater || k == cc_less; }

// Scanner state between bif 97 and the bif 98 calls.
struct scanner_state {
    bool started = false;
    std::string line;    // the scanner's own copy of the line
    size_t pos = 0;      // next character to scan
    vmaddr kind_cell = 0;
    vmaddr text_cell = 0;
    vmaddr column_cell = 0;
};

scanner_state scan;

// The number at the start of the line: -1 without digits, 0 when a letter
// follows the digits or the number passes 999999.
int32_t leading_line_number() {
    const std::string& s = scan.line;
    int32_t number = 0;
    size_t i = 0;
    while (i < s.size() && is_digit(uint8_t(s[i]))) {
        number = number * 10 + (s[i] - '0');
        ++i;
        if (number > 999999) {
            scan.pos = i;
            return 0;
        }
    }
    scan.pos = i;
    if (i == 0) return -1;
    if (i < s.size() && classes.c[uint8_t(s[i])] == cc_letter) return 0;
    return number;
}

// A number starting at `i`; returns its kind and sets `end` after it.
int32_t scan_number(size_t i, size_t& end) {
    const std::string& s = scan.line;
    size_t n = s.size();
    bool digits = false, dot = false, exponent = false;
    while (i < n) {
        uint8_t c = uint8_t(s[i]);
        if (is_digit(c)) {
            digits = true;
            ++i;
        } else if (c == '.') {
            if (dot || exponent) {
                end = i;
                return tk_bad_number;
            }
            dot = true;
            ++i;
        } else if ((c == 'e' || c == 'E') && digits && !exponent) {
            size_t j = i + 1;
            if (j < n && (s[j] == '+' || s[j] == '-')) ++j;
            if (j >= n || !is_digit(uint8_t(s[j]))) {
                // "e" without an exponent after it: a letter after the number.
                end = i;
                return tk_bad_number;
            }
            exponent = true;
            i = j;
        } else {
            break;
        }
    }
    end = i;
    if (!digits) return tk_bad_number;
    if (i < n && classes.c[uint8_t(s[i])] == cc_letter) return tk_bad_number;
    return dot || exponent ? tk_number : tk_integer;
}

}  // namespace

void scanner_reset() { scan = scanner_state{}; }

void bif_scan_start() {
    vmaddr line = string_operand();
    scan.kind_cell = number_operand();
    scan.text_cell = string_operand();
    scan.column_cell = number_operand();
    vmaddr out = number_operand();
    str_bytes s = cell_bytes(line);
    scan.line.assign(reinterpret_cast<const char*>(s.p), s.n);
    scan.started = true;
    set_integer(out, leading_line_number());
}

void bif_scan_token() {
    if (!scan.started) return;  // no line to scan: nothing to deliver
    const std::string& s = scan.line;
    size_t n = s.size();
    size_t i = scan.pos;
    while (i < n && classes.c[uint8_t(s[i])] == cc_blank) ++i;
    size_t start = i;
    // The end of the line reads as a comment mark.
    uint8_t cls = i < n ? classes.c[uint8_t(s[i])] : uint8_t(cc_comment);
    int32_t kind;
    size_t end = i + 1;
    // The delivered text: empty, the characters start .. end as written,
    // or (names) a lower-cased copy.
    size_t text_len = 0;
    std::string lowered;
    const char* text = s.data() + start;

    if (is_relational(cls)) {
        uint8_t next = i + 1 < n ? classes.c[uint8_t(s[i + 1])] : 0;
        if (is_relational(next) && next != cls) {
            kind = cls | next;
            end = i + 2;
        } else {
            kind = cls;
        }
    } else if (cls >= 7 && cls <= 21) {
        kind = cls;
    } else if (cls == cc_other) {
        kind = tk_other;
    } else if (cls == cc_comment) {
        kind = tk_end;
        end = i;
    } else if (cls == cc_letter) {
        size_t j = i;
        while (j < n && (classes.c[uint8_t(s[j])] == cc_letter || is_digit(uint8_t(s[j])) || s[j] == '_'))
            ++j;
        kind = tk_name;
        if (j < n && s[j] == '$') {
            ++j;
            kind = tk_string_name;
        }
        lowered.assign(s, i, j - i);
        for (char& c : lowered)
            if (c >= 'A' && c <= 'Z') c = char(c + 32);
        text = lowered.data();
        text_len = lowered.size();
        end = j;
    } else if (cls == cc_digit) {
        kind = scan_number(i, end);
        if (kind != tk_bad_number) text_len = end - start;
    } else {  // cc_quote
        size_t j = i + 1;
        kind = tk_unclosed;
        end = n;
        while (j < n) {
            if (s[j] == '"') {
                if (j + 1 < n && s[j + 1] == '"') {
                    j += 2;
                    continue;
                }
                kind = tk_quoted;
                end = j + 1;
                text_len = end - start;
                break;
            }
            ++j;
        }
    }

    // The text first: it is the only write that can fail (1106).
    if (text_len == 0) string_assign(scan.text_cell, empty_string);
    else string_set_bytes(scan.text_cell, text, int32_t(text_len));
    set_integer(scan.kind_cell, kind);
    set_integer(scan.column_cell, int32_t(start + 1));
    scan.pos = end;
}
