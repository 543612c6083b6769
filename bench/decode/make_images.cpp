// Writes the benchmark's 18 images into DIR as prog00.bin to prog17.bin: names
// PROG00 to PROG17, load address 0x4000, 10,000 to 13,000 bytes of pseudo-random
// payload each, the same on every run. Usage: make_images DIR
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_images DIR\n");
    return 2;
  }
  unsigned seed = 2026;
  auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  for (int p = 0; p < 18; ++p) {
    const unsigned length = 10000 + next() % 3001;
    std::vector<unsigned char> image(258 + length, 0);
    char name[16];
    std::snprintf(name, sizeof name, "PROG%02d    ", p);
    for (int k = 0; k < 10; ++k) image[5 + k] = static_cast<unsigned char>(name[k]);
    image[17] = 0x40;
    image[18] = static_cast<unsigned char>(length & 0xFF);
    image[19] = static_cast<unsigned char>(length >> 8);
    for (unsigned k = 0; k < length; ++k) image[258 + k] = static_cast<unsigned char>(next());
    char path[4096];
    std::snprintf(path, sizeof path, "%s/prog%02d.bin", argv[1], p);
    FILE* f = std::fopen(path, "wb");
    if (!f || std::fwrite(image.data(), 1, image.size(), f) != image.size() || std::fclose(f)) {
      std::fprintf(stderr, "make_images: cannot write %s\n", path);
      return 1;
    }
  }
  return 0;
}
