#pragma once
#include <QApplication>
#include "vm/loop.h"
