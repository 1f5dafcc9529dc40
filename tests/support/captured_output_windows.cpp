/*
 * Replaces the process's STD_OUTPUT_HANDLE with the client end of a named pipe, both ends of which
 * this process holds. The constructor keeps the old handle in saved_, Restore() puts it back once
 * and closes the client, and Messages() then drains the server end.
 */
#include <windows.h>

#include <cstdlib>
#include <string>

#include "support/captured_output.h"

namespace {

HANDLE AsHandle(long long value) { return reinterpret_cast<HANDLE>(static_cast<INT_PTR>(value)); }
long long AsValue(HANDLE handle) {
  return static_cast<long long>(reinterpret_cast<INT_PTR>(handle));
}

}  // namespace

// STD_OUTPUT_HANDLE on the client end of a message-mode pipe of this
// process's own; a failing one has its reading end closed already, so
// that every write fails as it would when a reader went away.
CapturedOutput::CapturedOutput(Kind kind) {
  static int count = 0;
  const std::string name = "\\\\.\\pipe\\tessera-stream-test-" +
                           std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++count);
  const HANDLE server =
      CreateNamedPipeA(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE,
                       1, 1 << 16, 1 << 16, 0, nullptr);
  // Opening the name connects the client at once, so no ConnectNamedPipe call is needed.
  const HANDLE client =
      CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (server == INVALID_HANDLE_VALUE || client == INVALID_HANDLE_VALUE) std::abort();
  ends_[0] = AsValue(server);
  ends_[1] = AsValue(client);
  if (kind == Kind::kFailing) {
    CloseHandle(server);
    ends_[0] = -1;
    DWORD written = 0;
    // A trial write obtains the code that FailureCode() returns, before standard output is
    // switched.
    if (!WriteFile(client, "x", 1, &written, nullptr)) failure_code_ = GetLastError();
  }
  saved_ = AsValue(GetStdHandle(STD_OUTPUT_HANDLE));
  SetStdHandle(STD_OUTPUT_HANDLE, client);
}

CapturedOutput::~CapturedOutput() {
  Restore();
  if (ends_[0] != -1) CloseHandle(AsHandle(ends_[0]));
}

std::vector<std::string> CapturedOutput::Messages() {
  Restore();
  std::vector<std::string> messages;
  const HANDLE server = AsHandle(ends_[0]);
  for (;;) {
    DWORD waiting = 0;
    // Peeking takes nothing from the pipe, and lets the loop stop when it is empty rather than
    // wait in ReadFile. A failing object has no server end and gives an empty list.
    if (ends_[0] == -1 || !PeekNamedPipe(server, nullptr, 0, nullptr, &waiting, nullptr) ||
        waiting == 0) {
      break;
    }
    std::string message(1 << 16, '\0');
    DWORD n = 0;
    if (!ReadFile(server, message.data(), static_cast<DWORD>(message.size()), &n, nullptr)) break;
    message.resize(n);
    messages.push_back(message);
  }
  return messages;
}

void CapturedOutput::Restore() {
  if (saved_ == -1) return;
  SetStdHandle(STD_OUTPUT_HANDLE, AsHandle(saved_));
  saved_ = -1;
  // The client is closed only after STD_OUTPUT_HANDLE has stopped naming it.
  CloseHandle(AsHandle(ends_[1]));
  ends_[1] = -1;
}

std::string OutputLineEnd() { return "\r\n"; }
