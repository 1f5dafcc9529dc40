#include "diagnostics.h"

#include <cstdio>

void ReportError(const char* what, const char* reason) {
  // Standard error is unbuffered; formatting the whole line in one call
  // keeps it to a single write, so lines from parallel runs do not mix.
  std::fprintf(stderr, "tessera: %s: %s\n", what, reason);
}
