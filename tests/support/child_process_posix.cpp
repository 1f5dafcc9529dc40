#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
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

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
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

// Starts program with standard input from /dev/null, standard output on
// stdout_fd (closed when negative) and standard error on stderr_fd.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args, int stdout_fd,
            int stderr_fd, bool ignore_sigpipe) {
  (void)sigpipe_ignored_here;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (stdout_fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
  else
    posix_spawn_file_actions_addclose(&actions, 1);
  posix_spawn_file_actions_adddup2(&actions, stderr_fd, 2);

  // Ignored signals stay ignored across exec; the test process ignores
  // SIGPIPE, so the child gets the default back unless asked otherwise.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attributes, &signals);
  short flags = POSIX_SPAWN_SETSIGMASK;
  if (!ignore_sigpipe) {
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
  const int error = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    errno = error;
    Fail("spawn " + program);
  }
  return pid;
}

// Waits for pid until the deadline, then kills it. Returns the status.
int Reap(pid_t pid, Clock::time_point deadline, bool& timed_out) {
  int status = 0;
  for (;;) {
    if (timed_out) kill(pid, SIGKILL);
    const pid_t done = waitpid(pid, &status, timed_out ? 0 : WNOHANG);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) Fail("waitpid");
    if (Clock::now() >= deadline) timed_out = true;
    if (!timed_out) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void Describe(int status, RunResult& result) {
  result.exited = WIFEXITED(status);
  result.exit_code = result.exited ? WEXITSTATUS(status) : -1;
  result.signaled = WIFSIGNALED(status);
  result.signal = result.signaled ? WTERMSIG(status) : 0;
}

// The one read loop: reads the child's standard output and standard error
// until both are closed, the deadline passes, or the options close the
// reader's end early.
void ReadOutput(int out_fd, int err_fd, pid_t pid, const RunOptions& options,
                Clock::time_point deadline, RunResult& result) {
  const auto start = Clock::now();
  const bool timed_read = options.read_for.count() > 0;
  std::vector<char> buffer(1 << 16);

  while (out_fd >= 0 || err_fd >= 0) {
    const auto now = Clock::now();
    if (now >= deadline) {
      result.timed_out = true;
      break;
    }
    if (out_fd >= 0 && options.while_reading)
      options.while_reading(pid,
                            std::chrono::duration_cast<std::chrono::milliseconds>(now - start));
    if (timed_read && out_fd >= 0 && now >= start + options.read_for) {
      CloseIfOpen(out_fd);
      continue;
    }

    pollfd fds[2];
    nfds_t count = 0;
    if (out_fd >= 0) fds[count++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[count++] = {err_fd, POLLIN, 0};
    const int wait_ms = timed_read ? 10 : 100;
    if (poll(fds, count, wait_ms) < 0) {
      if (errno == EINTR) continue;
      Fail("poll");
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      const bool is_out = fds[i].fd == out_fd;
      if (n <= 0) {
        CloseIfOpen(is_out ? out_fd : err_fd);
        continue;
      }
      const std::string chunk(buffer.data(), static_cast<std::size_t>(n));
      if (!is_out) {
        result.err += chunk;
        continue;
      }
      // A long read keeps only the start, which is enough to check its form.
      if (!timed_read || result.out.size() < (1 << 20)) result.out += chunk;
      if (options.sink == StdoutSink::kMessages) result.messages.push_back(chunk);
      if (result.out.size() >= options.read_limit) CloseIfOpen(out_fd);
    }
  }
  CloseIfOpen(out_fd);
  CloseIfOpen(err_fd);
}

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
  int out_pair[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  int file_fd = -1;
  if (pipe2(err_pipe, O_CLOEXEC) != 0) Fail("pipe");

  switch (options.sink) {
    case StdoutSink::kPipe:
      if (pipe2(out_pair, O_CLOEXEC) != 0) Fail("pipe");
      break;
    case StdoutSink::kMessages:
      if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, out_pair) != 0) Fail("socketpair");
      break;
    case StdoutSink::kFile: {
      char name[] = "/tmp/tessera-test-XXXXXX";
      out_pair[1] = mkostemp(name, O_CLOEXEC);
      if (out_pair[1] < 0) Fail("mkostemp");
      unlink(name);
      file_fd = fcntl(out_pair[1], F_DUPFD_CLOEXEC, 0);
      if (file_fd < 0) Fail("fcntl F_DUPFD_CLOEXEC");
      break;
    }
    case StdoutSink::kFull:
      out_pair[1] = open("/dev/full", O_WRONLY | O_CLOEXEC);
      if (out_pair[1] < 0) Fail("open /dev/full");
      break;
    case StdoutSink::kClosed:
      break;
  }

  const pid_t pid = Spawn(program, args, out_pair[1], err_pipe[1], options.ignore_sigpipe);
  CloseIfOpen(out_pair[1]);
  CloseIfOpen(err_pipe[1]);
  RunResult result;
  const auto deadline = Clock::now() + options.timeout;
  ReadOutput(out_pair[0], err_pipe[0], pid, options, deadline, result);
  const int status = Reap(pid, deadline, result.timed_out);
  if (file_fd >= 0) {
    std::vector<char> buffer(1 << 16);
    for (off_t at = 0;;) {
      const ssize_t n = pread(file_fd, buffer.data(), buffer.size(), at);
      if (n <= 0) break;
      result.out.append(buffer.data(), static_cast<std::size_t>(n));
      at += n;
    }
    CloseIfOpen(file_fd);
  }
  if (!result.timed_out) Describe(status, result);
  return result;
}

RunResult RunConcurrently(const std::string& program, const std::vector<std::string>& args,
                          int copies, std::chrono::milliseconds timeout) {
  int out_pipe[2];
  int err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) Fail("pipe");
  std::vector<pid_t> pids;
  for (int i = 0; i < copies; ++i)
    pids.push_back(Spawn(program, args, out_pipe[1], err_pipe[1], false));
  CloseIfOpen(out_pipe[1]);
  CloseIfOpen(err_pipe[1]);

  RunResult result;
  RunOptions options;
  options.timeout = timeout;
  const auto deadline = Clock::now() + timeout;
  ReadOutput(out_pipe[0], err_pipe[0], pids.front(), options, deadline, result);
  result.exited = true;
  result.exit_code = 0;
  for (const pid_t pid : pids) {
    const int status = Reap(pid, deadline, result.timed_out);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Describe(status, result);
  }
  return result;
}
