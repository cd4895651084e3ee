// Attribute tables and the value arrays of the Object interface.
#include "objects/attrs.h"

#include <cstring>
#include <string_view>

#include "objects/objects.h"
#include "vm/errors.h"
#include "vm/values/array.h"
#include "vm/values/number.h"
#include "vm/values/string.h"

namespace {

// The texts exactly as the interface lists them, in pieces joined without
// separators. The control text's "sensitive|3||" carries an empty pair,
// which the lookup passes over.
const char* const window_pieces[] = {
    "id|1|name|2|rectangle|3|close box|4|title|5|resize box|6|single vertical|7|page vertical|8|"
    "position vertical|9|start range vertical|10|end range vertical|11|width|13|pen color|14|"
    "pen style|15|pen pattern|16|brush color|17|brush pattern|18|",
    "background color|19|drawmode|20|single horizontal|40|proportion vertical|38|"
    "proportion horizontal|39|page horizontal|41|position horizontal|42|start range horizontal|43|"
    "end range horizontal|44|immune|25|type|26|user rectangle|27|visible|28|vscroll|29|hscroll|30|"
    "iconizable|31|solid mix|32|screen|33|",
    "cursor|34|focus order|35|font name|46|font size|47|font style|48|foreground color|49|"
    "no hide|50|mouse move|51|font metrics|54|textedit|59|help topic|60|help key|61|help file|62|"
    "help begin click|63|help end click|64|help associate|65|parent|66|plot text opaque|67|",
};
// attr_lookup takes the first match, so order matters: relative has to stand before left relative,
// or a lookup of relative would find the tail of that name and return 8 instead of 7.
const char* const graphic_pieces[] = {
    "type|1|name|2|sensitive|3|visible|4|rectangle|5|units|6|relative|7|left relative|8|"
    "right relative|9|bottom relative|10|top relative|11|graphic type|12|width|13|pen color|14|"
    "pen style|15|pen pattern|16|",
    "brush color|17|brush pattern|18|background color|19|drawmode|20|start x|21|start y|22|"
    "stop x|23|stop y|24|start arrow|25|end arrow|26|oval width|27|oval height|28|points|29|"
    "filename|30|image|31|image width|32|image height|33|force palette|34|filetype|35|",
};
const char* const control_pieces[] = {
    "type|1|name|2|sensitive|3||visible|4|rectangle|5|units|6|relative|7|left relative|8|"
    "right relative|9|bottom relative|10|top relative|11|control type|12|cid|13|state|14|"
    "default|15|text|16|up icon|17|down icon|18|text justify|19|format|20|single increment|21|"
    "page increment|22|position|23|",
    "start range|24|end range|25|title|26|selection|27|origin|28|insertion|29|border|30|active|31|"
    "auto|32|vscroll|33|hscroll|34|margin|35|selection mode|36|list|37|num lines|38|num pars|39|"
    "trap char|40|char limit|41|wrap|42|",
    "fore color|43|back color|44|border color|45|font name|46|font size|47|font style|48|"
    "readonly|49|num chars|50|line|51|lines in par|52|max width|53|font metrics|54|exit char|55|"
    "proportion|56|key events|57|mouse events|58|textedit|59|help topic|60|help key|61|"
    "help file|62|help begin click|63|help end click|64|help associate|65|button group|66|"
    "overtype|67|",
};
const char* const menu_pieces[] = {"text|1|mkey|2|enabled|3|checked|4|checkable|5|separator|6|"};
const char* const group_pieces[] = {"group|1|on|2|"};
// border width and border height must stay ahead of their double forms, whose tails would
// otherwise match first.
const char* const sys_info_pieces[] = {
    "display size|1|machine|2|native wid|3|pipe in|4|pipe out|5|blocking|6|pipe id|7|"
    "box keep id|8|no menus|9|static text height|10|button height|11|edit text height|12|"
    "check box height|13|horz sbar height|14|radiobutton height|15|vert sbar width|16|env|17|"
    "default background color|18|version|19|key codes|20|menu height|21|application name|22|"
    "fonts available|23|language|24|apple event|25|grab cursor|26|title bar height|27|"
    "border width|28|border height|29|double border width|30|double border height|31|"
    "resize border width|32|resize border height|33|reintegrated|34|event handling|35|"
    "student|36|delimiter|37|system directories|38|bits per pixel|39|memrtns|40|immediate|41|",
};

template <size_t N>
std::string join(const char* const (&pieces)[N]) {
    std::string s;
    for (const char* p : pieces) s += p;
    return s;
}

// The element array of `holder` when it is a one- or more-dimensional
// array of `type`, else 0.
vmaddr array_if(vmaddr holder, int32_t type) {
    // Zero covers no holder, no block, another element type and a dimension count out of range, so
    // callers need one test.
    if (holder == 0) return 0;
    vmaddr a = vm_rd32(holder);
    if (a == 0 || array_type(a) != type || array_dims(a) < 1 || array_dims(a) > array_max_dims) return 0;
    return a;
}

// The element count of a one-dimensional array := n (grown with fresh
// elements, or strings beyond n released), high-water count kept.
void set_count(vmaddr holder, int32_t n) {
    vmaddr a = vm_rd32(holder);
    int32_t current = array_count(a);
    if (n > current) {
        // A 20-byte header, 8 bytes of bounds for each dimension and 8 for each element: one
        // dimension and n = 10 need 108 bytes. Growth asks for a quarter more, here 135, so that
        // values appended one at a time don't grow the block at every step.
        uint32_t size = 20 + 8 * uint32_t(array_dims(a) + n);
        if (block_size(a) < size) a = block_grow(holder, block_size(a), size + size / 4);
        array_init_elements(a, current, n);
    } else if (n < current && array_type(a) == array_strings) {
        vmaddr e = array_elements(a);
        for (int32_t i = n; i < current; ++i) {
            string_release(vm_rd32(e + 8 * uint32_t(i)));
            // The dropped cell is pointed at the empty string so that it no longer refers to a
            // block it has released.
            vm_wr32(e + 8 * uint32_t(i), empty_string);
        }
    }
    vm_wr32(a + 16, uint32_t(n));
    // The high-water count only rises here, so shrinking leaves it at the largest count reached.
    if (n > array_high_water(a)) vm_wr32(a + 8, uint32_t(n));
}

// Makes the array at `holder` a one-dimensional array of n elements that
// keeps its first lower bound; returns the array. A holder with no array
// of the right type gets a fresh one with lower bound 1.
vmaddr resize_1d(vmaddr holder, int32_t type, int32_t n, bool grow_only) {
    vmaddr a = array_if(holder, type);
    // With grow_only, an array that is already long enough is left untouched, so old values beyond
    // the last one written stay in place.
    if (grow_only && a != 0 && array_dims(a) == 1 && array_count(a) >= n) return a;
    if (a == 0) {
        vmaddr old = vm_rd32(holder);
        const int32_t bounds[2] = {1, n};
        vmaddr fresh = array_new(type, 1, bounds, type == array_strings ? maxlen_undeclared : 0);
        // A block whose type is neither numbers nor strings is not freed as an array; the holder
        // just stops pointing to it.
        if (old != 0 && array_type(old) != array_numbers && array_type(old) != array_strings) old = 0;
        if (old != 0) array_free(old);
        vm_wr32(holder, fresh);
        return fresh;
    }
    // Also taken when the count already equals n, because the result must have one dimension.
    if (array_dims(a) != 1) {
        // Elements stay in storage order; the ones beyond n are released.
        int32_t count = array_count(a);
        const int32_t bounds[2] = {array_lower(a, 0), n};
        vmaddr fresh = array_new(type, 1, bounds, array_maxlen(a));
        vmaddr from = array_elements(a), to = array_elements(fresh);
        int32_t keep = count < n ? count : n;
        // Strings are shared, which takes a reference to each text, before array_free lets go of
        // the old array; numbers have no references and are copied as 8-byte cells.
        if (type == array_strings)
            for (int32_t i = 0; i < keep; i++) string_share(to + 8 * uint32_t(i), vm_rd32(from + 8 * uint32_t(i)));
        else
            std::memcpy(vm_ptr(to), vm_ptr(from), 8 * size_t(keep));
        array_free(a);
        vm_wr32(holder, fresh);
        return fresh;
    }
    if (array_count(a) != n) set_count(holder, n);
    // set_count may have moved the block, so the address is read again from the holder.
    a = vm_rd32(holder);
    vm_wr32(a + 24, uint32_t(n));
    return a;
}

}  // namespace

