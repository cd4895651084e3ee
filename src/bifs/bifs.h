// Declarations of every native bif handler, grouped by area. Each handler
// takes no arguments and reads its own operands from the stream.
#pragma once

// Inert bifs (inert.cpp).
void bif_no_operation();
void bif_consume_number_and_string();
void bif_consume_string_array();
void bif_consume_two_strings();
void bif_consume_strings();
void bif_pass_integer();
void bif_copy_number();
void bif_skip_three();
void bif_skip_four();
void bif_skip_five();
void bif_skip_nine();
void bif_ignore_two();
void bif_ignore_three();
void bif_ignore_five();
void bif_ignore_six();
