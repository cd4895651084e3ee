/*
 * Turns the bif register into rows the tools can search by number or by name, and into the text of
 * the reference page. The rows are expanded from register.def when this unit is compiled and are
 * not changed afterwards, so lookups can hand out pointers and references into them. The page
 * joins those rows with operand shapes from bif_shape, the native-code checks from register.h, the
 * status constants and a hand-kept list of error codes. The rows are built during static
 * initialization, so initializers of globals in other units must not count on them.
 */
#include "bif_names.h"

#include <map>

#include "bifs/bif_shapes.h"
#include "bifs/files.h"
#include "bifs/register.h"

namespace {

// An entry of the register gives seven arguments; this expansion keeps four, in the order of
// bif_doc's fields. A field moved in bif_doc must be moved here too, because name, what and errors
// are all plain strings and a swap would still compile. The shape is dropped and fetched later by
// number.
const std::vector<bif_doc> rows = {
#define BIF(number, name, shape, handler, decoded, what, errors) {number, name, what, errors},
#include "bifs/register.def"
#undef BIF
};

// The codes the run-time raises natively, with the texts the language
// library gives them (the texts themselves live in the image).
struct error_row {
    int code;
    const char* text;
    const char* where;
};
// Nothing sorts this list: the page shows it in the order written, positive codes rising, then
// negative ones by growing magnitude. A new code has to be put in its place by hand.
const error_row error_rows[] = {
    {1, "(the library's text for code 1)", "System, setting the clock from a string that is not 8 bytes"},
    {1002, "Overflow.", "any infinite number result; scale_by_power_of_two, DIVIDE"},
    {1003, "Overflow in numeric function.", "EXP, SINH, COSH"},
    {1106, "String too long in assignment.", "any string result longer than its target's maximum length"},
    {2001, "Subscript out of bounds.", "array element instructions"},
    {3001, "Division by zero.", "div, DIVIDE"},
    {3004, "LOG of number <= 0.", "LOG, LOG2, LOG10"},
    {3005, "SQR of negative number.", "SQR"},
    {3007, "ASIN or ACOS argument must be between 1 and -1.", "ASIN, ACOS"},
    {4004, "SIZE index out of range.", "SIZE"},
    {4008, "LBOUND index out of range.", "LBOUND"},
    {5000, "Out of memory.", "any allocation; frames and GOSUB without stack"},
    {5001, "Array too large.", "array items and redim_by_bounds"},
    {6005, "Illegal array bounds.", "redim_by_bounds, join_split"},
    {9001, "File is read or write protected.", "System"},
    {9002, "Trouble using disk or printer.", "System"},
    {9003, "No such file.", "System, current_directory"},
    {10002, "RETURN without GOSUB.", "return, hret"},
    {10005, "Program not available for CHAIN.", "execute_program"},
    {-555, "System error.", "RETRY, CONTINUE, pass_on_exception without a recorded error"},
    {-3051, "Argument too large or small for accurate result.", "DIVIDE"},
    {-4020, "Improper NUM string.", "NUM"},
    {-4021, "(no library text: a keyed table that is damaged)", "hash_store"},
    {-11267, "Unknown or invalid directory.", "System"},
    {-11268, "Can't get current directory.", "System"},
    {-11269, "Unknown option for SUB System.", "System"},
    {-11270, "Can't get STAT info for file in directory.", "System"},
};

// A bare | would end a Markdown table column early, so "a|b" becomes "a\|b". Other characters pass
// unchanged, which means register texts must not contain line breaks: one would split the table
// row.
std::string cell(std::string s) {
    std::string out;
    for (char c : s) out += c == '|' ? std::string("\\|") : std::string(1, c);
    return out;
}

// Null and empty shapes mean different things: null is a bif whose operands depend on their
// values, while an empty string is a bif with no operands. The null test has to come first because
// the next one reads the first character.
std::string shape_text(int n) {
    const char* s = bif_shape(n);
    if (!s) return "(by value)";
    if (!*s) return "(none)";
    return std::string("`") + s + "`";
}

}  // namespace

const std::vector<bif_doc>& bif_docs() { return rows; }

// The map is built on the first call and kept for the rest of the run. It points into the constant
// vector, so a returned row stays valid. Were a number listed twice, the later row would win here,
// while a search by name would still report both.
const bif_doc* bif_doc_of(int n) {
    static const std::map<int, const bif_doc*> by_number = [] {
        std::map<int, const bif_doc*> m;
        for (const auto& r : rows) m[r.number] = &r;
        return m;
    }();
    auto it = by_number.find(n);
    return it == by_number.end() ? nullptr : it->second;
}

