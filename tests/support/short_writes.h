#pragma once

// The plan of a short-writing build of the command, shared by its
// platforms' stand-ins for the system's write: TESSERA_SHORT_WRITES is
// "<from> <mode>", and from the from-th write of standard output on
//   part   that write takes 10 bytes, and every later one all it is given;
//   bytes  every write takes one byte;
//   zero   that write takes 10 bytes, and the next one takes none;
//   error  that write takes 10 bytes, and the next one fails.

#include <cstddef>
#include <cstdlib>
#include <cstring>

// What a write of standard output does with the bytes it is given.
struct ShortWriteAnswer {
  bool fail = false;
  std::size_t take = 0;
};

class ShortWritePlan {
 public:
  ShortWritePlan() {
    const char* plan = std::getenv("TESSERA_SHORT_WRITES");
    if (plan == nullptr) return;
    char* mode = nullptr;
    from_ = std::strtol(plan, &mode, 10);
    while (*mode == ' ') ++mode;
    mode_ = mode;
  }

  ShortWriteAnswer Next(std::size_t size) {
    const long call = ++calls_;
    if (mode_ == nullptr || call < from_) return {false, size};
    if (std::strcmp(mode_, "bytes") == 0) return {false, size < 1 ? size : 1};
    if (call == from_) return {false, size < kPart ? size : kPart};
    if (call == from_ + 1 && std::strcmp(mode_, "zero") == 0) return {false, 0};
    if (call == from_ + 1 && std::strcmp(mode_, "error") == 0) return {true, 0};
    return {false, size};
  }

  static constexpr std::size_t kPart = 10;

 private:
  long from_ = 0;
  const char* mode_ = nullptr;
  long calls_ = 0;
};
