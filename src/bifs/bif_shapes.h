// Operand shapes of the native bifs, for the assembler (checking calls and
// choosing each operand's descriptor table) and the disassembler (knowing
// where a bif call ends). Bifs served by B-code take the shape of their
// routine's prologue instead, which the tools read from the image.
#pragma once

// The shape of native bif n, from its row in register.def, in the letters
// of src/vm/opcodes.def:
//   N number   S string   A number array   B string array
//   I number read as an integer
//   ? an operand the bif skips without fixing its table
// An empty string is a bif without operands; nullptr: no native bif with
// that number.
const char* bif_shape(int n);
