/*
 * Runs a program through CreateProcessW with redirected standard handles and gathers its output
 * and exit code into a RunResult. RunProgram and RunConcurrently create the pipes and start the
 * children under spawn_mutex, then close their own copies of the write ends so that the pipes can
 * reach their end. A Reader thread per captured stream drains its pipe while AwaitExit waits,
 * since a child blocked on a full pipe would never finish. The threads are joined before their
 * data is moved into the result.
 */
#include <windows.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "child_process.h"

namespace {

// The code is the calling thread's last error when the message is built, so a system call made in
// between can replace it.
[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": error " + std::to_string(GetLastError()));
}

// Quotes one argument the way the C runtime's start-up splits it again.
std::string Quote(const std::string& arg) {
  // An empty argument needs quotes, or it would vanish from the command line. Backslashes alone
  // need none: they are literal unless a quote follows them.
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and one more escapes the quote itself: one backslash
    // and a quote become three backslashes and a quote.
    if (c == '"') backslashes = backslashes * 2 + 1;
    quoted.append(backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  // The closing quote follows here, so trailing backslashes are doubled to keep them from escaping
  // it: a folder name with a blank that ends in one backslash ends in two.
  quoted.append(backslashes * 2, '\\');
  return quoted + '"';
}

// Inheritable handles go to every child started while they exist, so
// children are started one at a time.
std::mutex spawn_mutex;

// Drains one pipe on a thread of its own. It is passed to the thread by std::ref, so the object
// must outlive the thread, and data and messages may be read only after the join. A null handle
// means that there is nothing to read.
struct Reader {
  HANDLE handle = nullptr;
  std::string data;
  std::vector<std::string> messages;
  std::size_t limit = std::numeric_limits<std::size_t>::max();
  bool keep_messages = false;

  void operator()() {
    std::vector<char> buffer(1 << 16);
    for (;;) {
      DWORD n = 0;
      const BOOL ok =
          ReadFile(handle, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr);
      // ERROR_MORE_DATA means that the buffer holds the first part of a longer message; those
      // bytes count, and the next read brings more. Other errors end the loop, among them the
      // broken pipe reported once every write end is closed.
      if (!ok && GetLastError() != ERROR_MORE_DATA) break;
      // On a message pipe a successful read of no bytes is an empty message, which is recorded,
      // and not the end.
      if (ok && n == 0 && !keep_messages) break;
      std::string chunk(buffer.data(), n);
      if (keep_messages) messages.push_back(chunk);
      data += chunk;
      // The limit is checked after a whole chunk is stored, so data may run past it: with a limit
      // of 100, a first chunk of 4096 bytes is kept entire. Closing the handle below then makes
      // the child's later writes fail.
      if (data.size() >= limit) break;
    }
    CloseHandle(handle);
    handle = nullptr;
  }
};

// The program comes first and is quoted too, because Spawn names no separate application and
// CreateProcessW takes the program from the start of this line.
std::string CommandLine(const std::string& program, const std::vector<std::string>& args) {
  std::string line = Quote(program);
  for (const auto& arg : args) line += ' ' + Quote(arg);
  return line;
}

// Starts the command line with the given standard output (none when
// INVALID_HANDLE_VALUE) and standard error; standard input is NUL. Callers
// hold spawn_mutex while their inheritable handles exist.
PROCESS_INFORMATION Spawn(const std::string& command_line, HANDLE out, HANDLE err) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE null_in = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null_in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  // The arguments are UTF-8, as the tests write them, and reach the child
  // as the characters they spell, whatever this process's code page is.
  const int length = MultiByteToWideChar(CP_UTF8, 0, command_line.data(),
                                         static_cast<int>(command_line.size()), nullptr, 0);
  // The extra element stays zero and ends the string, as a conversion given an explicit length
  // writes no terminator. The buffer is writable because CreateProcessW may change it.
  std::vector<wchar_t> mutable_line(static_cast<std::size_t>(length) + 1);
  MultiByteToWideChar(CP_UTF8, 0, command_line.data(), static_cast<int>(command_line.size()),
                      mutable_line.data(), length);
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(nullptr, mutable_line.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, nullptr, &startup, &process);
  CloseHandle(null_in);
  if (!started) Fail("CreateProcess " + command_line);
  return process;
}

