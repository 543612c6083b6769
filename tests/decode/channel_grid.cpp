// The hearing grid: tapes made by the real tapetone laid through the tape
// channel of every family at every strength, many seeds each, heard by the
// decoder's core. For each family and strength it reports the programs on the
// tapes: those heard ok and exact, those heard only damaged (and of them those
// whose every byte is exact: too careful), those missing; and
// the programs heard (pieces of one included) ok with wrong bytes, or damaged
// with a wrong byte outside their named ranges, and each of those with its seed. Run by hand
// (tests/decode/channel_grid.sh):
//   channel_grid [--seeds N] [--first S] [--family NAME] [--dump DIR] [--dump-all 1] [--why 1]
// (--dump writes the recordings that broke a promise to DIR, --dump-all 1 every one; --why 1
// counts, under each row, the problems named in its damaged programs.)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>

#include "recording.h"
#include "signal/tape_format.h"
#include "tape_channel.h"
#include "verdict.h"

using namespace tapetone;
using namespace tapetone::test;

namespace {

struct Source {
  Bytes expected;
  size_t from = 0;
  size_t to = 0;
};

struct Tape {
  Sound sound;
  std::vector<Source> sources;
};

// Eight tapes of two programs each, silence around and between them.
std::vector<Tape> make_tapes() {
  TempDir dir;
  std::mt19937 random(7);
  std::vector<Tape> tapes;
  int n = 0;
  for (int t = 0; t < 8; ++t) {
    Tape tape;
    tape.sound = silence(44100, 0.3);
    for (int k = 0; k < 2; ++k) {
      const int length = int(random() % 600);
      Bytes payload(static_cast<size_t>(length), 0);
      for (uint8_t& b : payload) b = uint8_t(random());
      const Bytes image = make_image("GRID" + std::to_string(n), 0x100 * n, length, payload);
      const Sound s = read_sound(tapetone_wav(dir, "g" + std::to_string(n), image));
      const size_t from = tape.sound.samples.size();
      tape.sound.samples.insert(tape.sound.samples.end(), s.samples.begin(), s.samples.end());
      tape.sources.push_back({heard_image(image), from, tape.sound.samples.size()});
      const Sound after = silence(44100, k == 0 ? 0.5 : 0.3);
      tape.sound.samples.insert(tape.sound.samples.end(), after.samples.begin(),
                                after.samples.end());
      ++n;
    }
    tapes.push_back(std::move(tape));
  }
  return tapes;
}

struct Tally {
  int programs = 0, ok = 0, damaged = 0, exact = 0, missing = 0, wrong_ok = 0, outside = 0;

  void add(const Tally& t) {
    programs += t.programs, ok += t.ok, damaged += t.damaged, exact += t.exact;
    missing += t.missing;
    wrong_ok += t.wrong_ok, outside += t.outside;
  }
};

void print_row(const char* family, const std::string& strength, const Tally& t) {
  std::printf("%-12s %-12s %8d %6d %8d %6d %8d %9d %8d\n", family, strength.c_str(), t.programs,
              t.ok, t.damaged, t.exact, t.missing, t.wrong_ok, t.outside);
}

}  // namespace

