/* A stand-in for kerv.exe that writes as many bytes as BENCH_PRINT_BYTES names (none when it is
   unset) on standard output, in lines, and exits 0: what a check program makes of a tool that
   floods it (bench/run, row 7f). */
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(void) {
  static char lines[1 << 16];
  const char* text = getenv("BENCH_PRINT_BYTES");
  unsigned long long left = text != NULL ? strtoull(text, NULL, 10) : 0;
  memset(lines, 'x', sizeof lines);
  for (size_t end = 1023; end < sizeof lines; end += 1024) lines[end] = '\n';
  while (left > 0) {
    const size_t size = left < sizeof lines ? (size_t)left : sizeof lines;
    const ssize_t written = write(STDOUT_FILENO, lines, size);
    if (written <= 0) return 1;
    left -= (unsigned long long)written;
  }
  return 0;
}
