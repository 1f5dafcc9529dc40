#include "support/guid_text.h"

#include <set>

#include "support/child_process.h"

namespace {

bool IsUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

}  // namespace

::testing::AssertionResult IsGuidText(const std::string& line) {
  if (line.size() != 38) return ::testing::AssertionFailure() << "length of " << line;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    const bool ok = i == 0                                      ? c == '{'
                    : i == 37                                   ? c == '}'
                    : (i == 9 || i == 14 || i == 19 || i == 24) ? c == '-'
                                                                : IsUpperHex(c);
    if (!ok) return ::testing::AssertionFailure() << "character " << i + 1 << " of " << line;
  }
  if (line[15] != '4') return ::testing::AssertionFailure() << "version of " << line;
  if (std::string("89AB").find(line[20]) == std::string::npos)
    return ::testing::AssertionFailure() << "variant of " << line;
  return ::testing::AssertionSuccess();
}

std::vector<std::string> Lines(const std::string& out) {
  std::vector<std::string> lines;
  const std::string end = LineEnd();
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t next = out.find(end, start);
    if (next == std::string::npos) {
      ADD_FAILURE() << "output does not end in a line end";
      break;
    }
    lines.push_back(out.substr(start, next - start));
    start = next + end.size();
  }
  return lines;
}

void ExpectIdentifierLines(const std::string& out, std::size_t count,
                           std::vector<std::string>* lines) {
  std::vector<std::string> split = Lines(out);
  ASSERT_EQ(split.size(), count);
  std::set<std::string> distinct;
  for (const auto& line : split) {
    EXPECT_TRUE(IsGuidText(line));
    distinct.insert(line);
  }
  EXPECT_EQ(distinct.size(), count) << "an identifier repeated";
  if (lines != nullptr) *lines = std::move(split);
}
