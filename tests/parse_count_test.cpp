#include "parse_count.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

struct Case {
  std::string text;
  int expected;
};

// The conversion of the C runtime's atoi in the "C" locale, with the
// 32-bit wrap-around that the platform's runtime has always shown.
const Case kCases[] = {
    {"", 0},
    {"0", 0},
    {"3", 3},
    {"+2", 2},
    {"-2", -2},
    {"-0", 0},
    {"-", 0},
    {"+", 0},
    {"abc", 0},
    {"0007", 7},
    // White space is exactly space and \t \n \v \f \r.
    {"  7", 7},
    {"\t\n\v\f\r 7", 7},
    {"\x1f"
     "7",
     0},
    {"\x1c"
     "7",
     0},
    // Bytes with the high bit set are neither white space nor digits,
    // even where a locale calls 0xA0 or 0x85 a space.
    {"\xa0"
     "7",
     0},
    {"\x85"
     "7",
     0},
    {"7\xa0"
     "1",
     7},
    // One sign only, directly before the digits.
    {"- 1", 0},
    {"+ 1", 0},
    {"+-1", 0},
    {"--1", 0},
    {" -12", -12},
    // The first byte that is not a digit ends the number.
    {"7x", 7},
    {"12 34", 12},
    {"1.9", 1},
    {"1e3", 1},
    {"0x10", 0},
    // 32-bit two's-complement wrap-around, never saturation.
    {"2147483647", INT_MAX},
    {"2147483648", INT_MIN},
    {"-2147483648", INT_MIN},
    {"-2147483649", INT_MAX},
    {"4294967295", -1},
    {"4294967296", 0},
    {"4294967297", 1},
    {"-4294967297", -1},
    {"100000000000000000000", 1661992960},
    {"00000000000000000000000000000000000000012", 12},
};

TEST(ParseCount, FollowsTheRuntimeRules) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(ParseCount(c.text.c_str()), c.expected);
  }
}

}  // namespace
