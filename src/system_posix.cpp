#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "system.h"

namespace {

// Writes all of data to fd, or returns why it could not. A write that
// makes no progress is reported as ENOSPC, as gnulib's full_write and
// git's write_in_full do: some drivers return 0 at a device's end, and a
// loop that tried again would spin for ever. A descriptor that another
// process sharing it left non-blocking answers EAGAIN when the reader is
// behind; the loop then waits until it takes more, as a blocking one
// would have, rather than fail or spin. A pipe takes a line whole or not
// at all either way, and a reader that goes away still ends the run.
SystemError WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd writable{fd, POLLOUT, 0};
        if (poll(&writable, 1, -1) < 0 && errno != EINTR) return static_cast<SystemError>(errno);
        continue;
      }
      return static_cast<SystemError>(errno);
    }
    if (written == 0) return ENOSPC;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return 0;
}

}  // namespace

void PrepareStandardOutputWrites() {
  // The write then fails with EFBIG, which is reported like a full disk.
  std::signal(SIGXFSZ, SIG_IGN);
}

SystemError WriteStandardOutput(const char* data, std::size_t size) {
  return WriteAll(STDOUT_FILENO, data, size);
}

SystemError CloseStandardOutput() {
  // Linux releases the descriptor even when close fails, EINTR included,
  // so it is never closed twice.
  return close(STDOUT_FILENO) == 0 ? 0 : static_cast<SystemError>(errno);
}

void ReportSystemError(const char* what, SystemError error) {
  char line[512];
  const int length = std::snprintf(line, sizeof line, "tessera: %s: %s\n", what,
                                   std::strerror(static_cast<int>(error)));
  if (length < 0) return;
  std::size_t size = static_cast<std::size_t>(length);
  if (size >= sizeof line) {
    size = sizeof line - 1;
    line[size - 1] = '\n';
  }
  // Nothing is left to report a failure to.
  (void)WriteAll(STDERR_FILENO, line, size);
}
