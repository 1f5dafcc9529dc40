#include "standard_output.h"

#include <cstdio>

namespace {

constexpr std::size_t kBufferSize = 512;

// Static storage: the C library flushes stdout from this buffer during
// exit, after every automatic object is gone.
char buffer[kBufferSize];

}  // namespace

void PrepareStandardOutput() {
  // std::cout writes through stdout. Full buffering, even on a terminal,
  // means each line or usage text leaves in the single write of its flush
  // rather than being split at newlines or at the C library's block size.
  std::setvbuf(stdout, buffer, _IOFBF, kBufferSize);
}
