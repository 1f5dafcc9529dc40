#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "child_process.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Fail(const char* what) {
  throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

void CloseIfOpen(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// The test process reads from children that may die, and must not be
// killed by a write of its own to a pipe whose reader went away.
const bool sigpipe_ignored_here = [] {
  signal(SIGPIPE, SIG_IGN);
  return true;
}();

}  // namespace

bool SinkSupported(StdoutSink) { return true; }

std::string LineEnd() { return "\n"; }

std::string ProgramBesideTest(const std::string& name) {
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length < 0) Fail("readlink /proc/self/exe");
  std::string self(path, static_cast<std::size_t>(length));
  return self.substr(0, self.rfind('/') + 1) + name;
}

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& options) {
  (void)sigpipe_ignored_here;

  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  if (pipe2(err_pipe, O_CLOEXEC) != 0) Fail("pipe");

  int child_stdout = -1;
  switch (options.sink) {
    case StdoutSink::kPipe:
      if (pipe2(out_pipe, O_CLOEXEC) != 0) Fail("pipe");
      child_stdout = out_pipe[1];
      break;
    case StdoutSink::kSeqPacket:
      if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, out_pipe) != 0)
        Fail("socketpair");
      child_stdout = out_pipe[1];
      break;
    case StdoutSink::kFull:
      child_stdout = open("/dev/full", O_WRONLY | O_CLOEXEC);
      if (child_stdout < 0) Fail("open /dev/full");
      out_pipe[1] = child_stdout;
      break;
    case StdoutSink::kClosed:
      break;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (child_stdout >= 0)
    posix_spawn_file_actions_adddup2(&actions, child_stdout, 1);
  else
    posix_spawn_file_actions_addclose(&actions, 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attributes, &signals);
  short flags = POSIX_SPAWN_SETSIGMASK;
  if (!options.ignore_sigpipe) {
    sigaddset(&signals, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    flags |= POSIX_SPAWN_SETSIGDEF;
  }
  posix_spawnattr_setflags(&attributes, flags);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int spawn_error = posix_spawn(&pid, program.c_str(), &actions,
                                      &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawn_error != 0) {
    errno = spawn_error;
    Fail(("spawn " + program).c_str());
  }

  CloseIfOpen(out_pipe[1]);
  CloseIfOpen(err_pipe[1]);
  int out_fd = out_pipe[0];
  int err_fd = err_pipe[0];

  RunResult result;
  const auto deadline = Clock::now() + options.timeout;
  std::vector<char> buffer(1 << 16);

  while ((out_fd >= 0 || err_fd >= 0) && !result.timed_out) {
    pollfd fds[2];
    nfds_t count = 0;
    if (out_fd >= 0) fds[count++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[count++] = {err_fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - Clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      break;
    }
    if (poll(fds, count, static_cast<int>(left.count())) < 0) {
      if (errno == EINTR) continue;
      Fail("poll");
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (fds[i].fd == err_fd) {
        if (n <= 0)
          CloseIfOpen(err_fd);
        else
          result.err.append(buffer.data(), static_cast<std::size_t>(n));
        continue;
      }
      if (n <= 0) {
        CloseIfOpen(out_fd);
        continue;
      }
      const std::string chunk(buffer.data(), static_cast<std::size_t>(n));
      if (options.sink == StdoutSink::kSeqPacket) result.packets.push_back(chunk);
      result.out += chunk;
      if (result.out.size() >= options.read_limit) CloseIfOpen(out_fd);
    }
  }

  int status = 0;
  rusage usage{};
  bool killed = false;
  for (;;) {
    if (result.timed_out && !killed) {
      kill(pid, SIGKILL);
      killed = true;
    }
    const pid_t done = wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) Fail("wait4");
    if (Clock::now() >= deadline) result.timed_out = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  CloseIfOpen(out_fd);
  CloseIfOpen(err_fd);

  if (result.timed_out) return result;
  result.exited = WIFEXITED(status);
  result.exit_code = result.exited ? WEXITSTATUS(status) : -1;
  result.signaled = WIFSIGNALED(status);
  result.signal = result.signaled ? WTERMSIG(status) : 0;
  result.peak_rss_kib = usage.ru_maxrss;
  return result;
}
