// Runs tapetone on the largest image and the floor program (the same number of
// bytes put in memory and written in one request) in turn, several times, and
// prints the median wall time, peak resident memory and page faults of each
// with their ratios. Usage: pairs RUNS DIR TAPETONE FLOOR
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "measure.h"

using bench::median;
using bench::run;
using bench::Sample;

namespace {

// The largest image: name, address and length with every bit set, and the whole
// image buffer's payload (32,510 bytes) 0xFF.
void write_largest_image(const std::string& path) {
  std::vector<unsigned char> image(32768, 0xFF);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(image.data(), 1, image.size(), f) != image.size() || std::fclose(f)) {
    std::fprintf(stderr, "pairs: cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: pairs RUNS DIR TAPETONE FLOOR\n");
    return 2;
  }
  const int runs = std::atoi(argv[1]);
  const std::string dir = argv[2], tapetone = argv[3], floor = argv[4];
  const std::string image = dir + "/largest.bin", wav = dir + "/largest.wav";
  write_largest_image(image);
  run({tapetone, image});
  struct stat st;
  stat(wav.c_str(), &st);
  const long bytes = long(st.st_size);
  const std::vector<std::string> floor_args = {floor, std::to_string(bytes), dir + "/floor.out"};
  run(floor_args);

  std::vector<double> t_tape, t_floor, ratio;
  std::vector<long> rss_tape, rss_floor, flt_tape, flt_floor;
  for (int k = 0; k < runs; ++k) {
    // Alternate which goes first, so neither always meets a warmer machine.
    Sample a, b;
    if (k % 2 == 0) {
      a = run({tapetone, image});
      b = run(floor_args);
    } else {
      b = run(floor_args);
      a = run({tapetone, image});
    }
    t_tape.push_back(a.seconds);
    t_floor.push_back(b.seconds);
    ratio.push_back(a.seconds / b.seconds);
    rss_tape.push_back(a.max_rss_kib);
    rss_floor.push_back(b.max_rss_kib);
    flt_tape.push_back(a.minor_faults);
    flt_floor.push_back(b.minor_faults);
  }
  const double mib = 1024.0 * 1024.0;
  const long peak = *std::max_element(rss_tape.begin(), rss_tape.end());
  std::printf("output            %ld bytes (%.2f MiB), %d paired runs\n", bytes, bytes / mib, runs);
  std::printf(
      "wall time median  tapetone %.2f ms, floor %.2f ms, ratio %.3f "
      "(median of paired ratios %.3f; limit 1.3)\n",
      median(t_tape) * 1e3, median(t_floor) * 1e3, median(t_tape) / median(t_floor), median(ratio));
  std::printf(
      "peak RSS          tapetone %.2f MiB (max %.2f), floor %.2f MiB; "
      "output + 5 MiB = %.2f MiB\n",
      median(rss_tape) / 1024.0, peak / 1024.0, median(rss_floor) / 1024.0, bytes / mib + 5);
  std::printf("page faults       tapetone %ld, floor %ld (medians)\n", median(flt_tape),
              median(flt_floor));
  return 0;
}
