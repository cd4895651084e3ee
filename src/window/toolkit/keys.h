// Inside the toolkit layer only: the key-code translation's hook.
#pragma once

#include <cstdint>

class QKeyEvent;
class QWidget;

namespace xp_detail {

// The translated code of a key press while the translation is on, else -1.
int translated_key(const QKeyEvent* e);

// The widget a window's key presses go to (windows.cpp), or nullptr.
QWidget* key_target(int32_t win);

}  // namespace xp_detail
