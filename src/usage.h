#pragma once

// Writes the banner and the usage text to std::cout and flushes it once.
void PrintUsage();
