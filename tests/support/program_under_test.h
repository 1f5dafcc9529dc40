#pragma once

// The program the end-to-end tests start: the command as built, or the
// build that TESSERA_TEST_PROGRAM names beside it (the portable one).

#include <cstdlib>
#include <string>

#include "support/child_process.h"

inline std::string ProgramUnderTest() {
  const char* name = std::getenv("TESSERA_TEST_PROGRAM");
  return ProgramBesideTest(name != nullptr && *name != '\0' ? name : TESSERA_PROGRAM_NAME);
}
