// std::cout as the command's stream buffer leaves it, in this process:
// every insertion std::cout can receive, checked by the writes that reach
// descriptor 1, each of which arrives as a message of its own on the
// SOCK_SEQPACKET socket put there for the test.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "standard_output.h"

namespace {

// Descriptor 1 on a message socket (or a file given) for the life of the
// object; what was written is read back as messages.
class CapturedOutput {
 public:
  explicit CapturedOutput(const char* file = nullptr) {
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    int target = -1;
    if (file != nullptr) {
      target = open(file, O_WRONLY);
    } else if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sockets_) == 0) {
      target = sockets_[1];
    }
    if (saved_ < 0 || target < 0 || dup2(target, STDOUT_FILENO) < 0) std::abort();
    if (file != nullptr) close(target);
  }
  ~CapturedOutput() { Restore(); }
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;

  std::vector<std::string> Messages() {
    Restore();
    std::vector<std::string> messages;
    char buffer[4096];
    for (;;) {
      const ssize_t n = recv(sockets_[0], buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) break;
      messages.emplace_back(buffer, static_cast<std::size_t>(n));
    }
    return messages;
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    saved_ = -1;
    if (sockets_[1] >= 0) close(sockets_[1]);
    sockets_[1] = -1;
  }

  int saved_ = -1;
  int sockets_[2] = {-1, -1};
};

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
       {"abcdef\n"}},
      {"a line with nothing held", [] { std::cout << "line\n"; }, {"line\n"}},
      {"a line after a full buffer of characters",
       [] {
         for (int i = 0; i < 512; ++i) std::cout.put('z');
         std::cout << "end\n";
       },
       {std::string(512, 'z'), "end\n"}},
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
    {
      CapturedOutput output("/dev/full");
      c.insert();
    }
    EXPECT_FALSE(std::cout);
    EXPECT_EQ(StandardOutputError(), static_cast<SystemError>(ENOSPC));
    CapturedOutput output;
    std::cout << "after\n";
    EXPECT_TRUE(output.Messages().empty());
  }
}

// Text still held when the process exits leaves with the flush of
// std::cout at exit, in one write.
TEST_F(StandardOutput, HeldTextLeavesAtExit) {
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
