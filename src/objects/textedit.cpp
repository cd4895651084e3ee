// Text-edit controls (control type 23): their attributes, methods 20..26
// and events plug into the control handling through textedit_ops. Not
// built yet: a text-edit control takes only the shared attributes, and
// SHOW makes no native control for it.
#include "objects/controls.h"

void textedit_install() {}
void textedit_reset() {}
