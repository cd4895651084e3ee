// The event bif (442).
#include "bifs/args.h"
#include "bifs/bifs.h"
#include "objects/events.h"

// Wait -> event type, window, x1, x2. Every operand is read before the bif
// waits: the wait pumps, and the toolkit callbacks it runs may start a
// handler at the instruction after this one.
void bif_event() {
    int32_t wait = read_int_operand();
    vmaddr type = string_operand();
    vmaddr window = number_operand();
    vmaddr x1 = number_operand();
    vmaddr x2 = number_operand();
    event_delivery d = event_bif(wait);
    if (!d.touched) return;
    string_set_cstr(type, d.name);
    set_integer(window, d.window);
    set_integer(x1, d.x1);
    set_integer(x2, d.x2);
}
