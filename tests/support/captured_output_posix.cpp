/*
 * Points descriptor 1 at a socket pair or at /dev/full, keeping a duplicate of the old descriptor
 * in saved_. Restore() puts it back once, and Messages() calls it before draining what the socket
 * still holds.
 */
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "support/captured_output.h"

// Descriptor 1 on a SOCK_SEQPACKET socket, or on /dev/full to fail.
CapturedOutput::CapturedOutput(Kind kind) {
  // Text still buffered in stdio belongs to the old output, so it goes out before descriptor 1
  // changes.
  std::fflush(stdout);
  saved_ = dup(STDOUT_FILENO);
  int target = -1;
  int sockets[2] = {-1, -1};
  if (kind == Kind::kFailing) {
    target = open("/dev/full", O_WRONLY);
    failure_code_ = ENOSPC;
  } else if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sockets) == 0) {
    target = sockets[1];
    ends_[0] = sockets[0];
    ends_[1] = sockets[1];
  }
  if (saved_ < 0 || target < 0 || dup2(target, STDOUT_FILENO) < 0) std::abort();
  // Descriptor 1 keeps the device open; a socket stays in ends_[1] for Restore() to close.
  if (kind == Kind::kFailing) close(target);
}

CapturedOutput::~CapturedOutput() {
  Restore();
  if (ends_[0] >= 0) close(static_cast<int>(ends_[0]));
}

std::vector<std::string> CapturedOutput::Messages() {
  Restore();
  std::vector<std::string> messages;
  char buffer[4096];
  for (;;) {
    const ssize_t n = recv(static_cast<int>(ends_[0]), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n <= 0) break;
    messages.emplace_back(buffer, static_cast<std::size_t>(n));
  }
  return messages;
}

void CapturedOutput::Restore() {
  if (saved_ < 0) return;
  dup2(static_cast<int>(saved_), STDOUT_FILENO);
  close(static_cast<int>(saved_));
  saved_ = -1;
  if (ends_[1] >= 0) close(static_cast<int>(ends_[1]));
  ends_[1] = -1;
}

std::string OutputLineEnd() { return "\n"; }
