#pragma once

// Standard output of this very process on a message channel for the life
// of the object, so that every write that reaches the system arrives as a
// message of its own: a SOCK_SEQPACKET socket on descriptor 1 on POSIX, a
// message-mode pipe as STD_OUTPUT_HANDLE on Windows. A failing one refuses
// every write, as a full disk or a reader gone would. One interface, one
// source file per platform.

#include <string>
#include <vector>

class CapturedOutput {
 public:
  enum class Kind { kMessages, kFailing };
  explicit CapturedOutput(Kind kind = Kind::kMessages);
  ~CapturedOutput();
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;

  // Puts standard output back, and returns what was written, a write a
  // message.
  std::vector<std::string> Messages();

  // The error a write to a failing one gives, as the system reports it.
  unsigned long FailureCode() const { return failure_code_; }

 private:
  void Restore();

  long long saved_ = -1;
  long long ends_[2] = {-1, -1};
  unsigned long failure_code_ = 0;
};

// What a line feed written to standard output becomes on the way out.
std::string OutputLineEnd();
