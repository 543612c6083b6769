// Runs tapetone-decode and the floor (libsndfile reads every sample as a float
// and sums them) on the same recording in turn, several times, and prints the
// median wall times, the median of the paired ratios and the decoder's peak
// resident memory. Usage: decode_pairs RUNS RECORDING OUTDIR DECODER FLOOR
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct Sample {
  double seconds;
  long max_rss_kib;
};

// Runs `args` with standard output to /dev/null; exit statuses other than
// `expected` end the benchmark.
Sample run(const std::vector<std::string>& args, int expected) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != expected) {
    std::fprintf(stderr, "decode_pairs: %s failed\n", args[0].c_str());
    std::exit(1);
  }
  return {seconds, usage.ru_maxrss};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: decode_pairs RUNS RECORDING OUTDIR DECODER FLOOR\n");
    return 2;
  }
  const int runs = std::atoi(argv[1]);
  const std::string recording = argv[2], out = argv[3], decoder = argv[4], floor = argv[5];
  auto decode = [&] {
    // A fresh folder each time, so that every run writes the same 18 images.
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    return run({decoder, "-d", out, recording}, 0);
  };
  decode();
  run({floor, recording}, 0);
  std::vector<double> t_decode, t_floor, ratio;
  long peak = 0;
  for (int k = 0; k < runs; ++k) {
    Sample a, b;
    if (k % 2 == 0) {
      a = decode();
      b = run({floor, recording}, 0);
    } else {
      b = run({floor, recording}, 0);
      a = decode();
    }
    t_decode.push_back(a.seconds);
    t_floor.push_back(b.seconds);
    ratio.push_back(a.seconds / b.seconds);
    peak = std::max(peak, a.max_rss_kib);
  }
  std::printf("%d paired runs\n", runs);
  std::printf("wall time median  decoder %.1f ms, floor %.1f ms\n", median(t_decode) * 1e3,
              median(t_floor) * 1e3);
  std::printf("ratio             median of paired ratios %.3f (limit 2.0)\n", median(ratio));
  std::printf("peak RSS          decoder %.2f MiB (limit 32 MiB)\n", peak / 1024.0);
  return 0;
}
