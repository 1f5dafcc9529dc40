#include "command.h"

#include "failure.h"
#include "identifier/print_new_guid.h"
#include "parse_count.h"
#include "standard_output.h"
#include "system.h"
#include "usage.h"

namespace {

// The one place where a failure becomes a message and a status.
int Report(const Failure& failure) {
  const char* what =
      failure.step == Failure::Step::kWrite ? "write error" : "cannot generate identifier";
  ReportSystemError(what, failure.reason);
  return kExitFailure;
}

// Ends a run that wrote something: success includes the close, since a
// write that the file system refuses only then must not leave status 0.
int Finish(Failure failure, int status) {
  if (!failure) {
    if (const SystemError error = CloseStandardOutput()) failure = {Failure::Step::kWrite, error};
  }
  return failure ? Report(failure) : status;
}

}  // namespace

int RunCommand(int argc, char* argv[]) {
  PrepareStandardOutput();

  const int count = argc == 2 ? ParseCount(argv[1]) : 1;

  if (argc > 2 || count == 0) return Finish(PrintUsage(), kExitUsage);

  // A negative count asks for nothing: nothing is written, and standard
  // output, which may not even be open, is left alone.
  if (count < 0) return kExitSuccess;

  for (int i = 0; i < count; ++i) {
    const Failure failure = PrintNewGuid();
    if (failure) return Report(failure);
  }
  return Finish({}, kExitSuccess);
}
