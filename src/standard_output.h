#pragma once

#include "system.h"

// Gives std::cout a 512-byte buffer of its own that it writes straight to
// standard output, one write per flush. Call before anything is written to
// std::cout.
void PrepareStandardOutput();

// The reason the last failed flush of std::cout gave.
SystemError StandardOutputError();
