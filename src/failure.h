#pragma once

#include "system.h"

// What went wrong while writing the usage text or an identifier line, and
// the system's reason, taken at the moment it failed. A default Failure
// says that nothing did.
struct Failure {
  enum class Step { kNone, kWrite, kGenerate };

  Step step = Step::kNone;
  SystemError reason = 0;

  explicit operator bool() const { return step != Step::kNone; }
};
