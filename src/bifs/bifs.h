// Declarations of every native bif handler, grouped by area. Each handler
// takes no arguments and reads its own operands from the stream.
#pragma once

#include "vm/memory.h"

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

// Error bifs (error_bifs.cpp).
void bif_error_history_entry();
void bif_error_text();
void bif_last_error_code();
void bif_error_line();
void bif_error_code();
void bif_retry();
void bif_continue();

// Routine-call, frame and exception bifs (frame_bifs.cpp).
void bif_call_routine_at();
void bif_caller_frame();
void bif_next_env();
void bif_pass_on_exception();
void bif_raise_soft();

// Program-flow bifs (program.cpp).
void bif_end_program();
void bif_chain_program();
void bif_drop_handler_block();
void bif_pump_inhibit();
void bif_instruction_period();

// Numeric and conversion bifs (numeric.cpp).
void bif_INT();
void bif_ROUND();
void bif_NUM_string();
void bif_NUM();
void bif_STR_string();
void bif_VAL();
void bif_base2_exponent();
void bif_scale_by_power_of_two();
void bif_DIVIDE();
void bif_SQR();
void bif_EXP();
void bif_LOG();
void bif_LOG2();
void bif_LOG10();
void bif_SIN();
void bif_COS();
void bif_TAN();
void bif_ATN();
void bif_ASIN();
void bif_ACOS();
void bif_SINH();
void bif_COSH();
void bif_TANH();
void bif_constant_minus_one();
// The elementary functions of the (N x, N out) bifs above on values: each
// raises its bif's errors and returns what the bif stores with
// store_double. The interpreter runs the bifs' decoded calls with them
// (their register rows name them), IP past both operands as the bif has it.
double sqr_value(double x);
double exp_value(double x);
double log_value(double x);
double log2_value(double x);
double log10_value(double x);
double sin_value(double x);
double cos_value(double x);
double tan_value(double x);
double atn_value(double x);
double asin_value(double x);
double acos_value(double x);
double sinh_value(double x);
double cosh_value(double x);
double tanh_value(double x);

// String bifs (strings.cpp).
void bif_LEN();
void bif_POS();
void bif_POSR();
void bif_CPOS();
void bif_CPOSR();
void bif_NCPOS();
void bif_NCPOSR();
void bif_UCASE_string();
void bif_LCASE_string();
void bif_PACKB();
void bif_UNPACKB();
// The two on resolved operands (the integers as read_int_operand reads them),
// for the interpreter's decoded calls, with IP past the operands.
void packb_cells(vmaddr target, int32_t p, int32_t c, uint32_t v);
void unpackb_cells(vmaddr s_cell, int32_t p, int32_t c, vmaddr out);
void bif_hash_store();
void bif_hash_lookup();
// POS and the keyed table on resolved operands, as the two above.
void pos_cells(vmaddr a, vmaddr b, int32_t start, vmaddr out);
void hash_store_cells(vmaddr table, vmaddr key_cell, int32_t value);
void hash_lookup_cells(vmaddr table, vmaddr key_cell, vmaddr out);
// Forgets the chains the table searches remember (they are checked on every
// use, so this only gives their memory back).
void table_memo_reset();

// Array bifs (arrays.cpp). The "_given" forms refuse dimension 0.
void bif_SIZE();
void bif_SIZE_strings();
void bif_SIZE_given();
void bif_SIZE_given_strings();
void bif_LBOUND();
void bif_LBOUND_strings();
void bif_LBOUND_given();
void bif_LBOUND_given_strings();
void bif_MAXSIZE();
void bif_MAXSIZE_strings();
void bif_MAXLEN();
void bif_MAXLEN_strings();
void bif_redim_by_bounds();
void bif_redim_by_bounds_strings();
void bif_join_split();

// Source-line scanner bifs (scanner.cpp).
void bif_scan_start();
void bif_scan_token();
// Forgets the line between bif 97 and bif 98.
void scanner_reset();

// Files, the System subroutine, dates and times, random numbers and program
// execution (files.cpp, system.cpp, time.cpp, exec.cpp, memory_bifs.cpp).
void bif_resolve_channel();
void bif_file_open();
void bif_file_close();
void bif_file_write_at();
void bif_file_read_at();
void bif_file_set_mode();
void bif_file_delete();
void bif_file_rename();
void bif_current_directory();
void bif_system();
void bif_TIME();
void bif_DATE_string();
void bif_RND();
void bif_RANDOMIZE();
void bif_PAUSE();
void bif_command_line();
void bif_memory_available();
void bif_execute_program();
void bif_string_to_memory();
void bif_PEEK();
void bif_POKE();

// Text output, keyboard and mouse input (text_bifs.cpp).
void bif_write_cell_text();
void bif_clear_cells();
void bif_scroll_cells();
void bif_set_caret_position();
void bif_set_caret_on();
void bif_get_mouse();
void bif_plot_text();
void bif_wait_key();
void bif_key_waiting();
void bif_start_input_timeout();
void bif_cancel_input_timeout();
// Gives the text layer and batch mode the pending-key count.
void text_bifs_install();

// Sound (sound.cpp) and the clipboard (clipboard_bifs.cpp).
void bif_play_sound();
void bif_clipboard();

// Named pipes and serial ports (pipes.cpp, serial.cpp).
void bif_pipe_operation();
void bif_ComLib();

// Drawing and colour bifs (draw_bifs.cpp).
void bif_set_palette_type();
void bif_ask_palette_type();
void bif_colour_mix();
void bif_draw_line();
void bif_fill_rect();
void bif_set_colour();
void bif_flood_fill();
void bif_draw_ellipse();
void bif_max_colour();
void bif_set_clip();
void bif_draw_points();
void bif_read_pixel();

// Picture bifs (image_bifs.cpp).
void bif_box_keep();
void bif_box_show();
void bif_read_image();
void bif_write_image();

// Window bifs (window_bifs.cpp).
void bif_window_metrics();
void bif_window_resized();
void bif_settings();
void bif_font_info();

// object_bifs.cpp
void bif_object_interface();
void bif_object_interface_string();
void bif_attach_window_channel();
void bif_detach_window_channel();
void bif_next_window_channel();
void bif_remove_window_channel_pair();

// Event bif (event_bifs.cpp).
void bif_event();

// Dialog bifs (dialog_bifs.cpp).
void bif_dialog();
void bif_print_text_lines();
