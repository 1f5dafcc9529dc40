#pragma once

// Starts a program without a shell, with a chosen standard output, and
// collects what it wrote and how it ended. One interface, one source file
// per platform.

#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

enum class StdoutSink {
  kPipe,             // read back by the test
  kNonBlockingPipe,  // the same, left O_NONBLOCK, as a process sharing it may
                     // leave it (POSIX only)
  kMessages,         // every write arrives as one message: a SOCK_SEQPACKET
                     // socket on POSIX, a message-mode pipe on Windows
  kFile,             // a new regular file, read back after the run
  kFull,             // a device that is always full (/dev/full)
  kClosed,           // descriptor 1 not open at all
};

// A system call of the child answered by the test instead of the kernel,
// from a given call on: a seccomp filter that the child installs before
// exec hands each such call to the test, which lets the earlier ones run
// and answers the rest (Linux only). Not the random source, which a vDSO
// may answer with no system call: the short-writing build's stand-in
// makes its answers (support/short_writes.h).
struct InjectedFault {
  enum class Call {
    kWriteStandardOutput,  // write(1, ...)
    kCloseStandardOutput,  // close(1)
  };
  Call call = Call::kWriteStandardOutput;
  int from = 1;     // the first call answered, counting from 1
  long result = 0;  // what it returns, when error is 0
  int error = 0;    // otherwise the errno it fails with
};

struct RunOptions {
  StdoutSink sink = StdoutSink::kPipe;
  // Child starts with SIGPIPE ignored, as some parents leave it.
  bool ignore_sigpipe = false;
  // After this many bytes of standard output the reader closes its end.
  std::size_t read_limit = std::numeric_limits<std::size_t>::max();
  // When non-zero, the reader closes its end after this long.
  std::chrono::milliseconds read_for{0};
  // Called with the child's process id and the time since its start
  // between reads, while the reader is open (POSIX only).
  std::function<void(long pid, std::chrono::milliseconds elapsed)> while_reading;
  std::chrono::milliseconds timeout{20000};
  std::optional<InjectedFault> fault;
  // Every write to standard error arrives as a message of its own, as
  // kMessages does for standard output; they land in err_messages.
  bool err_messages = false;
  // Variables set for the child, beside those it inherits.
  std::vector<std::pair<std::string, std::string>> environment;
  // When non-zero, the child's limit on the size of a file it writes
  // (RLIMIT_FSIZE), with SIGXFSZ at its default as a shell leaves it
  // (POSIX only).
  long file_size_limit = 0;
};

struct RunResult {
  std::string out;
  std::string err;
  std::vector<std::string> messages;      // kMessages only
  std::vector<std::string> err_messages;  // err_messages only
  bool exited = false;
  int exit_code = -1;
  bool signaled = false;
  int signal = 0;
  bool timed_out = false;
};

// Whether this platform can give a child that kind of standard output.
bool SinkSupported(StdoutSink sink);

// Whether RunOptions::file_size_limit can be honoured here.
bool FileSizeLimitSupported();

// Whether a system call here can be interrupted by a signal, or answer
// that it would block (EINTR, EAGAIN), and the random source is the
// kernel's, so that the short-writing build can make those answers.
bool InterruptedCallsExist();

// Whether RunOptions::fault can be honoured here; when not, why not.
std::optional<std::string> FaultInjectionUnsupported();

// The full path of a program built next to the running test executable;
// where that folder cannot be known, the bare name.
std::string ProgramBesideTest(const std::string& name);

// Why the running test executable's folder cannot be known here (Linux
// without /proc, as in a bare chroot), or nothing.
std::optional<std::string> TestFolderUnknown();

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const RunOptions& options = {});

// Starts copies instances of the program at once, all writing into one
// pipe, and reads the pipe until every one has finished. exited and
// exit_code describe the worst of them.
RunResult RunConcurrently(const std::string& program, const std::vector<std::string>& args,
                          int copies, std::chrono::milliseconds timeout);

// The platform's line end in text-mode output.
std::string LineEnd();

// The system's text for an error code, as tessera's messages end with it:
// strerror on POSIX, FormatMessage without its final full stop on Windows.
std::string SystemErrorText(unsigned long code);

// The codes the short-writing build's stand-in for the system's write
// gives (tests/support/short_writes.h), and the one tessera reports for a
// write that takes nothing.
struct WriteErrorCodes {
  unsigned long failure;
  unsigned long no_progress;
};
WriteErrorCodes ShortWriteErrorCodes();
