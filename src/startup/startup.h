// The entry point of the run-time (see main.cpp).
#pragma once

int yb_main(int argc, char** argv);
