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
  // to the stream's buffer at once, which writes a piece that ends a line
  // at once: the same bytes and the same single write as inserting the
  // text and a newline and flushing, without two sentries, a strlen and a
  // copy on a path run once per identifier.
  text[kGuidTextLength] = '\n';
  constexpr auto kLineLength = static_cast<std::streamsize>(kGuidTextLength + 1);
  if (std::cout.rdbuf()->sputn(text, kLineLength) != kLineLength) {
    std::cout.setstate(std::ios::badbit);
    return {Failure::Step::kWrite, StandardOutputError()};
  }
  return {};
}
