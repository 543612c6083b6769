/* The floor to compare against: put N bytes in memory (huge pages where the
   kernel grants them) and write them to FILE in one request.
   Usage: floor N FILE */
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc != 3) return 2;
  size_t n = strtoul(argv[1], 0, 10), cap = n + (2u << 20);
  unsigned char *b = mmap(0, cap, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (b == MAP_FAILED) return 1;
  madvise(b, cap, MADV_HUGEPAGE);
  memset(b, 0xF0, n);
  int fd = open(argv[2], O_RDWR | O_CREAT | O_TRUNC, 0666);
  return fd < 0 || write(fd, b, n) != (ssize_t)n || close(fd) != 0;
}
