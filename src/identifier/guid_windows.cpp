#include <cstdio>

#include "identifier/guid_platform.h"

const char* GuidErrorText(HRESULT result) {
  static char text[256];
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                     static_cast<DWORD>(result), 0, text, sizeof text, nullptr);
  if (length == 0) {
    std::snprintf(text, sizeof text, "error 0x%08lX", static_cast<unsigned long>(result));
    return text;
  }
  // System messages end in ".\r\n"; the diagnostic is one line of its own.
  DWORD end = length;
  while (end > 0 && (text[end - 1] == '\r' || text[end - 1] == '\n' || text[end - 1] == ' ' ||
                     text[end - 1] == '.'))
    --end;
  text[end] = '\0';
  return text;
}
