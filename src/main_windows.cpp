#include <windows.h>

#include "command.h"

// The arguments as Windows holds them, in UTF-16, whatever the code page
// and whether or not the manifest's UTF-8 is honoured (not before
// Windows 10 1903): the C runtime still splits the command line by its
// own rules for quotes and backslashes (-municode), and the count's
// argument reaches the command as the UTF-8 bytes Linux would give it.
int wmain(int argc, wchar_t* argv[]) {
  // A command line holds at most 32,767 UTF-16 units, none more than three
  // bytes of UTF-8 (a surrogate pair, two units, is four).
  static char count[3 * 32767 + 1];
  char program[] = "";
  char* arguments[] = {program, count, nullptr};
  // Only a lone argument is ever read.
  if (argc == 2 &&
      WideCharToMultiByte(CP_UTF8, 0, argv[1], -1, count, sizeof count, nullptr, nullptr) == 0)
    count[0] = '\0';
  return RunCommand(argc, arguments);
}
