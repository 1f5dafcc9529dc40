#include "parse_count.h"

#include <cstdint>

namespace {

// Only the six ASCII white-space bytes count; bytes with the high bit set
// are never white space or digits, whatever the locale says.
bool IsSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

}  // namespace

int ParseCount(const char* text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);

  while (IsSpace(*p)) ++p;

  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;

  // Unsigned arithmetic wraps by definition; the conversion to int at the
  // end is modular since C++20, which gives the two's-complement result.
  std::uint32_t value = 0;
  for (; IsDigit(*p); ++p) value = value * 10u + (*p - '0');

  if (negative) value = 0u - value;
  return static_cast<int>(value);
}