// Waits for the process until the deadline, ending it then, and returns
// its exit code. The handles are closed.
DWORD AwaitExit(PROCESS_INFORMATION& process, std::chrono::steady_clock::time_point deadline,
                bool& timed_out) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // A deadline already past gives a negative count, which as a DWORD would be a wait of weeks: -5
  // would become 4294967291 ms. It is raised to 0, which only polls.
  const auto wait = static_cast<DWORD>(std::max<long long>(0, left.count()));
  if (WaitForSingleObject(process.hProcess, wait) == WAIT_TIMEOUT) {
    timed_out = true;
    TerminateProcess(process.hProcess, 255);
    // TerminateProcess only starts the ending, so this wait makes sure that the process is gone
    // before its exit code, now normally 255, is read.
    WaitForSingleObject(process.hProcess, INFINITE);
  }
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

// A message-mode pipe keeps the boundary of every WriteFile, as
// SOCK_SEQPACKET keeps the boundary of every write. The write end is
// inheritable.
void CreateMessagePipe(HANDLE& read_end, HANDLE& write_end) {
  // The counter has no lock of its own; callers hold spawn_mutex. Process id and serial together
  // keep names apart, both between calls and between test processes running at once.
  static int serial = 0;
  const std::string name = "\\\\.\\pipe\\tessera-test-" + std::to_string(GetCurrentProcessId()) +
                           "-" + std::to_string(++serial);
  // Without security attributes the read end is not inheritable, so callers need not clear the
  // flag as they do after CreatePipe.
  read_end = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_INBOUND,
                              PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 0, 1 << 16,
                              0, nullptr);
  if (read_end == INVALID_HANDLE_VALUE) Fail("CreateNamedPipe");
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  write_end = CreateFileA(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, 0, nullptr);
  if (write_end == INVALID_HANDLE_VALUE) Fail("CreateFile pipe");
}

}  // namespace

// A PIPE_NOWAIT pipe is the nearest Windows has to a non-blocking one;
// the command does not wait on it (its WriteFile takes nothing), so it is
// not offered.
bool SinkSupported(StdoutSink sink) {
  return sink != StdoutSink::kFull && sink != StdoutSink::kNonBlockingPipe;
}

std::optional<std::string> FaultInjectionUnsupported() { return "no seccomp on Windows"; }

bool FileSizeLimitSupported() { return false; }

bool InterruptedCallsExist() { return false; }

std::string LineEnd() { return "\r\n"; }

// Cuts line ends, blanks and full stops from the end of the system's text, so "Access is denied."
// with its line end becomes "Access is denied". A code with no text gives an empty string.
std::string SystemErrorText(unsigned long code) {
  char text[512];
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
  while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' ||
                        text[length - 1] == ' ' || text[length - 1] == '.'))
    --length;
  return std::string(text, length);
}

WriteErrorCodes ShortWriteErrorCodes() { return {ERROR_WRITE_FAULT, ERROR_DISK_FULL}; }

std::string ProgramBesideTest(const std::string& name) {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  // A length equal to the buffer size means that the path was cut short, so it counts as a
  // failure.
  if (length == 0 || length == MAX_PATH) Fail("GetModuleFileName");
  std::string self(path, length);
  return self.substr(0, self.find_last_of("\\/") + 1) + name;
}

