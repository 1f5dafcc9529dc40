/* The floor: the output alone. Writes one fixed 39-byte line per write
   call, N times. */
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char** argv) {
  static const char line[] = "{6B29FC40-CA47-4067-B31D-00DD010662DA}\n";
  long n = argc > 1 ? atol(argv[1]) : 1;
  for (long i = 0; i < n; ++i)
    if (write(1, line, sizeof line - 1) != (ssize_t)(sizeof line - 1)) return 1;
  return 0;
}
