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
  // The whole line, its line end included, goes to the stream's buffer in
  // one piece, which it writes at once: the single write of inserting the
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
