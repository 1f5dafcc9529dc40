// WriteFile as the short-writing build of the command sees it: the
// import table's entry that the command's calls go through is defined
// here, so that the linker takes it in place of kernel32's, and the real
// WriteFile is found at run time for every other handle.

#include <windows.h>

#include "support/short_writes.h"

namespace {

using WriteFileFunction = BOOL(WINAPI*)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);

BOOL WINAPI ShortWriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written,
                           LPOVERLAPPED overlapped) {
  static ShortWritePlan plan;
  static const auto real = reinterpret_cast<WriteFileFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "WriteFile")));
  if (file != GetStdHandle(STD_OUTPUT_HANDLE)) return real(file, data, size, written, overlapped);
  const ShortWriteAnswer answer = plan.Next(size);
  if (answer.fault != ShortWriteAnswer::Fault::kNone) {
    SetLastError(ERROR_WRITE_FAULT);
    return FALSE;
  }
  if (answer.take == 0) {
    *written = 0;
    return TRUE;
  }
  return real(file, data, static_cast<DWORD>(answer.take), written, overlapped);
}

}  // namespace

// The name the i686 import table gives WriteFile's entry.
extern "C" WriteFileFunction short_write_entry __asm__("__imp__WriteFile@20");
WriteFileFunction short_write_entry = ShortWriteFile;
