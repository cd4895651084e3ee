// Bif names for the tools and the bif reference: the rows of
// src/bifs/register.def, looked up by number or by name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct bif_doc {
    int number;
    const char* name;     // STR$, file_open, ...
    const char* what;     // operands and what the bif does, one line
    const char* errors;   // codes it raises itself, blank-separated
};

const std::vector<bif_doc>& bif_docs();
// The row of bif n, or nullptr when the run-time has no native bif n.
const bif_doc* bif_doc_of(int n);
// Every number whose name is `name` (exact, case as written), in order.
std::vector<int> bif_numbers_named(std::string_view name);

// docs/bifs.md: the native bifs with number, name, operand shape, what
// they do and their errors; the file-open codes; the error codes.
std::string bif_reference_markdown();
