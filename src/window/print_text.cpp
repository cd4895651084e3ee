#include "window/print_text.h"

print_text_hooks print_text_hook;
