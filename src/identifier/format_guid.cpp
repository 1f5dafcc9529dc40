#include "identifier/format_guid.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace {

// The two uppercase digits of every byte value, "00" to "FF", in order:
// one lookup gives both digits of a byte.
constexpr std::array<char, 512> kPairs = [] {
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::array<char, 512> pairs{};
  for (std::size_t byte = 0; byte < 256; ++byte) {
    pairs[2 * byte] = kDigits[byte >> 4];
    pairs[2 * byte + 1] = kDigits[byte & 0xF];
  }
  return pairs;
}();

char* PutByte(char* out, std::uint32_t byte) {
  std::memcpy(out, &kPairs[2 * static_cast<std::size_t>(byte & 0xFF)], 2);
  return out + 2;
}

}  // namespace

void FormatGuid(const GUID& guid, char (&text)[kGuidTextBufferSize]) {
  // The same 38 characters as "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}"
  // with the fields in order, without a formatter that parses that string
  // and consults the locale for every identifier. The numbers go most
  // significant byte first, whatever the record's byte order in memory.
  const auto data1 = static_cast<std::uint32_t>(guid.Data1);
  char* p = text;
  *p++ = '{';
  p = PutByte(p, data1 >> 24);
  p = PutByte(p, data1 >> 16);
  p = PutByte(p, data1 >> 8);
  p = PutByte(p, data1);
  *p++ = '-';
  p = PutByte(p, guid.Data2 >> 8u);
  p = PutByte(p, guid.Data2);
  *p++ = '-';
  p = PutByte(p, guid.Data3 >> 8u);
  p = PutByte(p, guid.Data3);
  *p++ = '-';
  p = PutByte(p, guid.Data4[0]);
  p = PutByte(p, guid.Data4[1]);
  *p++ = '-';
  for (int i = 2; i < 8; ++i) p = PutByte(p, guid.Data4[i]);
  *p++ = '}';
  *p = '\0';
}
