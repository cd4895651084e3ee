// The VM reaching up into a bif unit: the layer check must refuse it.
#pragma once
#include "bifs/strings.h"
