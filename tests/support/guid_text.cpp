/*
 * Checks captured output in stages: split at line ends, compare the line count, then match each
 * line and look for repeats.
 */
#include "support/guid_text.h"

#include <regex>
#include <set>

#include "support/child_process.h"
#include "support/guid_pattern.h"

::testing::AssertionResult IsGuidText(const std::string& line) {
  static const std::regex pattern(kGuidLinePattern, std::regex::extended);
  if (std::regex_match(line, pattern)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "not an identifier line: \"" << line << '"';
}

std::vector<std::string> Lines(const std::string& out) {
  std::vector<std::string> lines;
  const std::string end = LineEnd();
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t next = out.find(end, start);
    // The unterminated tail is left out of the result, but this failure is non-fatal, so the
    // caller still gets the earlier lines.
    if (next == std::string::npos) {
      ADD_FAILURE() << "output does not end in a line end";
      break;
    }
    lines.push_back(out.substr(start, next - start));
    // With "\n" as the line end, "a\n\nb\n" moves start through 0, 2, 3, 5 and keeps the empty
    // middle line.
    start = next + end.size();
  }
  return lines;
}

void ExpectIdentifierLines(const std::string& out, std::size_t count,
                           std::vector<std::string>* lines) {
  std::vector<std::string> split = Lines(out);
  // A wrong count returns here, leaving *lines as the caller had it.
  ASSERT_EQ(split.size(), count);
  std::set<std::string> distinct;
  for (const auto& line : split) {
    EXPECT_TRUE(IsGuidText(line));
    distinct.insert(line);
  }
  EXPECT_EQ(distinct.size(), count) << "an identifier repeated";
  if (lines != nullptr) *lines = std::move(split);
}
