// The opcode bytes by mnemonic (opc_call, opc_bif2, ...), from opcodes.def,
// for code that must name one opcode: the decoder, the tools, tests.
#pragma once

#include <cstdint>

enum : uint8_t {
#define OP(byte, mnemonic, ...) opc_##mnemonic = byte,
#include "vm/opcodes.def"
#undef OP
};
