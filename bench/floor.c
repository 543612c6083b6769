/* The floor to compare against: put N bytes in memory (huge pages where the
   kernel grants them) and write them to FILE in one request.
   Usage: floor N FILE */
#include <stdlib.h>
#include <string.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  size_t n = strtoul(argv[1], 0, 10), cap = n + (2u << 20);
#ifdef _WIN32
  /* Committed pages read as zero and are backed when first touched, as with mmap. */
  unsigned char* b = VirtualAlloc(0, cap, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (!b) return 1;
  memset(b, 0xF0, n);
  HANDLE h = CreateFileA(argv[2], GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, 0, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, 0);
  DWORD written = 0;
  return h == INVALID_HANDLE_VALUE || !WriteFile(h, b, (DWORD)n, &written, 0) || written != n ||
         !CloseHandle(h);
#else
  unsigned char* b = mmap(0, cap, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (b == MAP_FAILED) return 1;
  madvise(b, cap, MADV_HUGEPAGE);
  memset(b, 0xF0, n);
  int fd = open(argv[2], O_RDWR | O_CREAT | O_TRUNC, 0666);
  return fd < 0 || write(fd, b, n) != (ssize_t)n || close(fd) != 0;
#endif
}
