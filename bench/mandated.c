/* The work the command must do and nothing more: 16 random bytes a line
   from getentropy in 256-byte blocks, the version and variant bits, the
   snprintf text form, one write per line. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
  unsigned char pool[256];
  size_t used = sizeof pool;
  long n = argc > 1 ? atol(argv[1]) : 1;
  for (long i = 0; i < n; ++i) {
    if (used == sizeof pool) {
      if (getentropy(pool, sizeof pool) != 0) return 1;
      used = 0;
    }
    unsigned char* b = pool + used;
    used += 16;
    uint32_t d1;
    uint16_t d2, d3;
    memcpy(&d1, b, 4);
    memcpy(&d2, b + 4, 2);
    memcpy(&d3, b + 6, 2);
    d3 = (uint16_t)((d3 & 0x0FFF) | 0x4000);
    b[8] = (unsigned char)((b[8] & 0x3F) | 0x80);
    char text[64];
    int len = snprintf(text, sizeof text, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}\n",
                       (unsigned long)d1, (unsigned)d2, (unsigned)d3, b[8], b[9], b[10], b[11],
                       b[12], b[13], b[14], b[15]);
    if (write(1, text, (size_t)len) != len) return 1;
  }
  return 0;
}
