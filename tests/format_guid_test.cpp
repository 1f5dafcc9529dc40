#include "identifier/format_guid.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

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

}  // namespace
