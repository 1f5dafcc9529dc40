#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "system.h"

SystemError WriteStandardOutput(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(STDOUT_FILENO, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return static_cast<SystemError>(errno);
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return 0;
}

const char* SystemErrorText(SystemError error) { return std::strerror(static_cast<int>(error)); }
