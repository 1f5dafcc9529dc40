// Formats any 16 bytes as an identifier record and compares the text, NUL
// included, with what the C library's formatter writes for the same
// fields.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "identifier/format_guid.h"
#include "support/snprintf_guid.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size != sizeof(GUID)) return -1;  // only records: keeps the corpus to them
  GUID guid;
  std::memcpy(&guid, data, sizeof guid);

  char got[kGuidTextBufferSize];
  FormatGuid(guid, got);
  char want[kGuidTextBufferSize];
  FormatWithSnprintf(guid, want);
  if (std::memcmp(got, want, kGuidTextLength + 1) != 0) {
    std::fprintf(stderr, "FormatGuid mismatch: got %.38s, snprintf %s\n", got, want);
    std::abort();
  }
  return 0;
}
