/* The design floor: the least any program needs that writes one line per
   identifier with the kernel's randomness. The floor's fixed 39-byte line
   per write, plus getrandom refills of a 4096-byte pool, 16 bytes a line,
   and no formatting at all. */
#include <stdlib.h>
#include <sys/random.h>
#include <unistd.h>

int main(int argc, char** argv) {
  static const char line[] = "{6B29FC40-CA47-4067-B31D-00DD010662DA}\n";
  static unsigned char pool[4096];
  size_t used = sizeof pool;
  unsigned sink = 0;
  long n = argc > 1 ? atol(argv[1]) : 1;
  for (long i = 0; i < n; ++i) {
    if (used == sizeof pool) {
      if (getrandom(pool, sizeof pool, 0) != (ssize_t)sizeof pool) return 1;
      used = 0;
    }
    sink += pool[used]; /* the bytes are read, as a formatter would */
    used += 16;
    if (write(1, line, sizeof line - 1) != (ssize_t)(sizeof line - 1)) return 1;
  }
  return (int)(sink & 0);
}
