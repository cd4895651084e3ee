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

// The unit's state.
struct exec_state {
    program_args_t args;  // set once by start-up (record_program_args)
    // Programs started with "&": nobody waits for them, but they are reaped
    // whenever a later call comes by, so they do not linger as zombies.
    std::vector<int> unwaited;
};
extern exec_state exec_bifs;
// The arguments emptied; the programs started without waiting are reaped
// where they have ended and stay known otherwise.
void exec_reset();

void record_program_args(const std::vector<std::string>& argument_vector);
