// The system's write and random source as the short-writing build of the
// command sees them: linked with --wrap=write and --wrap=getrandom, so
// that every call of the command's own code comes here, and the rest of
// the process is untouched.

#include <sys/random.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

#include "support/short_writes.h"

namespace {

// The errno a fault of the plan stands for.
int ErrorOf(ShortWriteAnswer::Fault fault) {
  switch (fault) {
    case ShortWriteAnswer::Fault::kInterrupted:
      return EINTR;
    case ShortWriteAnswer::Fault::kWouldBlock:
      return EAGAIN;
    default:
      return EIO;
  }
}

}  // namespace

extern "C" ssize_t __real_write(int fd, const void* data, size_t size);
extern "C" ssize_t __real_getrandom(void* data, size_t size, unsigned int flags);

extern "C" ssize_t __wrap_write(int fd, const void* data, size_t size) {
  static ShortWritePlan plan;
  if (fd != STDOUT_FILENO) return __real_write(fd, data, size);
  const ShortWriteAnswer answer = plan.Next(size);
  if (answer.fault != ShortWriteAnswer::Fault::kNone) {
    errno = ErrorOf(answer.fault);
    return -1;
  }
  return answer.take == 0 ? 0 : __real_write(fd, data, answer.take);
}

extern "C" ssize_t __wrap_getrandom(void* data, size_t size, unsigned int flags) {
  static ShortWritePlan plan("TESSERA_SHORT_RANDOM");
  const ShortWriteAnswer answer = plan.NextRandom(size);
  if (answer.fault != ShortWriteAnswer::Fault::kNone) {
    errno = ErrorOf(answer.fault);
    return -1;
  }
  return answer.take == 0 ? 0 : __real_getrandom(data, answer.take, flags);
}
