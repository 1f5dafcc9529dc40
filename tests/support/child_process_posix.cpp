#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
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

#if defined(__x86_64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t kAuditArch = 0;
#endif

// A filter that hands the chosen call on standard output to the listener
// and lets every other call through. The descriptor is compared in its
// low 32 bits, where the kernel reads an int argument.
std::vector<sock_filter> FaultFilter(const InjectedFault& fault) {
  const long number =
      fault.call == InjectedFault::Call::kCloseStandardOutput ? SYS_close : SYS_write;
  return {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(number), 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, STDOUT_FILENO, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
  };
}

// Answers the calls that the child's filter hands over, on a thread of
// its own, until it is destroyed.
class FaultSupervisor {
 public:
  FaultSupervisor(int listener, const InjectedFault& fault)
      : listener_(listener), fault_(fault), thread_([this] { Serve(); }) {}
  ~FaultSupervisor() {
    stop_ = true;
    thread_.join();
    close(listener_);
  }
  FaultSupervisor(const FaultSupervisor&) = delete;
  FaultSupervisor& operator=(const FaultSupervisor&) = delete;

 private:
  void Serve() {
    int calls = 0;
    while (!stop_) {
      pollfd fd = {listener_, POLLIN, 0};
      if (poll(&fd, 1, 20) <= 0 || (fd.revents & POLLIN) == 0) continue;
      seccomp_notif request;
      std::memset(&request, 0, sizeof request);
      if (ioctl(listener_, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) continue;
      seccomp_notif_resp response;
      std::memset(&response, 0, sizeof response);
      response.id = request.id;
      if (++calls < fault_.from) {
        response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
      } else if (fault_.error != 0) {
        response.error = -fault_.error;
      } else {
        response.val = fault_.result;
      }
      ioctl(listener_, SECCOMP_IOCTL_NOTIF_SEND, &response);
    }
  }

  int listener_;
  InjectedFault fault_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A one-byte message with room for one descriptor (SCM_RIGHTS). It points
// into itself, so it is made where it is used and never copied.
struct DescriptorMessage {
  char data = 0;
  iovec io = {&data, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr header = {};

  DescriptorMessage() {
    header.msg_iov = &io;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
  }
  DescriptorMessage(const DescriptorMessage&) = delete;
  DescriptorMessage& operator=(const DescriptorMessage&) = delete;
};

// Receives one descriptor sent with SCM_RIGHTS, or -1.
int ReceiveDescriptor(int socket) {
  DescriptorMessage message;
  if (recvmsg(socket, &message.header, MSG_CMSG_CLOEXEC) <= 0) return -1;
  const cmsghdr* header = CMSG_FIRSTHDR(&message.header);
  if (header == nullptr || header->cmsg_type != SCM_RIGHTS) return -1;
  int fd = -1;
  std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
  return fd;
}

// In the child after fork, so only system calls: standard input from
// /dev/null, standard output on stdout_fd (closed when negative), standard
// error on stderr_fd, no blocked signals, SIGPIPE at its default unless
// asked otherwise (the test process ignores it, and ignored signals stay
// ignored across exec); then, with a filter, the filter, whose listener
// goes to the parent over socket before exec. A file-size limit comes
// with SIGXFSZ at its default.
[[noreturn]] void StartChild(const char* program, char* const argv[], char* const envp[],
                             int stdout_fd, int stderr_fd, const RunOptions& options,
                             const sock_fprog* filter, int socket) {
  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (in < 0 || dup2(in, 0) < 0) _exit(126);
  if (stdout_fd >= 0 ? dup2(stdout_fd, 1) < 0 : close(1) < 0 && errno != EBADF) _exit(126);
  if (dup2(stderr_fd, 2) < 0) _exit(126);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (!options.ignore_sigpipe) signal(SIGPIPE, SIG_DFL);
  if (options.file_size_limit > 0) {
    const rlimit limit = {static_cast<rlim_t>(options.file_size_limit),
                          static_cast<rlim_t>(options.file_size_limit)};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    signal(SIGXFSZ, SIG_DFL);
  }

  if (filter != nullptr) {
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) _exit(126);
    const long listener =
        syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, filter);
    if (listener < 0) _exit(126);
    DescriptorMessage message;
    cmsghdr* header = CMSG_FIRSTHDR(&message.header);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    const int fd = static_cast<int>(listener);
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    if (sendmsg(socket, &message.header, 0) != 1) _exit(126);
    close(fd);
  }
  execve(program, argv, envp);
  _exit(127);
}

// Starts program as StartChild says. With a fault, the child runs under
// its filter, and the supervisor that answers it is handed back.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args, int stdout_fd,
            int stderr_fd, const RunOptions& options,
            std::unique_ptr<FaultSupervisor>* supervisor = nullptr) {
  (void)sigpipe_ignored_here;
  const InjectedFault* fault = options.fault ? &*options.fault : nullptr;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // The environment is made before fork: the child only calls the system.
  std::vector<std::string> added;
  for (const auto& [name, value] : options.environment) added.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (char** entry = environ; *entry != nullptr; ++entry) envp.push_back(*entry);
  for (auto& entry : added) envp.push_back(entry.data());
  envp.push_back(nullptr);

  std::vector<sock_filter> filter;
  sock_fprog program_filter = {};
  int sockets[2] = {-1, -1};
  if (fault != nullptr) {
    filter = FaultFilter(*fault);
    program_filter = {static_cast<unsigned short>(filter.size()), filter.data()};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) Fail("socketpair");
  }
  const pid_t pid = fork();
  if (pid < 0) Fail("fork");
  if (pid == 0)
    StartChild(program.c_str(), argv.data(), envp.data(), stdout_fd, stderr_fd, options,
               fault != nullptr ? &program_filter : nullptr, sockets[1]);
  if (fault == nullptr) return pid;

  CloseIfOpen(sockets[1]);
  const int listener = ReceiveDescriptor(sockets[0]);
  CloseIfOpen(sockets[0]);
  if (listener < 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    errno = ENOSYS;
    Fail("seccomp filter for " + program + " (child status " + std::to_string(status) + ")");
  }
  *supervisor = std::make_unique<FaultSupervisor>(listener, *fault);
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
        if (options.err_messages) result.err_messages.push_back(chunk);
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

