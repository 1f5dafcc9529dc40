#pragma once

#include "identifier/guid.h"
#include "system.h"

// Fills guid with a new identifier and returns 0, or returns the
// generator's reason for failing. On Windows it is the system's
// CoCreateGuid (generate_guid_windows.cpp); elsewhere a version 4 random
// identifier from the kernel (generate_guid_posix.cpp). Which one a program
// gets is chosen when it is linked, so a test build can link a stand-in
// that fails (tests/support/failing_generator.cpp).
SystemError GenerateGuid(GUID& guid);
