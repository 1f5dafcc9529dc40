#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "identifier/guid_platform.h"

namespace {

// getentropy() serves at most 256 bytes a call. Drawing a whole block at a
// time makes one system call serve sixteen identifiers.
constexpr std::size_t kPoolSize = 256;

unsigned char pool[kPoolSize];
std::size_t pool_used = kPoolSize;

// Failures carry errno in the low 16 bits under the severity bit, the way
// HRESULT_FROM_WIN32 carries a Win32 error code.
constexpr std::uint32_t kErrnoFailure = 0x80070000u;

}  // namespace

HRESULT CoCreateGuid(GUID* guid) {
  if (pool_used + sizeof(GUID) > kPoolSize) {
    if (getentropy(pool, kPoolSize) != 0)
      return static_cast<HRESULT>(kErrnoFailure | (errno & 0xFFFF));
    pool_used = 0;
  }

  unsigned char* bytes = pool + pool_used;
  pool_used += sizeof(GUID);

  // RFC 9562 version 4: the top nibble of Data3 is the version, the top
  // two bits of Data4[0] the variant 10.
  std::memcpy(guid, bytes, sizeof *guid);
  guid->Data3 = static_cast<std::uint16_t>((guid->Data3 & 0x0FFF) | 0x4000);
  guid->Data4[0] = static_cast<unsigned char>((guid->Data4[0] & 0x3F) | 0x80);

  // Whatever was handed out must not linger in the pool.
  std::memset(bytes, 0, sizeof(GUID));
  return S_OK;
}

const char* GuidErrorText(HRESULT result) {
  return std::strerror(static_cast<int>(result & 0xFFFF));
}
