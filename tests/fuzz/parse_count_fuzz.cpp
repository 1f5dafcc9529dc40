// Feeds arbitrary bytes to ParseCount and compares every result with a
// second model of the same rules, written another way: the digits are
// collected first, their decimal value is reduced modulo 2^32 in 64-bit
// arithmetic, the sign is applied modulo 2^32, and only then is the
// result mapped onto the signed 32-bit range.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "parse_count.h"

namespace {

std::int32_t Model(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t\n\v\f\r");
  if (start == std::string_view::npos) return 0;
  text.remove_prefix(start);

  std::uint64_t sign = 1;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    if (text.front() == '-') sign = 0xFFFFFFFFu;  // -1 modulo 2^32
    text.remove_prefix(1);
  }

  std::string digits;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    digits += c;
  }

  constexpr std::uint64_t kModulus = std::uint64_t{1} << 32;
  std::uint64_t value = 0;
  for (char d : digits) value = (value * 10 + static_cast<std::uint64_t>(d - '0')) % kModulus;
  value = (value * sign) % kModulus;

  return value >= kModulus / 2 ? static_cast<std::int32_t>(static_cast<std::int64_t>(value) -
                                                           static_cast<std::int64_t>(kModulus))
                               : static_cast<std::int32_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An argument is a NUL-terminated string, so it ends at the first NUL.
  std::string text(reinterpret_cast<const char*>(data), size);
  text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));

  const int got = ParseCount(text.c_str());
  const std::int32_t want = Model(text);
  if (got != want) {
    std::fprintf(stderr, "ParseCount mismatch: got %d, model %d\n", got, static_cast<int>(want));
    std::abort();
  }
  return 0;
}
