// std::cout as the command's stream buffer leaves it, in this process:
// every insertion std::cout can receive, checked by the writes that reach
// standard output, each of which arrives as a message of its own on the
// channel put there for the test (support/captured_output.h).

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "standard_output.h"
#include "support/captured_output.h"

namespace {

class StandardOutput : public testing::Test {
 protected:
  void SetUp() override {
    PrepareStandardOutput();
    std::cout.clear();
  }
};

TEST_F(StandardOutput, InsertionsLeaveAsWholeBuffersAndLines) {
  const std::string held(600, 'x');
  const std::string long_piece(700, 'y');
  struct Case {
    const char* name;
    void (*insert)();
    std::vector<std::string> writes;
  };
  const Case cases[] = {
      {"single characters past the buffer",
       [] {
         for (int i = 0; i < 600; ++i) std::cout.put('x');
         std::cout.flush();
       },
       {std::string(512, 'x'), std::string(88, 'x')}},
      {"a piece longer than the buffer",
       [] { std::cout << std::string(700, 'y') << std::flush; },
       {std::string(512, 'y'), std::string(188, 'y')}},
      {"held text, then a line",
       [] {
         std::cout << "abc"
                   << "def\n";
       },
       {"abcdef" + OutputLineEnd()}},
      {"a line with nothing held", [] { std::cout << "line\n"; }, {"line" + OutputLineEnd()}},
      {"a line after a full buffer of characters",
       [] {
         for (int i = 0; i < 512; ++i) std::cout.put('z');
         std::cout << "end\n";
       },
       {std::string(512, 'z'), "end" + OutputLineEnd()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::cout.clear();
    CapturedOutput output;
    c.insert();
    const bool good = static_cast<bool>(std::cout);
    EXPECT_EQ(output.Messages(), c.writes);
    EXPECT_TRUE(good);
  }
}

// The first failed write leaves the stream bad, with the system's reason,
// and nothing of what follows reaches the file: whether it was a line
// written at once, held text written with the line that ends it, or a
// full buffer drained to make room.
TEST_F(StandardOutput, FailedWriteLeavesTheStreamBad) {
  const struct {
    const char* name;
    void (*insert)();
  } cases[] = {
      {"a line", [] { std::cout << "line\n"; }},
      {"held text, then the line that ends it",
       [] {
         std::cout << "held"
                   << " then\n";
       }},
      {"more than the buffer holds", [] { std::cout << std::string(kOutputBufferSize + 1, 'x'); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::cout.clear();
    SystemError refused = 0;
    {
      CapturedOutput output(CapturedOutput::Kind::kFailing);
      refused = output.FailureCode();
      c.insert();
    }
    EXPECT_FALSE(std::cout);
    EXPECT_EQ(StandardOutputError(), refused);
    CapturedOutput output;
    std::cout << "after\n";
    EXPECT_TRUE(output.Messages().empty());
  }
}

}  // namespace
