// The system's write as the short-writing build of the command sees it:
// linked with --wrap=write, so that every call of the command's own code
// comes here, and the rest of the process is untouched.

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

#include "support/short_writes.h"

extern "C" ssize_t __real_write(int fd, const void* data, size_t size);

extern "C" ssize_t __wrap_write(int fd, const void* data, size_t size) {
  static ShortWritePlan plan;
  if (fd != STDOUT_FILENO) return __real_write(fd, data, size);
  const ShortWriteAnswer answer = plan.Next(size);
  if (answer.fail) {
    errno = EIO;
    return -1;
  }
  return answer.take == 0 ? 0 : __real_write(fd, data, answer.take);
}
