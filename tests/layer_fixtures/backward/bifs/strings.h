#pragma once
#include "vm/loop.h"
