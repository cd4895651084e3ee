// Qt outside the toolkit: the layer check must refuse it.
#pragma once
#include <QWidget>