std::optional<std::string> FaultInjectionUnsupported() {
  if (kAuditArch == 0) return "no seccomp filter written for this architecture";
  // The child's system calls would be valgrind's, in its own order.
  if (std::getenv("TESSERA_TEST_UNDER_VALGRIND") != nullptr) return "not under valgrind";
  // A user-mode emulator (qemu) makes the child's calls itself and offers
  // it no seccomp, which the test program, run by the same emulator, sees.
  std::uint32_t action = SECCOMP_RET_ERRNO;
  if (syscall(SYS_seccomp, SECCOMP_GET_ACTION_AVAIL, 0, &action) != 0) {
    return std::string("no seccomp here (") + std::strerror(errno) + "; under an emulator?)";
  }
  return std::nullopt;
}

bool FileSizeLimitSupported() { return true; }

bool InterruptedCallsExist() { return true; }

std::string LineEnd() { return "\n"; }

std::string SystemErrorText(unsigned long code) { return std::strerror(static_cast<int>(code)); }

WriteErrorCodes ShortWriteErrorCodes() { return {EIO, ENOSPC}; }

// The running executable's path, or empty with errno set.
std::string SelfPath() {
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  return length < 0 ? std::string() : std::string(path, static_cast<std::size_t>(length));
}

std::string ProgramBesideTest(const std::string& name) {
  const std::string self = SelfPath();
  return self.substr(0, self.rfind('/') + 1) + name;
}

std::optional<std::string> TestFolderUnknown() {
  if (!SelfPath().empty()) return std::nullopt;
  return std::string(
             "the programs beside this test cannot be found without /proc (readlink "
             "/proc/self/exe: ") +
         std::strerror(errno) + ")";
}

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const RunOptions& options) {
  int out_pair[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  int file_fd = -1;
  if (options.err_messages) {
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, err_pipe) != 0) Fail("socketpair");
  } else if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    Fail("pipe");
  }

  switch (options.sink) {
    case StdoutSink::kPipe:
      if (pipe2(out_pair, O_CLOEXEC) != 0) Fail("pipe");
      break;
    case StdoutSink::kNonBlockingPipe:
      if (pipe2(out_pair, O_CLOEXEC) != 0) Fail("pipe");
      if (fcntl(out_pair[1], F_SETFL, O_NONBLOCK) != 0) Fail("fcntl O_NONBLOCK");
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

  std::unique_ptr<FaultSupervisor> supervisor;
  const pid_t pid = Spawn(program, args, out_pair[1], err_pipe[1], options, &supervisor);
  CloseIfOpen(out_pair[1]);
  CloseIfOpen(err_pipe[1]);
  RunResult result;
  const auto deadline = Clock::now() + options.timeout;
  ReadOutput(out_pair[0], err_pipe[0], pid, options, deadline, result);
  const int status = Reap(pid, deadline, result.timed_out);
  supervisor.reset();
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
    pids.push_back(Spawn(program, args, out_pipe[1], err_pipe[1], RunOptions{}));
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
