#pragma once

#include "system.h"

// Gives std::cout a buffer of its own that it writes straight to standard
// output: one write per flush, and a piece that ends a line (an insertion
// of a string ending in a newline) is written at once. Call before
// anything is written to std::cout.
void PrepareStandardOutput();

// The reason the last failed flush of std::cout gave.
SystemError StandardOutputError();
