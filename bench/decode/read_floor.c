/* The floor for decoding: read every sample of each recording in turn through
   libsndfile as a float and sum them. Usage: read_floor FILE... */
#include <sndfile.h>
#include <stdio.h>

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: read_floor FILE...\n");
    return 1;
  }
  static float buf[1 << 16];
  for (int a = 1; a < argc; ++a) {
    SF_INFO info = {0};
    SNDFILE* f = sf_open(argv[a], SFM_READ, &info);
    if (!f) {
      fprintf(stderr, "%s: %s\n", argv[a], sf_strerror(NULL));
      return 2;
    }
    const sf_count_t frames = (sf_count_t)(sizeof buf / sizeof buf[0]) / info.channels;
    double sum = 0;
    sf_count_t n, total = 0;
    while ((n = sf_readf_float(f, buf, frames)) > 0) {
      for (sf_count_t k = 0; k < n * info.channels; ++k) sum += buf[k];
      total += n;
    }
    sf_close(f);
    printf("%s: %lld frames, sum %.3f\n", argv[a], (long long)total, sum);
  }
  return 0;
}
