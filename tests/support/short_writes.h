#pragma once

// The plan of a short-writing build of the command, shared by its
// platforms' stand-ins for the system's write: TESSERA_SHORT_WRITES is
// "<from> <mode>", and from the from-th write of standard output on
//   part   that write takes 10 bytes, and every later one all it is given;
//   bytes  every write takes one byte;
//   zero   that write takes 10 bytes, and the next one takes none;
//   error  that write takes 10 bytes, and the next one fails;
//   interrupted, wouldblock
//          that write takes 10 bytes, and the next one is interrupted
//          by a signal, or would block on a non-blocking descriptor,
//          before it takes anything (POSIX only: EINTR, EAGAIN).
// TESSERA_SHORT_RANDOM is "<from> <mode>" for the kernel's random source
// (POSIX only), the one way to make its answers whatever path the C
// library takes to the kernel (a vDSO answers getrandom on newer ones,
// out of a seccomp filter's sight): the from-th call
//   part   gives half of what it is asked;
//   interrupted  is interrupted before it gives anything;
//   zero   gives nothing;
//   error  fails.

#include <cstddef>
#include <cstdlib>
#include <cstring>

// What a call does with the bytes it is given: takes (or gives) some, or
// fails in one of the ways the platform's stand-in maps to its own code.
struct ShortWriteAnswer {
  enum class Fault { kNone, kFailure, kInterrupted, kWouldBlock };
  Fault fault = Fault::kNone;
  std::size_t take = 0;
};

class ShortWritePlan {
 public:
  explicit ShortWritePlan(const char* variable = "TESSERA_SHORT_WRITES") {
    const char* plan = std::getenv(variable);
    if (plan == nullptr) return;
    char* mode = nullptr;
    from_ = std::strtol(plan, &mode, 10);
    while (*mode == ' ') ++mode;
    mode_ = mode;
  }

  ShortWriteAnswer Next(std::size_t size) {
    using enum ShortWriteAnswer::Fault;
    const long call = ++calls_;
    if (mode_ == nullptr || call < from_) return {kNone, size};
    if (std::strcmp(mode_, "bytes") == 0) return {kNone, size < 1 ? size : 1};
    if (call == from_) return {kNone, size < kPart ? size : kPart};
    if (call == from_ + 1 && std::strcmp(mode_, "zero") == 0) return {kNone, 0};
    if (call == from_ + 1 && std::strcmp(mode_, "error") == 0) return {kFailure, 0};
    if (call == from_ + 1 && std::strcmp(mode_, "interrupted") == 0) return {kInterrupted, 0};
    if (call == from_ + 1 && std::strcmp(mode_, "wouldblock") == 0) return {kWouldBlock, 0};
    return {kNone, size};
  }

  // The random source's answer to a call asking for size bytes.
  ShortWriteAnswer NextRandom(std::size_t size) {
    using enum ShortWriteAnswer::Fault;
    const long call = ++calls_;
    if (mode_ == nullptr || call != from_) return {kNone, size};
    if (std::strcmp(mode_, "part") == 0) return {kNone, size / 2};
    if (std::strcmp(mode_, "interrupted") == 0) return {kInterrupted, 0};
    if (std::strcmp(mode_, "zero") == 0) return {kNone, 0};
    if (std::strcmp(mode_, "error") == 0) return {kFailure, 0};
    return {kNone, size};
  }

  static constexpr std::size_t kPart = 10;

 private:
  long from_ = 0;
  const char* mode_ = nullptr;
  long calls_ = 0;
};