// A linear scan that keeps register order. An empty result means no such name, and more than one
// number means the name alone does not pick out a bif.
std::vector<int> bif_numbers_named(std::string_view name) {
    std::vector<int> out;
    for (const auto& r : rows)
        if (name == r.name) out.push_back(r.number);
    return out;
}

// Builds the whole page in memory and writes no file. The result depends on the register and on
// which bifs native_bif finds, so building a bif can change the page without an edit here. The
// header and alignment rows below must keep the five columns that the loop fills.
std::string bif_reference_markdown() {
    std::string s =
        "# Bif reference\n"
        "\n"
        "Generated from the bif register (src/bifs/register.def)\n"
        "by `make docs`; a test fails when this page and the\n"
        "register differ. Every bif number not listed here is served by the\n"
        "image's B-code routine for it (the bif usage table), or stops the run\n"
        "with \"unimplemented bif\" when the image has none.\n"
        "\n"
        "The assembler accepts a name in place of a number where one number has\n"
        "that name (`bif STR$(x, text)`); the disassembler writes the name in the\n"
        "comment beside each bif call.\n"
        "\n"
        "Operand letters: N number, S string, A number array, B string array,\n"
        "I number read as an integer, ? an operand skipped unread; \"(by value)\"\n"
        "means the operands depend on their values. `->` marks a result. Besides\n"
        "the errors listed, any bif may raise 1106 (a string result longer than\n"
        "its target), 1002 (an infinite number result) and 5000 (out of memory).\n"
        "A bif without native code yet is marked so; it is served by the image's\n"
        "routine when there is one.\n"
        "\n"
        "| number | name | operands | what it does | errors |\n"
        "| ---: | --- | --- | --- | --- |\n";
    for (const auto& r : rows) {
        std::string what = r.what;
        // The mark is added when the number belongs to the native set but native_bif finds no code
        // for it. A description that already contains "not built yet" is left alone, so the mark
        // does not appear twice.
        if (bif_is_native_number(r.number) && !native_bif(r.number) && what.find("not built yet") == std::string::npos)
            what += " (not built yet)";
        // The name is escaped even inside backticks, since a Markdown table splits at | there too.
        // The shape brings its own backticks, or parentheses when there is no shape to quote.
        s += "| " + std::to_string(r.number) + " | `" + cell(r.name) + "` | " + shape_text(r.number) + " | " +
             cell(what) + " | " + cell(r.errors) + " |\n";
    }
    // Status numbers come from the constants, so these tables follow a change of value. The kind,
    // access and create values and the meanings are plain text and must be edited along with the
    // code they describe.
    s += "\n"
         "## File-open codes (bif 107, file_open)\n"
         "\n"
         "| operand | value | meaning |\n"
         "| --- | ---: | --- |\n"
         "| kind | 1 | not supported: status " +
         std::to_string(file_kind_unsupported) +
         " |\n"
         "| kind | other | a file by its name |\n"
         "| access | 1 | read only |\n"
         "| access | other | read and write |\n"
         "| create | 0 | open, creating the file when it does not exist |\n"
         "| create | 1 | create a new file; an existing one is an error (status " +
         std::to_string(file_exists) +
         ") |\n"
         "| create | 2 | open an existing file only |\n"
         "| create | other | refused with status " +
         std::to_string(file_trouble) +
         " |\n"
         "\n"
         "## File status codes\n"
         "\n"
         "Returned by the file bifs (107 to 112, 136) instead of raising; the\n"
         "library turns a non-zero status into its own error.\n"
         "\n"
         "| status | meaning |\n"
         "| ---: | --- |\n"
         "| " + std::to_string(file_ok) + " | done |\n"
         "| " + std::to_string(file_protected) + " | protected: no permission, a directory, a read-only file system |\n"
         "| " + std::to_string(file_trouble) + " | any other failure, and every handle the file bifs did not hand out |\n"
         "| " + std::to_string(file_missing) + " | no such file or directory |\n"
         "| " + std::to_string(file_exists) + " | the file exists already |\n"
         "| " + std::to_string(file_full) + " | the disk is full, or a write wrote less than asked |\n"
         "| " + std::to_string(file_kind_unsupported) + " | the kind of file is not supported |\n"
         "\n"
         "## Error codes the run-time raises\n"
         "\n"
         "Positive codes are language errors, negative ones run-time and system\n"
         "errors. The texts are those of the language library's error table in\n"
         "the image; the run-time raises the code with an empty text.\n"
         "\n"
         "| code | text | raised by |\n"
         "| ---: | --- | --- |\n";
    // The code goes in as a number; the two texts pass through cell like the register's, so a | in
    // a new row cannot break the table.
    for (const auto& e : error_rows)
        s += "| " + std::to_string(e.code) + " | " + cell(e.text) + " | " + cell(e.where) + " |\n";
    return s;
}
