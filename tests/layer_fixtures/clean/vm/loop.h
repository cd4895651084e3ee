// Downward includes and Qt inside the toolkit: the layer check accepts them.
#pragma once
#include "base/process.h"
