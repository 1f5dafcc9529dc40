#pragma once

// Checks on identifier text as the end-to-end tests read it back.

#include <gtest/gtest.h>

#include <string>
#include <vector>

// One line without its line end matches guid_line.ere.
::testing::AssertionResult IsGuidText(const std::string& line);

// Splits output into lines, each of which must end in the platform's
// line end.
std::vector<std::string> Lines(const std::string& out);

// Expects out to be exactly count identifier lines, all different. The
// lines are handed back through lines when it is given.
void ExpectIdentifierLines(const std::string& out, std::size_t count,
                           std::vector<std::string>* lines = nullptr);
