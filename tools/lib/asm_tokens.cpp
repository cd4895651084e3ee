// Assembler phase 1: a line of text to tokens.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <unordered_map>

#include "asm_model.h"

namespace asm_impl {

std::string byte_name(unsigned char c) {
    // Four characters and the terminator fit. The argument is unsigned so that bytes from 0x80 up
    // print as two digits rather than sign-extended.
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", c);
    return buf;
}

namespace {

// The cast matters: the character class functions are undefined for negative values, which a plain
// char can hold for non-ASCII bytes.
bool ident_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool ident_char(char c) {
    // The dot is part of an identifier, so "main.loop" arrives as one token and is split only when
    // the reference is resolved.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '.';
}

}  // namespace

std::vector<token> tokenize(std::string_view s, int line) {
    std::vector<token> out;
    size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        // Ends the line only between tokens; a semicolon inside quotes is consumed by the string
        // branch below.
        if (c == ';') break;
        if (c == ' ' || c == '\t' || c == '\r') { i++; continue; }
        token t;
        // Columns count bytes from 1, and a tab counts as one.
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
                    // Tested before the shift: if the top four bits are in use, the next digit
                    // would push them out. Sixteen significant digits fit, a seventeenth sets
                    // too_big, and leading zeros do not count. The token is still produced, with
                    // ival wrapped.
                    if (t.ival >> 60) t.too_big = true;
                    t.ival = t.ival * 16 + d;
                    j++;
                }
                if (j == start) fail({line, t.col}, "hexadecimal number without digits");
            } else {
                while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) j++;
                bool is_float = false;
                // A dot belongs to the number only if a digit follows. In "1." it is left over and
                // is then rejected as an unexpected character.
                if (j < s.size() && s[j] == '.' && j + 1 < s.size() &&
                    std::isdigit(static_cast<unsigned char>(s[j + 1]))) {
                    is_float = true;
                    j++;
                    while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) j++;
                }
                if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
                    // The exponent is looked at ahead and taken only if it has a digit. For "1e+"
                    // j stays on the 'e', which the check after the number then rejects.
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
                // Set for integers as well, so a decimal too big for ival still has a value as a
                // double.
                t.fval = std::strtod(text.c_str(), nullptr);
                if (!is_float) {
                    for (char d : text) {
                        // Leaves room for any next digit, so the largest decimal not flagged is
                        // 18446744073709551609.
                        if (t.ival > (UINT64_MAX - 9) / 10) t.too_big = true;
                        t.ival = t.ival * 10 + uint64_t(d - '0');
                    }
                }
            }
            // Catches "12abc" at the 'a' instead of splitting it into a number and a name.
            if (j < s.size() && ident_char(s[j]) && s[j] != '.')
                fail({line, int(j) + 1}, "unexpected character after a number");
            t.text = std::string(s.substr(i, j - i));
            i = j;
        } else if (c == '"') {
            t.type = token::string;
            size_t j = i + 1;
            for (;;) {
                // The error points at the opening quote, since the end of the line says little
                // about where the string began.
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
                    // The text may contain NUL bytes, so its length has to come from the
                    // std::string, not from a terminator.
                    case '0': t.text += '\0'; break;
                    case '"': t.text += '"'; break;
                    case '\\': t.text += '\\'; break;
                    case 'x': {
                        if (j + 2 > s.size() || !std::isxdigit(static_cast<unsigned char>(s[j])) ||
                            !std::isxdigit(static_cast<unsigned char>(s[j + 1])))
                            fail({line, int(j) - 1}, "\\x needs two hexadecimal digits");
                        // Exactly two digits are taken, so "\x414" is the letter A followed by the
                        // digit 4.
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
    // The list always ends with this token, even for a blank line, so it is never empty. Its
    // column is one past the full line, also when a comment ended the scan earlier.
    token e;
    e.type = token::eol;
    e.col = int(s.size()) + 1;
    out.push_back(e);
    return out;
}

}  // namespace asm_impl
