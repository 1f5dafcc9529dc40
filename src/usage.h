#pragma once

#include "failure.h"

// Writes the banner and the usage text to std::cout and flushes it once.
Failure PrintUsage();
