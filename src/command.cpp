#include "command.h"

#include <cerrno>
#include <cstring>
#include <iostream>

#include "diagnostics.h"
#include "identifier/print_new_guid.h"
#include "parse_count.h"
#include "standard_output.h"
#include "usage.h"

namespace {

int WriteFailure(int error) {
  ReportError("write error", std::strerror(error));
  return kExitFailure;
}

}  // namespace

int RunCommand(int argc, char* argv[]) {
  PrepareStandardOutput();

  const int count = argc == 2 ? ParseCount(argv[1]) : 1;

  if (argc > 2 || count == 0) {
    PrintUsage();
    if (!std::cout) return WriteFailure(errno);
    return kExitUsage;
  }

  // A negative count asks for nothing, so the loop does not run.
  for (int i = 0; i < count; ++i) {
    const HRESULT result = PrintNewGuid();
    if (FAILED(result)) {
      ReportError("cannot generate identifier", GuidErrorText(result));
      return kExitFailure;
    }
    if (!std::cout) return WriteFailure(errno);
  }
  return kExitSuccess;
}
