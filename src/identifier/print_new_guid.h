#pragma once

#include "failure.h"

// Makes one new GUID and writes its text and a newline to std::cout, then
// flushes. When the generator fails, nothing is written.
Failure PrintNewGuid();