// The texts are joined once, on the first call, and the returned references stay valid for the
// rest of the run. The table number is the index, so this list must keep the order of attr_table's
// values.
const std::string& attr_table_text(attr_table t) {
    static const std::string texts[] = {
        join(window_pieces), join(graphic_pieces), join(control_pieces),
        join(menu_pieces),   join(group_pieces),   join(sys_info_pieces),
    };
    return texts[t];
}

// Finds the number that follows a name in the joined text, comparing bytes exactly. An empty name,
// or one not found, raises.
int32_t attr_lookup(attr_table t, const uint8_t* name, uint32_t n) {
    if (n == 0) raise_error(err_obj_bad_attribute);
    const std::string& text = attr_table_text(t);
    if (n >= text.size()) raise_error(err_obj_bad_attribute);
    std::string_view hay(text);
    // Search for name + "|" without building it.
    std::string_view needle(reinterpret_cast<const char*>(name), n);
    for (size_t at = hay.find(needle); at != std::string_view::npos; at = hay.find(needle, at + 1)) {
        // The byte after the match decides. In the window table, title is followed by a bar and
        // gives 5, and style gives 15 from the end of pen style; position is followed by a space
        // each time, so the search goes on and ends in the error.
        size_t bar = at + n;
        if (bar < hay.size() && hay[bar] == '|') {
            int32_t v = 0;
            for (size_t i = bar + 1; i < hay.size() && hay[i] >= '0' && hay[i] <= '9'; i++)
                v = v * 10 + (hay[i] - '0');
            return v;
        }
    }
    raise_error(err_obj_bad_attribute);
}

