// Attribute names and the two value arrays of the Object interface.
//
// Each kind of thing has one table text: pairs of a name and its attribute
// number, "name|number|", joined once. A name is looked up by a plain,
// case-sensitive substring search for the name followed by a bar, the
// first occurrence winning (so a tail such as "ible" finds "visible").
//
// Values travel in a string array (values$) and a number array (values).
// SET consumes them from running counters; GET appends to them, resizing
// each array to exactly what was produced (an array that got nothing keeps
// its size and contents).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vm/memory.h"

enum attr_table : int {
    attrs_window, attrs_graphic, attrs_control, attrs_menu, attrs_group, attrs_sys_info,
};

// The table text of a kind (built once, at first use).
const std::string& attr_table_text(attr_table t);
// The attribute number of `name` in table t; -11225 when it is not there
// (the empty name included).
int32_t attr_lookup(attr_table t, const uint8_t* name, uint32_t n);
inline int32_t attr_lookup(attr_table t, const std::string& name) {
    return attr_lookup(t, reinterpret_cast<const uint8_t*>(name.data()), uint32_t(name.size()));
}

// The element count of the array held at `holder` (0 when the holder
// holds no array, or an array of the other element type).
int32_t value_count(vmaddr holder, int32_t type);

// The values a SET consumes: holders of values$ and values, and the two
// running counters.
struct attr_input {
    vmaddr strs = 0, nums = 0;
    int32_t si = 0, ni = 0;
    // Raises -11273 unless k more numbers and s more strings are left.
    void need(int32_t k, int32_t s) const;
    int32_t num();          // next number as an integer (checked)
    double real();          // next number as a real (checked)
    std::string str();      // next string (checked)
    // Next number, or `none` when values has no element left (unchecked).
    int32_t num_or(int32_t none);
};

// The values a GET produces: appended to values$ and values.
struct attr_output {
    vmaddr strs = 0, nums = 0;
    int32_t so = 0, no = 0;
    // SYS_INFO reads its inputs from the same arrays: they are only grown,
    // never cut, so a later request's inputs survive an earlier output.
    bool grow_only = false;
    // Object GETs whose attributes take inputs (a text edit's "line") read
    // them in order from values as it was when the call began: outputs may
    // have cut the array since.
    std::vector<int32_t> inputs{};
    size_t next_input = 0;
    void keep_inputs();      // takes the numbers of values as inputs
    int32_t input();         // the next input; -11273 when none is left
    void num(int32_t v);
    void real(double v);
    void str(const std::string& s);
    void str_bytes(const void* p, int32_t n);
};

// The attributes array of a call: its element count and the text of
// element i (0-based, storage order).
int32_t attr_count(vmaddr holder);
std::string attr_name(vmaddr holder, int32_t i);
