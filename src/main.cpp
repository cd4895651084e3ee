// yb: the run-time. It never reads a program name from its command line:
// it always runs the image bound to its own executable file.
#include "startup/startup.h"

int main(int argc, char** argv) { return yb_main(argc, argv); }
