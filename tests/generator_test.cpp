/*
 * Draws large samples from GenerateGuid and checks them in two ways: the fixed version and variant
 * bits of each record, then uniqueness and the spread of values at each byte position. Both tests
 * get their records through Sample, which also expects each call to return 0.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>
#include <vector>

#include "identifier/generate_guid.h"

namespace {

using Bytes = std::array<unsigned char, 16>;

std::vector<GUID> Sample(std::size_t count) {
  std::vector<GUID> guids(count);
  for (auto& guid : guids) {
    guid = GUID{};
    EXPECT_EQ(GenerateGuid(guid), 0u);
  }
  return guids;
}

// A std::array has the ordering that std::set needs for its keys.
Bytes BytesOf(const GUID& guid) {
  Bytes bytes;
  std::memcpy(bytes.data(), &guid, bytes.size());
  return bytes;
}

TEST(Generator, MarksEveryRecordAsRandomVersion4) {
  for (const GUID& guid : Sample(10000)) {
    // The top four bits hold the version: 0x4ABC >> 12 is 4.
    ASSERT_EQ(guid.Data3 >> 12, 4) << std::hex << guid.Data3;
    // Accepts 0x80 to 0xBF; int{} makes a failure print a number, not a character.
    ASSERT_EQ(guid.Data4[0] >> 6, 2) << std::hex << int{guid.Data4[0]};
  }
}

// Far more than the pool holds, so that refills are crossed often.
TEST(Generator, NeverRepeatsAndVariesEveryByte) {
  const auto guids = Sample(50000);
  std::set<Bytes> seen;
  std::array<std::set<unsigned char>, 16> values_at;
  for (const GUID& guid : guids) {
    const Bytes bytes = BytesOf(guid);
    ASSERT_TRUE(seen.insert(bytes).second) << "repeated identifier";
    for (std::size_t i = 0; i < bytes.size(); ++i) values_at[i].insert(bytes[i]);
  }
  for (std::size_t i = 0; i < values_at.size(); ++i) {
    SCOPED_TRACE(i);
    // The version and variant bytes have 16 and 64 possible values; every
    // other byte all 256.
    const std::size_t possible = (i == offsetof(GUID, Data3) + 1) ? 16
                                 : (i == offsetof(GUID, Data4))   ? 64
                                                                  : 256;
    // Exact equality is reasonable: 50,000 even draws give each of 256 values about 195 hits.
    // Offset 7 is Data3's high byte only on little-endian hosts.
    EXPECT_EQ(values_at[i].size(), possible);
  }
}

}  // namespace
