#include <sys/random.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "identifier/generate_guid.h"

namespace {

// One system call serves 256 identifiers; every byte is used once.
constexpr std::size_t kPoolSize = 4096;

unsigned char pool[kPoolSize];
std::size_t pool_used = kPoolSize;

// Fills the pool from the kernel's random source. getrandom() may return
// early when a signal arrives; the rest is asked for again. A call that
// gives nothing at all is a failure: asking again could spin for ever.
SystemError RefillPool() {
  for (std::size_t filled = 0; filled < kPoolSize;) {
    const ssize_t got = getrandom(pool + filled, kPoolSize - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return static_cast<SystemError>(errno);
    }
    if (got == 0) return ENODATA;
    filled += static_cast<std::size_t>(got);
  }
  pool_used = 0;
  return 0;
}

}  // namespace

SystemError GenerateGuid(GUID& guid) {
  if (pool_used == kPoolSize) {
    if (const SystemError error = RefillPool()) return error;
  }
  std::memcpy(&guid, pool + pool_used, sizeof guid);
  pool_used += sizeof guid;

  // RFC 9562 version 4: the top nibble of Data3 is the version, the top
  // two bits of Data4[0] the variant 10.
  guid.Data3 = static_cast<std::uint16_t>((guid.Data3 & 0x0FFF) | 0x4000);
  guid.Data4[0] = static_cast<unsigned char>((guid.Data4[0] & 0x3F) | 0x80);
  return 0;
}
