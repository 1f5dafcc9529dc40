#pragma once

#include "identifier/guid_platform.h"

// Makes one new GUID and writes its text and a newline to std::cout, then
// flushes. Returns the generator's result; when it failed, nothing is
// written. A failed write shows in the state of std::cout.
HRESULT PrintNewGuid();
