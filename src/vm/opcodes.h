// The opcode handlers named in opcodes.def, and the few helpers they share
// with the bifs that do part of an opcode's work (405 and 0xA0).
#pragma once

#include <cstdint>

#define OP(byte, mnemonic, shape, handler) void handler();
#include "vm/opcodes.def"
#undef OP

// Every byte that is not an opcode: fatal_stop("illegal op").
void op_illegal();

// Drops the GOSUB entries a local handler block made and restores the
// depth saved by its call (first half of 0xA0, and bif 405).
void drop_handler_block();
