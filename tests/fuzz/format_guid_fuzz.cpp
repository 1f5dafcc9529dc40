// Formats any 16 bytes as an identifier record and compares the text, NUL
// included, with what the C library's formatter writes for the same
// fields.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "identifier/format_guid.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size != sizeof(GUID)) return -1;  // only records: keeps the corpus to them
  GUID guid;
  std::memcpy(&guid, data, sizeof guid);

  char got[kGuidTextBufferSize];
  FormatGuid(guid, got);
  char want[kGuidTextBufferSize];
  std::snprintf(want, sizeof want, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned long>(guid.Data1), static_cast<unsigned>(guid.Data2),
                static_cast<unsigned>(guid.Data3), static_cast<unsigned>(guid.Data4[0]),
                static_cast<unsigned>(guid.Data4[1]), static_cast<unsigned>(guid.Data4[2]),
                static_cast<unsigned>(guid.Data4[3]), static_cast<unsigned>(guid.Data4[4]),
                static_cast<unsigned>(guid.Data4[5]), static_cast<unsigned>(guid.Data4[6]),
                static_cast<unsigned>(guid.Data4[7]));
  if (std::memcmp(got, want, kGuidTextLength + 1) != 0) {
    std::fprintf(stderr, "FormatGuid mismatch: got %.38s, snprintf %s\n", got, want);
    std::abort();
  }
  return 0;
}
