#include <windows.h>

#include <cstdio>

#include "system.h"

namespace {

// Each line feed may double, so a piece of this size fits the text buffer.
constexpr std::size_t kPieceSize = 512;

}  // namespace

SystemError WriteStandardOutput(const char* data, std::size_t size) {
  // The translation to CR LF happens here rather than in the C runtime,
  // whose write maps the system's error onto an errno value and loses it:
  // a reader that went away would read as "Invalid argument".
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  while (size > 0) {
    char text[2 * kPieceSize];
    DWORD length = 0;
    const std::size_t piece = size < kPieceSize ? size : kPieceSize;
    for (std::size_t i = 0; i < piece; ++i) {
      if (data[i] == '\n') text[length++] = '\r';
      text[length++] = data[i];
    }
    data += piece;
    size -= piece;
    for (const char* p = text; length > 0;) {
      DWORD written = 0;
      if (!WriteFile(out, p, length, &written, nullptr)) return GetLastError();
      p += written;
      length -= written;
    }
  }
  return 0;
}

const char* SystemErrorText(SystemError error) {
  static char text[256];
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
  if (length == 0) {
    std::snprintf(text, sizeof text, "error 0x%08lX", error);
    return text;
  }
  // System messages end in ".\r\n"; the diagnostic is one line of its own.
  while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' ||
                        text[length - 1] == ' ' || text[length - 1] == '.'))
    --length;
  text[length] = '\0';
  return text;
}
