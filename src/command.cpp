#include "command.h"

#include "diagnostics.h"
#include "failure.h"
#include "identifier/print_new_guid.h"
#include "parse_count.h"
#include "standard_output.h"
#include "usage.h"

namespace {

// The one place where a failure becomes a message and a status.
int Report(const Failure& failure) {
  const char* what =
      failure.step == Failure::Step::kWrite ? "write error" : "cannot generate identifier";
  ReportError(what, SystemErrorText(failure.reason));
  return kExitFailure;
}

}  // namespace

int RunCommand(int argc, char* argv[]) {
  PrepareStandardOutput();

  const int count = argc == 2 ? ParseCount(argv[1]) : 1;

  if (argc > 2 || count == 0) {
    const Failure failure = PrintUsage();
    return failure ? Report(failure) : kExitUsage;
  }

  // A negative count asks for nothing, so the loop does not run.
  for (int i = 0; i < count; ++i) {
    const Failure failure = PrintNewGuid();
    if (failure) return Report(failure);
  }
  return kExitSuccess;
}
