#pragma once

// Sets up standard output as the one fully buffered 512-byte stream the
// command writes through. Call before anything is written to std::cout.
void PrepareStandardOutput();
