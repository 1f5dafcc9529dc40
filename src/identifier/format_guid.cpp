#include "identifier/format_guid.h"

#include <cstdint>

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

// Writes the low 4 * width bits of value as width uppercase digits, most
// significant first, and returns the end.
template <int width>
char* PutHex(char* out, std::uint32_t value) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = kDigits[value & 0xF];
    value >>= 4;
  }
  return out + width;
}

}  // namespace

void FormatGuid(const GUID& guid, char (&text)[kGuidTextBufferSize]) {
  // The same 38 characters as "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}"
  // with the fields in order, without a formatter that parses that string
  // and consults the locale for every identifier.
  char* p = text;
  *p++ = '{';
  p = PutHex<8>(p, static_cast<std::uint32_t>(guid.Data1));
  *p++ = '-';
  p = PutHex<4>(p, guid.Data2);
  *p++ = '-';
  p = PutHex<4>(p, guid.Data3);
  *p++ = '-';
  p = PutHex<2>(p, guid.Data4[0]);
  p = PutHex<2>(p, guid.Data4[1]);
  *p++ = '-';
  for (int i = 2; i < 8; ++i) p = PutHex<2>(p, guid.Data4[i]);
  *p++ = '}';
  *p = '\0';
}
