#include "usage.h"

#include <iostream>

#include "standard_output.h"
#include "version.h"

Failure PrintUsage() {
  // One piece, which the stream writes at once, as one write.
  std::cout << "Tessera32 " TESSERA_VERSION_SHORT "  " TESSERA_COPYRIGHT
               "\n\n"
               "Usage:\n"
               "  tessera [<num>]\n"
               "\n"
               "  Generates <num> number of GUIDs.  If <num> is omitted <num> then it\n"
               "  generates one GUID.\n";
  std::cout.flush();
  if (!std::cout) return {Failure::Step::kWrite, StandardOutputError()};
  return {};
}
