// Prologue item codes by name (item_val_num, item_end, ...), from
// prologue_items.def.
#pragma once

#include <cstdint>

enum : uint8_t {
#define ITEM(code, name, operand) item_##name = code,
#include "vm/prologue_items.def"
#undef ITEM
};

// The caller operand table letter of an item, or 0 for items with no operand.
constexpr char item_operand(uint8_t code) {
    switch (code) {
#define ITEM(code, name, operand) case code: return operand;
#include "vm/prologue_items.def"
#undef ITEM
    default: return 0;
    }
}
