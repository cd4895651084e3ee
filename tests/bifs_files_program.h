// Small B-code programs for the file, System, time and execution bifs: the
// statements of a test run inside one protected block whose handler puts
// the raised code into `code` (0 when nothing was raised).
#pragma once

#include <string>

#include "harness.h"

// `decls` declares the variables (`code` is declared already), `body` is
// the code under test.
inline std::string protected_program(const std::string& decls, const std::string& body) {
    return "entry main\n"
           "routine main\n"
           "  prologue unit\n"
           "    num code\n" +
           decls +
           "\n"
           "  endprologue\n"
           "  line 10\n"
           "  protect\n"
           "  line 20\n" +
           body +
           "\n"
           "  jmp done\n"
           "  handler\n"
           "  line 30\n"
           "  bif 38(code)\n"
           "  endhandler\n"
           "done:\n"
           "  line 40\n"
           "  end 0\n";
}

// A text as a string literal of the assembly form.
inline std::string lit(const std::string& s) {
    std::string out = "\"";
    static const char hex[] = "0123456789abcdef";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c >= 0x7F) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}
