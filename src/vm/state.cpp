#include "vm/state.h"

vm_state vm;
