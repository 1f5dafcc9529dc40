#include "identifier/format_guid.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/snprintf_guid.h"

namespace {

static_assert(sizeof(GUID) == 16);
static_assert(offsetof(GUID, Data2) == 4);
static_assert(offsetof(GUID, Data3) == 6);
static_assert(offsetof(GUID, Data4) == 8);

struct Case {
  const char* name;
  GUID guid;
  const char* text;
};

const Case kCases[] = {
    {"nil", {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}}, "{00000000-0000-0000-0000-000000000000}"},
    {"all bits set",
     {0xFFFFFFFF, 0xFFFF, 0xFFFF, {255, 255, 255, 255, 255, 255, 255, 255}},
     "{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}"},
    {"every digit once, groups in order",
     {0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}},
     "{12345678-9ABC-DEF0-0123-456789ABCDEF}"},
    // A signed widening of any field would print extra F digits.
    {"high bits alone",
     {0x80000000, 0x8000, 0x8001, {0x80, 0, 0, 0, 0, 0, 0, 0xFF}},
     "{80000000-8000-8001-8000-0000000000FF}"},
    {"leading zeros kept",
     {0x1, 0x2, 0x3, {0x0, 0x1, 0x2, 0x3, 0x4, 0x5, 0x6, 0x7}},
     "{00000001-0002-0003-0001-020304050607}"},
    // Data2 and Data3 must not trade places, nor Data4's two groups.
    {"asymmetric fields",
     {0xA1B2C3D4, 0x0E5F, 0x6A7B, {0xC8, 0xD9, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}},
     "{A1B2C3D4-0E5F-6A7B-C8D9-0A1B2C3D4E5F}"},
};

TEST(FormatGuid, WritesTheBracedRegistryForm) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    char text[kGuidTextBufferSize];
    std::memset(text, '#', sizeof text);
    FormatGuid(c.guid, text);
    EXPECT_EQ(std::string(text), c.text);
    EXPECT_EQ(std::strlen(text), kGuidTextLength);
  }
}

// The text depends on the field values, not on how memory orders them.
TEST(FormatGuid, ReadsFieldsAsNumbers) {
  const unsigned char bytes[16] = {0x78, 0x56, 0x34, 0x12, 0xBC, 0x9A, 0xF0, 0xDE,
                                   0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  GUID guid;
  std::memcpy(&guid, bytes, sizeof guid);
  char text[kGuidTextBufferSize];
  FormatGuid(guid, text);
  // Little-endian hosts (x86 on Linux and Windows) store Data1 low byte first.
  EXPECT_EQ(std::string(text), "{12345678-9ABC-DEF0-0123-456789ABCDEF}");
}

GUID FromBytes(const unsigned char (&bytes)[16]) {
  GUID guid;
  std::memcpy(&guid, bytes, sizeof guid);
  return guid;
}

// Compares the whole text, the NUL included, and that nothing past it was
// touched.
::testing::AssertionResult SameAsSnprintf(const GUID& guid) {
  char want[kGuidTextBufferSize];
  char got[kGuidTextBufferSize];
  std::memset(want, '#', sizeof want);
  std::memset(got, '#', sizeof got);
  FormatWithSnprintf(guid, want);
  FormatGuid(guid, got);
  if (std::memcmp(got, want, sizeof got) == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "FormatGuid wrote " << std::string(got, kGuidTextLength + 1).c_str() << ", snprintf "
         << want;
}

// splitmix64: the test's own generator, so that every run checks the same
// records on every platform.
std::uint64_t Next(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

TEST(FormatGuidAgainstSnprintf, EveryByteValueInEveryPosition) {
  for (int position = 0; position < 16; ++position) {
    for (int value = 0; value < 256; ++value) {
      unsigned char bytes[16] = {};
      bytes[position] = static_cast<unsigned char>(value);
      ASSERT_TRUE(SameAsSnprintf(FromBytes(bytes))) << "byte " << position << " = " << value;
      std::memset(bytes, 0xFF, sizeof bytes);
      bytes[position] = static_cast<unsigned char>(value);
      ASSERT_TRUE(SameAsSnprintf(FromBytes(bytes))) << "byte " << position << " = " << value;
    }
  }
}

TEST(FormatGuidAgainstSnprintf, SingleBitsAndTheirComplements) {
  for (int bit = 0; bit < 128; ++bit) {
    unsigned char bytes[16] = {};
    bytes[bit / 8] = static_cast<unsigned char>(1u << (bit % 8));
    ASSERT_TRUE(SameAsSnprintf(FromBytes(bytes))) << "bit " << bit;
    for (auto& byte : bytes) byte = static_cast<unsigned char>(~byte);
    ASSERT_TRUE(SameAsSnprintf(FromBytes(bytes))) << "all but bit " << bit;
  }
}

TEST(FormatGuidAgainstSnprintf, ManyPseudoRandomRecords) {
  // Fewer under valgrind, where each snprintf costs fifty times as much.
  const int records = std::getenv("TESSERA_TEST_UNDER_VALGRIND") != nullptr ? 50000 : 1000000;
  std::uint64_t state = 20261222;
  for (int i = 0; i < records; ++i) {
    unsigned char bytes[16];
    const std::uint64_t high = Next(state);
    const std::uint64_t low = Next(state);
    std::memcpy(bytes, &high, 8);
    std::memcpy(bytes + 8, &low, 8);
    ASSERT_TRUE(SameAsSnprintf(FromBytes(bytes))) << "record " << i;
  }
}

}  // namespace
