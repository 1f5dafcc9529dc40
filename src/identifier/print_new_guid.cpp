#include "identifier/print_new_guid.h"

#include <iostream>

#include "identifier/format_guid.h"
#include "identifier/generate_guid.h"
#include "standard_output.h"

Failure PrintNewGuid() {
  GUID guid{};  // the nil GUID until the generator fills it
  if (const SystemError error = GenerateGuid(guid)) return {Failure::Step::kGenerate, error};

  char text[kGuidTextBufferSize];
  FormatGuid(guid, text);
  // The line end goes into the buffer after the text, and the whole line
  // into the stream's buffer at once: the same bytes and the same single
  // write at the sync as inserting the text and a newline and flushing,
  // without two sentries and a strlen on a path run once per identifier.
  text[kGuidTextLength] = '\n';
  constexpr auto kLineLength = static_cast<std::streamsize>(kGuidTextLength + 1);
  std::streambuf& out = *std::cout.rdbuf();
  if (out.sputn(text, kLineLength) != kLineLength || out.pubsync() != 0) {
    std::cout.setstate(std::ios::badbit);
    return {Failure::Step::kWrite, StandardOutputError()};
  }
  return {};
}