int main(int argc, char** argv) {
  int seeds = 8;
  int first = 0;
  std::string only;
  std::string dump;
  bool dump_all = false;
  bool why = false;
  for (int k = 1; k + 1 < argc; k += 2) {
    if (!std::strcmp(argv[k], "--seeds")) seeds = std::atoi(argv[k + 1]);
    if (!std::strcmp(argv[k], "--first")) first = std::atoi(argv[k + 1]);
    if (!std::strcmp(argv[k], "--family")) only = argv[k + 1];
    if (!std::strcmp(argv[k], "--dump")) dump = argv[k + 1];
    if (!std::strcmp(argv[k], "--dump-all")) dump_all = std::atoi(argv[k + 1]) != 0;
    if (!std::strcmp(argv[k], "--why")) why = std::atoi(argv[k + 1]) != 0;
  }
  const std::vector<Tape> tapes = make_tapes();
  std::printf("%-12s %-12s %8s %6s %8s %6s %8s %9s %8s\n", "family", "strength", "programs", "ok",
              "damaged", "exact", "missing", "wrong-ok", "outside");
  Tally all;
  std::string broken;
  const auto& families = channel_families();
  for (size_t f = 0; f < families.size(); ++f) {
    const ChannelFamily& family = families[f];
    if (!only.empty() && only != family.name) continue;
    Tally family_tally;
    for (size_t s = 0; s < family.strengths.size(); ++s) {
      Tally t;
      std::map<std::string, int> problems;
      for (int seed = first; seed < first + seeds; ++seed) {
        std::mt19937 random(unsigned(1000003 * f + 1009 * s + unsigned(seed)));
        const Tape& tape = tapes[size_t(seed) % tapes.size()];
        const TapeChannel channel = family.make(int(s), random);
        const Laid laid = lay_through(tape.sound, channel, unsigned(random()));
        const std::vector<decode::Program> programs = hear_samples(laid.sound.samples);
        std::vector<int> heard(tape.sources.size(), 0);
        // Heard damaged with every byte as on the tape, in one reading at least.
        std::vector<bool> exact(tape.sources.size(), false);
        const std::string where = std::string(family.name) + " " + family.strengths[s] + " seed " +
                                  std::to_string(seed) + " (" + describe(channel) + ")";
        bool failed = false;
        for (const decode::Program& p : programs) {
          const double at = p.offset * 44100;
          int match = -1;
          for (size_t k = 0; k < tape.sources.size(); ++k)
            if (at + 4410 >= laid.at(double(tape.sources[k].from)) &&
                at < laid.at(double(tape.sources[k].to)))
              match = int(k);
          if (match < 0) {
            if (p.ok) {
              ++t.wrong_ok, failed = true;
              broken += "wrong ok from nowhere: " + where + "\n";
            }
            continue;
          }
          const std::string wrong = broken_promise(p, tape.sources[size_t(match)].expected);
          // A program heard ok once counts as ok, even when also heard in pieces.
          for (const decode::Problem& problem : p.problems) {
            // The kind of problem: its text up to the first figure.
            const std::string& what = problem.what;
            ++problems[what.substr(0, what.find_first_of("0123456789"))];
          }
          if (!p.ok && p.image == tape.sources[size_t(match)].expected) exact[size_t(match)] = true;
          int& h = heard[size_t(match)];
          h = std::max(h, p.ok && wrong.empty() ? 2 : 1);
          if (!wrong.empty()) {
            ++(p.ok ? t.wrong_ok : t.outside);
            failed = true;
            broken += (p.ok ? "wrong ok: " : "wrong outside: ") + where + ": " + wrong + "\n";
          }
        }
        for (size_t k = 0; k < heard.size(); ++k) {
          t.ok += heard[k] == 2 ? 1 : 0;
          t.damaged += heard[k] == 1 ? 1 : 0;
          t.exact += heard[k] == 1 && exact[k] ? 1 : 0;
          t.missing += heard[k] == 0 ? 1 : 0;
        }
        t.programs += int(tape.sources.size());
        if ((failed || dump_all) && !dump.empty()) {
          Sound out = laid.sound;
          write_sound(dump + "/" + family.name + "-" + std::to_string(s) + "-" +
                          std::to_string(seed) + ".wav",
                      out);
        }
      }
      print_row(family.name, family.strengths[s], t);
      if (why)
        for (const auto& [what, count] : problems)
          std::printf("    %5d  %s\n", count, what.c_str());
      std::fflush(stdout);
      family_tally.add(t);
    }
    all.add(family_tally);
  }
  print_row("all", "", all);
  std::printf("%s", broken.c_str());
  return all.wrong_ok + all.outside > 0 ? 1 : 0;
}