std::optional<std::string> TestFolderUnknown() { return std::nullopt; }

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const RunOptions& options) {
  // Options that cannot be honoured are refused before any handle or process exists.
  if (!SinkSupported(options.sink)) throw std::runtime_error("sink not supported");
  if (options.fault) throw std::runtime_error("fault injection not supported");
  if (options.file_size_limit > 0) throw std::runtime_error("no file-size limit on Windows");

  const std::string command_line = CommandLine(program, args);

  Reader out, err;
  out.limit = options.read_limit;
  out.keep_messages = options.sink == StdoutSink::kMessages;
  HANDLE file = INVALID_HANDLE_VALUE;
  PROCESS_INFORMATION process{};
  {
    // Held from the first inheritable handle until the child's ends are closed. Another child
    // started in between would inherit a write end and keep this pipe open after its own child had
    // ended.
    std::lock_guard<std::mutex> lock(spawn_mutex);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    // For kClosed this value stays as it is and tells Spawn to give the child no standard output.
    HANDLE child_out = INVALID_HANDLE_VALUE;
    HANDLE child_err = nullptr;
    err.keep_messages = options.err_messages;
    if (options.err_messages) {
      CreateMessagePipe(err.handle, child_err);
    } else {
      if (!CreatePipe(&err.handle, &child_err, &inherit, 0)) Fail("CreatePipe");
      // The child must not inherit the read end, or the pipe would stay readable after the Reader
      // closed its handle.
      SetHandleInformation(err.handle, HANDLE_FLAG_INHERIT, 0);
    }

    if (options.sink == StdoutSink::kFile) {
      char directory[MAX_PATH];
      char name[MAX_PATH];
      if (GetTempPathA(MAX_PATH, directory) == 0 ||
          GetTempFileNameA(directory, "tes", 0, name) == 0)
        Fail("GetTempFileName");
      // GetTempFileNameA has already created the file, hence CREATE_ALWAYS. It is deleted when its
      // last handle closes, so this handle keeps it readable after the child exits.
      file = CreateFileA(name, GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                         CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
      if (file == INVALID_HANDLE_VALUE) Fail("CreateFile temporary");
      if (!DuplicateHandle(GetCurrentProcess(), file, GetCurrentProcess(), &child_out, 0, TRUE,
                           DUPLICATE_SAME_ACCESS))
        Fail("DuplicateHandle");
      SetHandleInformation(file, HANDLE_FLAG_INHERIT, 0);
    } else if (options.sink == StdoutSink::kPipe) {
      if (!CreatePipe(&out.handle, &child_out, &inherit, 0)) Fail("CreatePipe");
      SetHandleInformation(out.handle, HANDLE_FLAG_INHERIT, 0);
    } else if (options.sink == StdoutSink::kMessages) {
      CreateMessagePipe(out.handle, child_out);
    }

    // The child inherits this process's variables as they are at its
    // start; spawn_mutex keeps them from another child.
    for (const auto& [name, value] : options.environment)
      SetEnvironmentVariableA(name.c_str(), value.c_str());
    process = Spawn(command_line, child_out, child_err);
    for (const auto& [name, value] : options.environment)
      SetEnvironmentVariableA(name.c_str(), nullptr);
    // While a write end is open here, the Reader would wait for more even after the child had
    // gone.
    if (child_out != INVALID_HANDLE_VALUE) CloseHandle(child_out);
    CloseHandle(child_err);
  }

  std::thread out_thread;
  // For kFile and kClosed there is no pipe and the handle is null, so no thread starts.
  if (out.handle != nullptr) out_thread = std::thread(std::ref(out));
  std::thread err_thread(std::ref(err));

  RunResult result;
  const DWORD code =
      AwaitExit(process, std::chrono::steady_clock::now() + options.timeout, result.timed_out);
  if (out_thread.joinable()) out_thread.join();
  err_thread.join();

  result.out = std::move(out.data);
  result.err = std::move(err.data);
  result.messages = std::move(out.messages);
  result.err_messages = std::move(err.messages);
  if (file != INVALID_HANDLE_VALUE) {
    // The child's handle shares this one's file position, now at the end.
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    char buffer[1 << 14];
    DWORD n = 0;
    while (ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0)
      result.out.append(buffer, n);
    CloseHandle(file);
  }
  // After a timeout exited stays false and exit_code stays -1, so the code given by
  // TerminateProcess is not taken for the program's own.
  if (!result.timed_out) {
    result.exited = true;
    result.exit_code = static_cast<int>(code);
  }
  return result;
}

// The copies share both pipes, so their output is mixed in the order it arrives. exit_code is the
// last non-zero one in starting order: 0, 3, 0 gives 3. A copy ended at the deadline also sets
// timed_out.
RunResult RunConcurrently(const std::string& program, const std::vector<std::string>& args,
                          int copies, std::chrono::milliseconds timeout) {
  Reader out, err;
  std::vector<PROCESS_INFORMATION> processes;
  {
    std::lock_guard<std::mutex> lock(spawn_mutex);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE child_out = nullptr;
    HANDLE child_err = nullptr;
    if (!CreatePipe(&out.handle, &child_out, &inherit, 1 << 16) ||
        !CreatePipe(&err.handle, &child_err, &inherit, 0))
      Fail("CreatePipe");
    SetHandleInformation(out.handle, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err.handle, HANDLE_FLAG_INHERIT, 0);
    const std::string command_line = CommandLine(program, args);
    for (int i = 0; i < copies; ++i) processes.push_back(Spawn(command_line, child_out, child_err));
    // Closed only after the last copy has started, since each one inherits these same handles.
    CloseHandle(child_out);
    CloseHandle(child_err);
  }
  std::thread out_thread(std::ref(out));
  std::thread err_thread(std::ref(err));

  RunResult result;
  result.exited = true;
  result.exit_code = 0;
  // One deadline serves all copies: time spent waiting for the first is gone for the next, and a
  // copy still running when its turn comes after the deadline is ended at once.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (auto& process : processes) {
    const DWORD code = AwaitExit(process, deadline, result.timed_out);
    if (code != 0) result.exit_code = static_cast<int>(code);
  }
  out_thread.join();
  err_thread.join();
  result.out = std::move(out.data);
  result.err = std::move(err.data);
  return result;
}
