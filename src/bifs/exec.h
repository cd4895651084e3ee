// Program execution and the command-line bif (exec.cpp).
#pragma once

#include <string>
#include <vector>

// What the environment bifs hand to the program: program name = entry 0,
// argument list = entries 1.., argument count = its size.
struct program_args_t {
    std::string name;
    std::vector<std::string> list;
};
extern program_args_t program_args;

void record_program_args(const std::vector<std::string>& argument_vector);