int32_t value_count(vmaddr holder, int32_t type) {
    vmaddr a = array_if(holder, type);
    return a ? array_count(a) : 0;
}

// Raises unless k more numbers and s more strings are left, before either cursor moves. The sums
// are 64-bit so they can't wrap; a missing array counts as 0.
void attr_input::need(int32_t k, int32_t s) const {
    if (int64_t(ni) + k > value_count(nums, array_numbers) ||
        int64_t(si) + s > value_count(strs, array_strings))
        raise_error(err_obj_not_enough_values);
}

// nums is a holder, so the array's address is fetched afresh for each value; ni counts the numbers
// already taken.
int32_t attr_input::num() {
    need(1, 0);
    vmaddr a = vm_rd32(nums);
    return num_to_int(array_elements(a) + 8 * uint32_t(ni++));
}

// Running out of numbers is not an error here: none is returned and the cursor stays.
int32_t attr_input::num_or(int32_t none) {
    if (ni >= value_count(nums, array_numbers)) return none;
    return num();
}

double attr_input::real() {
    need(1, 0);
    vmaddr a = vm_rd32(nums);
    return num_as_double(array_elements(a) + 8 * uint32_t(ni++));
}

std::string attr_input::str() {
    need(0, 1);
    vmaddr a = vm_rd32(strs);
    vmaddr b = cell_block(array_elements(a) + 8 * uint32_t(si++));
    int32_t len = str_len(b);
    if (len <= 0) return std::string();
    return std::string(reinterpret_cast<const char*>(vm_ptr(str_text(b))), size_t(len));
}

void attr_output::keep_inputs() {
    const int32_t n = value_count(nums, array_numbers);
    inputs.resize(size_t(n));
    if (n == 0) return;
    vmaddr a = vm_rd32(nums);
    for (int32_t i = 0; i < n; i++) inputs[size_t(i)] = num_to_int(array_elements(a) + 8 * uint32_t(i));
    next_input = 0;
}

int32_t attr_output::input() {
    if (next_input >= inputs.size()) raise_error(err_obj_not_enough_values);
    return inputs[next_input++];
}

// Each value resizes the array to the values written so far, so without grow_only a longer old
// array is cut back at the first value and the final count equals the number written.
void attr_output::num(int32_t v) {
    vmaddr a = resize_1d(nums, array_numbers, no + 1, grow_only);
    set_integer(array_elements(a) + 8 * uint32_t(no++), v);
}

void attr_output::real(double v) {
    vmaddr a = resize_1d(nums, array_numbers, no + 1, grow_only);
    store_double(array_elements(a) + 8 * uint32_t(no++), v);
}

void attr_output::str_bytes(const void* p, int32_t n) {
    vmaddr a = resize_1d(strs, array_strings, so + 1, grow_only);
    vmaddr cell = array_elements(a) + 8 * uint32_t(so++);
    // The element takes the text whatever the array's element limit: GET
    // hands back what the run-time holds.
    vmaddr b = new_string(uint32_t(n));
    if (n > 0) std::memcpy(vm_ptr(str_text(b)), p, size_t(n));
    // string_share adds the cell's reference and string_release drops the one from new_string,
    // which leaves the cell as the owner.
    string_share(cell, b);
    string_release(b);
}

void attr_output::str(const std::string& s) { str_bytes(s.data(), int32_t(s.size())); }

int32_t attr_count(vmaddr holder) { return value_count(holder, array_strings); }

// i counts from 0 and isn't checked here; it must be below attr_count of the same holder, which is
// 0 when there is no string array.
std::string attr_name(vmaddr holder, int32_t i) {
    vmaddr a = vm_rd32(holder);
    vmaddr b = cell_block(array_elements(a) + 8 * uint32_t(i));
    int32_t len = str_len(b);
    if (len <= 0) return std::string();
    return std::string(reinterpret_cast<const char*>(vm_ptr(str_text(b))), size_t(len));
}
