// Array services shared beyond the array bifs: the item delimiter and the
// join and split of string arrays (the string form of the Object interface
// uses the same rules).
#pragma once

#include <cstdint>

#include "vm/memory.h"

// The unit's state; arrays_reset gives it the values shown.
struct array_state {
    // The byte between items of a joined string; SYS_INFO "delimiter"
    // changes it.
    uint8_t item_delimiter = '|';
};
extern array_state array_bifs;
void arrays_reset();

// str_cell := the elements of the string array held at `holder`, each
// followed by the delimiter except the last; one element is shared as it
// stands, none gives the empty string. 1106 when too long for str_cell.
void join_items(vmaddr str_cell, vmaddr holder);

// The string array held at `holder` := the items of str_cell's text (k
// delimiters give k + 1 items, the empty string none), along its first
// dimension, keeping that dimension's lower bound. 1106 when an item is too
// long for the elements (earlier elements are then already set).
void split_items(vmaddr str_cell, vmaddr holder);

// Sets the element count of the array held at `holder` to n: grows the
// block and initialises new elements, or releases string elements beyond
// n; updates the current and high-water counts. The caller sets the
// dimension bounds. n must already be checked (see array_count_check).
void array_set_count(vmaddr holder, int64_t n);

// The product of `dims` dimension counts; raises 6005 for a negative count
// and 5001 when the array would not fit in 32-bit sizes.
int64_t array_count_check(const int64_t* counts, int dims);
