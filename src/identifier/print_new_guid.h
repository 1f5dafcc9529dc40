#pragma once

#include "failure.h"

// Makes one new GUID and hands its text and a newline to std::cout's
// buffer in one piece, which leaves at once in one write. When the
// generator fails, nothing is written.
Failure PrintNewGuid();
