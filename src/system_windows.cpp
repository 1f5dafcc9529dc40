#include <windows.h>

#include <cwchar>
#include <initializer_list>

#include "system.h"

void PrepareStandardOutputWrites() {
  // Windows has no signal for a refused write: WriteFile reports it.
}

SystemError WriteStandardOutput(const char* data, std::size_t size) {
  // The translation to CR LF happens here rather than in the C runtime,
  // whose write maps the system's error onto an errno value and loses it:
  // a reader that went away would read as "Invalid argument".
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  while (size > 0) {
    // Each line feed may double, so a piece of the buffer's size fits.
    char text[2 * kOutputBufferSize];
    DWORD length = 0;
    const std::size_t piece = size < kOutputBufferSize ? size : kOutputBufferSize;
    for (std::size_t i = 0; i < piece; ++i) {
      if (data[i] == '\n') text[length++] = '\r';
      text[length++] = data[i];
    }
    data += piece;
    size -= piece;
    for (const char* p = text; length > 0;) {
      DWORD written = 0;
      if (!WriteFile(out, p, length, &written, nullptr)) return GetLastError();
      // A non-blocking pipe whose reader pauses takes nothing and says
      // it succeeded; trying again would spin.
      if (written == 0) return ERROR_DISK_FULL;
      p += written;
      length -= written;
    }
  }
  return 0;
}

SystemError CloseStandardOutput() {
  // Nothing to learn here: WriteFile has handed every byte to the system
  // when it returns, CloseHandle reports no write that failed later, and
  // the standard output handle may be the very one standard error uses.
  return 0;
}

namespace {

// A sentence's final full stop in the scripts Windows has messages in:
// Latin and Cyrillic, CJK (ideographic and full-width), Devanagari,
// Arabic and Urdu.
bool IsFullStop(wchar_t c) {
  return c == L'.' || c == L'\u3002' || c == L'\uFF0E' || c == L'\u0964' || c == L'\u06D4';
}

// The system's text for error, without the final full stop and line end
// of system messages, or its number when the system has no text for it.
// Returns the length.
DWORD ErrorText(SystemError error, wchar_t* text, DWORD capacity) {
  DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                static_cast<DWORD>(error), 0, text, capacity, nullptr);
  if (length == 0) {
    const int n = std::swprintf(text, capacity, L"error 0x%08lX", error);
    return n < 0 ? 0 : static_cast<DWORD>(n);
  }
  while (length > 0 && (text[length - 1] == L'\r' || text[length - 1] == L'\n' ||
                        text[length - 1] == L' ' || IsFullStop(text[length - 1])))
    --length;
  return length;
}

}  // namespace

void ReportSystemError(const char* what, SystemError error) {
  // The whole line is made first and leaves in one call: a console given
  // it a character at a time would mix the messages of parallel runs.
  // "what" is one of the command's own ASCII phrases; the reason gets
  // what room is left before the line end.
  constexpr DWORD kCapacity = 1024;
  wchar_t line[kCapacity];
  DWORD length = 0;
  for (const char* ascii : {"tessera: ", what, ": "}) {
    for (; *ascii != '\0' && length < kCapacity / 2; ++ascii)
      line[length++] = static_cast<wchar_t>(*ascii);
  }
  length += ErrorText(error, line + length, kCapacity - 2 - length);
  line[length++] = L'\r';
  line[length++] = L'\n';

  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  DWORD written = 0;
  // A console shows UTF-16 as it is, in every language; anything else
  // gets bytes in the code page that a console would show them in, or the
  // ANSI one when there is no console.
  DWORD mode = 0;
  if (GetConsoleMode(err, &mode)) {
    WriteConsoleW(err, line, length, &written, nullptr);
    return;
  }
  UINT code_page = GetConsoleOutputCP();
  if (code_page == 0) code_page = GetACP();
  char bytes[4 * kCapacity];  // enough for any code page's bytes of a UTF-16 unit
  const int size = WideCharToMultiByte(code_page, 0, line, static_cast<int>(length), bytes,
                                       sizeof bytes, nullptr, nullptr);
  if (size > 0) WriteFile(err, bytes, static_cast<DWORD>(size), &written, nullptr);
}
