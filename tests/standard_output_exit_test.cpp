// What std::cout still holds when the process exits, on POSIX, where a
// forked copy of this process can exit while the test watches.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "standard_output.h"
#include "support/captured_output.h"

namespace {

// Text still held when the process exits leaves with the flush of
// std::cout at exit, in one write.
TEST(StandardOutputAtExit, HeldTextLeaves) {
  PrepareStandardOutput();
  std::cout.clear();
  CapturedOutput output;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::cout << "held";
    std::exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(output.Messages(), std::vector<std::string>{"held"});
}

}  // namespace
