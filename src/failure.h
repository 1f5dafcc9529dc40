#pragma once

#include <cstdint>

#include "system.h"

// What went wrong while writing the usage text or an identifier line, and
// the system's reason, taken at the moment it failed. A default Failure
// says that nothing did.
struct Failure {
  enum class Step : std::uint8_t { kNone, kWrite, kGenerate };

  Step step = Step::kNone;
  SystemError reason = 0;

  explicit operator bool() const { return step != Step::kNone; }
};
