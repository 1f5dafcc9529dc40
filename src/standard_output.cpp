#include "standard_output.h"

#include <iostream>
#include <new>
#include <streambuf>

namespace {

// Holds what std::cout is given until a flush, then hands it over in one
// piece. Writing it out here, rather than through the C library's stdout,
// spares every line the stdio layers in between and keeps the system's
// reason for a failure.
class OutputBuffer final : public std::streambuf {
 public:
  OutputBuffer() { setp(buffer_, buffer_ + kOutputBufferSize); }

  SystemError error() const { return error_; }

 protected:
  int sync() override { return Drain() ? 0 : -1; }

  // Line-buffered for pieces: a piece that ends a line is written at
  // once, together with whatever is held before it. With nothing held it
  // leaves straight from the caller's memory, which is how every
  // identifier line goes out: one virtual call and no copy.
  std::streamsize xsputn(const char* data, std::streamsize size) override {
    if (size <= 0 || data[size - 1] != '\n') return std::streambuf::xsputn(data, size);
    if (pptr() != pbase()) {
      const std::streamsize held = std::streambuf::xsputn(data, size);
      return Drain() ? held : 0;
    }
    return Write(data, static_cast<std::size_t>(size)) ? size : 0;
  }

  int_type overflow(int_type c) override {
    if (!Drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }

 private:
  // Text that failed to go out is dropped, not tried again: the command
  // stops at its first failed write.
  bool Drain() {
    const auto size = static_cast<std::size_t>(pptr() - pbase());
    setp(buffer_, buffer_ + kOutputBufferSize);
    return size == 0 || Write(buffer_, size);
  }

  bool Write(const char* data, std::size_t size) {
    error_ = WriteStandardOutput(data, size);
    return error_ == 0;
  }

  char buffer_[kOutputBufferSize];
  SystemError error_ = 0;
};

OutputBuffer& Buffer() {
  // Never destroyed: std::cout is flushed once more during exit, after
  // every object of ours with a destructor would be gone.
  alignas(OutputBuffer) static unsigned char storage[sizeof(OutputBuffer)];
  static OutputBuffer* const buffer = new (storage) OutputBuffer;
  return *buffer;
}

}  // namespace

void PrepareStandardOutput() {
  PrepareStandardOutputWrites();
  std::cout.rdbuf(&Buffer());
}

SystemError StandardOutputError() { return Buffer().error(); }
