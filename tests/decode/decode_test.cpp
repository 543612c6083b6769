// tapetone-decode as a user runs it: real recordings made by the real tapetone,
// distorted with sox and the tests' own wow and noise, cut, silent or missing,
// and output folders that cannot be written.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "decode/cli/meter.h"
#include "decode/cli/pcm16.h"
#include "decode/core/program.h"
#include "recording.h"
#include "signal/tape_format.h"
#include "verdict.h"

namespace tapetone::test {
namespace {

const Bytes kEmpty = {};
const Bytes kGame = make_image("GAME      ", 0x2C00, 1500, pseudo_random(1500, 7));
const Bytes kOnes = make_image("\x01\xFF/ x.y\x7F  ", 0xFFFF, 0x01FF, Bytes(0x01FF, 0xFF));

// The number a JSON object gives its program, and whether it is an update.
std::pair<int, bool> program_of(const std::string& json) {
  EXPECT_TRUE(json.starts_with("{\"program\": ")) << json;
  const int number = std::atoi(json.c_str() + 12);
  const size_t at = json.find(", \"update\": ");
  EXPECT_NE(at, std::string::npos) << json;
  return {number, json.compare(at + 12, 4, "true") == 0};
}

// The final state of a run's JSON: the last object of each program, in the
// order the programs were first heard. Numbers count from 1 in that order,
// and every object after a program's first is an update.
std::vector<std::string> final_objects(const std::vector<std::string>& objects) {
  std::vector<std::string> last;
  for (const std::string& object : objects) {
    const auto [number, update] = program_of(object);
    if (number == int(last.size()) + 1) {
      EXPECT_FALSE(update) << object;
      last.push_back(object);
    } else {
      EXPECT_TRUE(number >= 1 && number <= int(last.size())) << object;
      EXPECT_TRUE(update) << object;
      if (number >= 1 && number <= int(last.size())) last[size_t(number - 1)] = object;
    }
  }
  return last;
}

// The lines of the output as the run ends them: a program printed again as an
// update replaces what was printed of it before (by its number in JSON, by its
// time, name, address and length in the table, "(update)" taken off). A
// damaged program's line to play again is checked and left out, and so is a
// table's summary line after its programs, checked against their verdicts,
// and the tape's health after it (every damaged program among those to
// record again, and the side's figures last).
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  if (lines.empty() || lines[0].starts_with("{")) return final_objects(lines);
  const auto health_at = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.starts_with("record again:");
  });
  const std::vector<std::string> health(health_at, lines.end());
  lines.erase(health_at, lines.end());
  EXPECT_FALSE(health.empty()) << text;
  if (!health.empty()) {
    EXPECT_TRUE(health.back().starts_with("the side: speed ")) << text;
  }
  const auto again_damaged = std::count_if(health.begin(), health.end(), [](const std::string& l) {
    return l.find("\"  damaged  ") != std::string::npos;
  });
  if (lines.empty()) return lines;
  const std::string summary = lines.back();
  lines.pop_back();
  // Each program's lines, its first line first; `current` is being printed.
  std::vector<std::vector<std::string>> programs;
  size_t current = 0;
  for (const std::string& line : lines) {
    if (line.starts_with("   ")) {
      EXPECT_FALSE(programs.empty()) << line;
      if (!programs.empty()) programs[current].push_back(line);
      continue;
    }
    // "(update, already there)" is an update of an image already there.
    const bool update = line.ends_with("  (update)") || line.ends_with("  (update, already there)");
    const std::string first = !update ? line
                              : line.ends_with("there)")
                                  ? line.substr(0, line.size() - 25) + "  (already there)"
                                  : line.substr(0, line.size() - 10);
    const auto same = std::find_if(programs.begin(), programs.end(), [&](const auto& p) {
      return p[0].substr(0, 38) == first.substr(0, 38);
    });
    EXPECT_EQ(update, same != programs.end()) << line;
    current = size_t(same - programs.begin());
    if (same == programs.end()) programs.emplace_back();
    programs[current] = {first};
  }
  int ok = 0, damaged = 0;
  std::vector<std::string> out;
  for (std::vector<std::string>& p : programs) {
    const bool is_damaged = p[0].find("  damaged  ") != std::string::npos;
    ok += p[0].find("  ok       ") != std::string::npos;
    damaged += is_damaged;
    // A damaged program ends with the part to play again, an ok one without.
    EXPECT_EQ(is_damaged, p.back().starts_with("              play again from ")) << p.back();
    if (is_damaged) p.pop_back();
    out.insert(out.end(), p.begin(), p.end());
  }
  const int programs_count = ok + damaged;
  EXPECT_EQ(again_damaged, damaged) << text;
  EXPECT_EQ(summary, std::to_string(programs_count) +
                         (programs_count == 1 ? " program: " : " programs: ") + std::to_string(ok) +
                         " ok, " + std::to_string(damaged) + " damaged");
  return out;
}

// A recording of three programs with a second of silence between them.
Sound several(const TempDir& dir) {
  const Sound gap = silence(44100, 1.0);
  return join({read_sound(tapetone_wav(dir, "example", kExample)), gap,
               read_sound(tapetone_wav(dir, "game", kGame)), gap,
               read_sound(tapetone_wav(dir, "empty", kEmpty))});
}

// Round trip through the real tapetone: the image decoded from its WAV file
// converts again to the same WAV file, byte for byte.
TEST(RoundTrip, EveryImageComesBackByteForByte) {
  const struct {
    const char* name;
    Bytes image;
    const char* file;
  } cases[] = {
      {"example", kExample, "ABCDEFGHIJ.bin"},
      {"empty", kEmpty, "noname.bin"},
      {"game", kGame, "GAME.bin"},
      {"ones", kOnes, "____x.y_.bin"},
      {"short-file", make_image("SHORT", 0x8000, 100, pseudo_random(42, 3)), "SHORT.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string wav = tapetone_wav(dir, c.name, c.image);
    std::filesystem::create_directory(dir / "out");
    const RunResult r = decode({"-d", dir / "out", wav});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_EQ(files_in(dir / "out"), std::vector<std::string>{c.file});
    const Bytes decoded = read_file(dir / "out" + "/" + c.file);
    EXPECT_EQ(decoded, heard_image(c.image));
    std::filesystem::copy_file(dir / "out" + "/" + c.file, dir / "again.bin");
    ASSERT_EQ(run_tapetone({dir / "again.bin"}).status, 0);
    EXPECT_EQ(crc32(read_file(dir / "again.wav")), crc32(read_file(wav)));
  }
}

TEST(Output, TableAndJsonOfTheWorkedExample) {
  TempDir dir;
  const std::string wav = tapetone_wav(dir, "example", kExample);
  RunResult r = decode({wav});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "  00:00:00.0  \"ABCDEFGHIJ\"  1234  0003  ok       " + dir.path() +
                       "/ABCDEFGHIJ.bin\n1 program: 1 ok, 0 damaged\n");
  EXPECT_EQ(r.err, "");
  // Again into the same folder: the image is the file already there.
  r = decode({"--json", "-d", dir.path(), wav});
  // The leader begins at the first sample; it is heard within a few milliseconds.
  const std::string head = "{\"program\": 1, \"update\": false, \"offset\": 0.00";
  ASSERT_TRUE(r.out.starts_with(head)) << r.out;
  const std::string lead = head + r.out.substr(head.size(), 1) +
                           ", \"name\": \"ABCDEFGHIJ\", \"start\": 4660, "
                           "\"length\": 3, \"status\": \"ok\", \"file\": \"" +
                           dir.path() + "/ABCDEFGHIJ.bin\", \"problems\": [], \"speed\": ";
  ASSERT_TRUE(r.out.starts_with(lead)) << r.out;
  EXPECT_NEAR(std::stod(r.out.substr(lead.size())), 1.0, 0.002);
  EXPECT_TRUE(r.out.ends_with("}\n"));
  // Run from the recording's folder, the file is named as it lies there.
  r = decode({"example.wav"}, {.cwd = dir.path()});
  EXPECT_TRUE(lines_of(r.out).at(0).ends_with("  ok       ABCDEFGHIJ.bin  (already there)"))
      << r.out;
  EXPECT_EQ(files_in(dir.path()),
            (std::vector<std::string>{"ABCDEFGHIJ.bin", "example.bin", "example.wav"}));
}

TEST(Output, JsonNameKeepsEveryByteAsItsCodePoint) {
  TempDir dir;
  const RunResult r = decode({"--json", tapetone_wav(dir, "ones", kOnes)});
  EXPECT_NE(r.out.find("\"name\": \"\\u0001\xC3\xBF/ x.y\\u007F  \""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"start\": 65535, \"length\": 511"), std::string::npos) << r.out;
}

// One row per item of what a deck and a sound card do, each at its limit, on a
// recording of several programs: all three come back as the clean images.
TEST(Hearing, EveryDistortionAtItsLimit) {
  TempDir dir;
  const Sound clean = several(dir);
  write_sound(dir / "clean.wav", clean);
  Sound quiet = clean;
  for (float& v : quiet.samples) v *= 0.5f;
  write_sound(dir / "half.wav", quiet);
  Sound stereo;
  stereo.channels = 2;
  const Sound hiss = white_noise(clean.samples.size(), 0.1, 9);
  for (size_t k = 0; k < clean.samples.size(); ++k) {
    stereo.samples.push_back(hiss.samples[k]);
    stereo.samples.push_back(clean.samples[k]);
  }
  const struct {
    const char* what;
    std::vector<std::string> sox;  // applied to half.wav, written to the file named last
    Sound own;                     // or the tests' own distortion
  } rows[] = {
      {"inverted polarity", {"vol", "-1"}, {}},
      {"DC offset of 0.4", {"dcshift", "0.4"}, {}},
      // half.wav peaks at -6 dBFS.
      {"level -40 dBFS", {"-b", "16", "vol", "-34dB"}, {}},
      {"speed +10%", {"speed", "1.1"}, {}},
      {"speed -10%", {"speed", "0.9"}, {}},
      {"speed +15%", {"speed", "1.15"}, {}},
      {"speed -15%", {"speed", "0.85"}, {}},
      {"band 300-5000 Hz", {"sinc", "300-5000"}, {}},
      {"MP3 128 kbit/s", {"-C", "128", "mp3"}, {}},
      {"Ogg Vorbis", {"ogg"}, {}},
      {"FLAC 16-bit", {"-b", "16", "flac"}, {}},
      {"AIFF 24-bit", {"-b", "24", "aiff"}, {}},
      {"WAV 32-bit integer", {"-b", "32", "-e", "signed-integer", "vol", "1"}, {}},
      {"WAV 8-bit", {"-b", "8", "vol", "1"}, {}},
      {"22,050 Hz", {"rate", "22050"}, {}},
      {"48,000 Hz 24-bit", {"-b", "24", "rate", "48000"}, {}},
      {"192,000 Hz", {"rate", "192000"}, {}},
      {"16,000 Hz", {"rate", "16000"}, {}},
      // A short cycle is four samples.
      {"11,025 Hz", {"rate", "11025"}, {}},
      {"11,025 Hz 8-bit", {"-b", "8", "rate", "11025"}, {}},
      {"11,025 Hz at speed +15%", {"speed", "1.15", "rate", "11025"}, {}},
      {"11,025 Hz at speed -15%", {"speed", "0.85", "rate", "11025"}, {}},
      {"wow 2% at 4 Hz", {}, wow(clean, 0.02, 4)},
      {"wow 2% at 0.5 Hz", {}, wow(clean, 0.02, 0.5)},
      {"white noise 12 dB", {}, add_noise(quiet, 12, 1)},
      {"white noise 6 dB", {}, add_noise(quiet, 6, 2)},
      {"signal in the right channel, noise in the left", {}, stereo},
  };
  const std::vector<Bytes> expected = {heard_image(kExample), heard_image(kGame),
                                       heard_image(kEmpty)};
  const std::vector<std::string> names = {"ABCDEFGHIJ", "GAME", "noname"};
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string out = dir / ("out" + std::to_string(++n));
    std::filesystem::create_directory(out);
    std::string recording = dir / ("r" + std::to_string(n) + ".wav");
    if (!row.sox.empty()) {
      std::vector<std::string> args = {dir / "half.wav"};
      std::vector<std::string> effects = row.sox;
      const std::string last = effects.back();
      if (last == "mp3" || last == "ogg" || last == "flac" || last == "aiff") {
        recording = dir / ("r" + std::to_string(n) + "." + effects.back());
        effects.pop_back();
      }
      // Output options (before the file) and effects (after it).
      size_t k = 0;
      while (k < effects.size() && effects[k].starts_with("-")) {
        args.push_back(effects[k]);
        args.push_back(effects[k + 1]);
        k += 2;
      }
      args.push_back(recording);
      args.insert(args.end(), effects.begin() + long(k), effects.end());
      sox(args);
    } else {
      write_sound(recording, row.own);
    }
    const RunResult r = decode({"-d", out, recording});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    for (size_t p = 0; p < 3; ++p) {
      ASSERT_TRUE(exists(out + "/" + names[p] + ".bin")) << r.out;
      EXPECT_EQ(read_file(out + "/" + names[p] + ".bin"), expected[p]) << names[p];
    }
  }
}

TEST(Hearing, StartsInsideALeader) {
  TempDir dir;
  write_sound(dir / "all.wav", several(dir));
  sox({dir / "all.wav", dir / "late.wav", "trim", "2.5"});
  const RunResult r = decode({"--json", dir / "late.wav"});
  EXPECT_EQ(r.status, 0) << r.out;
  const std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].starts_with("{\"program\": 1, \"update\": false, \"offset\": 0.00"))
      << lines[0];
  EXPECT_NE(lines[0].find("\"name\": \"ABCDEFGHIJ\""), std::string::npos) << lines[0];
  EXPECT_EQ(read_file(dir / "ABCDEFGHIJ.bin"), heard_image(kExample));
}

TEST(Hearing, CutOffInsideTheDataBlock) {
  TempDir dir;
  const std::string wav = tapetone_wav(dir, "game", kGame);
  // The payload begins after the header, the leaders, the gap and the count
  // bytes; cut 700 bytes of 0x00 to 0xFF into it (at most 256 samples each).
  Bytes levels = read_file(wav);
  const size_t payload = 44 + 2 * 196656 + 1900 + 255 * 128 + 16 * 200;
  levels.resize(payload + 700 * 192);
  write_file(dir / "cut.wav", levels);
  // Fix the WAV sizes for libsndfile.
  sox({"--ignore-length", dir / "cut.wav", dir / "cut2.wav"});
  const RunResult r = decode({dir / "cut2.wav"});
  EXPECT_EQ(r.status, 3);
  const std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_TRUE(lines[0].find("damaged  ") != std::string::npos) << lines[0];
  ASSERT_TRUE(lines[1].find("recording ends at ") != std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("-1499, addresses "), std::string::npos) << lines[1];
  EXPECT_TRUE(lines[1].ends_with("-31DB")) << lines[1];
  const size_t bytes = lines[1].find(": payload bytes ");
  ASSERT_NE(bytes, std::string::npos) << lines[1];
  const int into = std::stoi(lines[1].substr(bytes + 16));
  EXPECT_GT(into, 300);
  EXPECT_LT(into, 1200);
  const Bytes image = read_file(dir / "GAME.damaged.bin");
  // Every byte before the first named is exact; those not heard are zero.
  Bytes expected = heard_image(kGame);
  std::fill(expected.begin() + IMAGE_PAYLOAD_AT + into, expected.end(), 0);
  EXPECT_EQ(image, expected);
}

TEST(Hearing, HeaderWithoutDataAndDataWithoutHeader) {
  TempDir dir;
  const Sound example = read_sound(tapetone_wav(dir, "example", kExample));
  const size_t header_end = 196656 + 255 * 128 + 16 * 271 + 1900;
  Sound header_only;
  header_only.samples.assign(example.samples.begin(), example.samples.begin() + long(header_end));
  Sound data_only;
  data_only.samples.assign(example.samples.begin() + long(header_end), example.samples.end());
  const Sound gap = silence(44100, 1);
  write_sound(dir / "three.wav", join({data_only, gap, header_only, gap,
                                       read_sound(tapetone_wav(dir, "game", kGame))}));
  std::filesystem::create_directory(dir / "out");
  const RunResult s = decode({"-d", dir / "out", dir / "three.wav"});
  EXPECT_EQ(s.status, 3);
  EXPECT_EQ(files_in(dir / "out"),
            (std::vector<std::string>{"ABCDEFGHIJ.damaged.bin", "GAME.bin", "noname.damaged.bin"}));
  const std::vector<std::string> lines = lines_of(s.out);
  ASSERT_EQ(lines.size(), 5u) << s.out;
  EXPECT_TRUE(lines[0].find("\"??????????\"  0000  0003  damaged") != std::string::npos) << s.out;
  EXPECT_TRUE(lines[1].starts_with("              data block without a header at 00:00:00.0"))
      << lines[1];
  EXPECT_TRUE(lines[1].ends_with(": header bytes 0-257, payload bytes 0-2, addresses 0000-0002"))
      << lines[1];
  EXPECT_TRUE(lines[2].find("\"ABCDEFGHIJ\"  1234  0003  damaged") != std::string::npos);
  EXPECT_TRUE(lines[3].starts_with("              no data block after the header at 00:00:1"))
      << lines[3];
  EXPECT_TRUE(lines[3].ends_with(": payload bytes 0-2, addresses 1234-1236")) << lines[3];
  EXPECT_TRUE(lines[4].find("\"GAME      \"  2C00  05DC  ok") != std::string::npos);
  Bytes data = read_file(dir / "out" + "/noname.damaged.bin");
  ASSERT_EQ(data.size(), 261u);
  EXPECT_EQ(Bytes(data.begin() + 258, data.end()), (Bytes{0x00, 0xFF, 0x55}));
  Bytes header = read_file(dir / "out" + "/ABCDEFGHIJ.damaged.bin");
  Bytes expected = heard_image(kExample);
  std::fill(expected.begin() + 258, expected.end(), 0);
  EXPECT_EQ(header, expected);
}

// A header block, 20 s of silence, then another program's data block of the
// same length: farther from the header than any gap on tape, it is not its data.
TEST(Hearing, DataBlockTooFarFromTheHeader) {
  TempDir dir;
  const Bytes other = make_image("OTHER", 0x4000, 3, {0x11, 0x22, 0x33});
  const Sound example = read_sound(tapetone_wav(dir, "example", kExample));
  const Sound next = read_sound(tapetone_wav(dir, "other", other));
  const size_t header_end = 196656 + 255 * 128 + 16 * 271 + 1900;
  Sound header_only;
  header_only.samples.assign(example.samples.begin(), example.samples.begin() + long(header_end));
  Sound data_only;
  data_only.samples.assign(next.samples.begin() + long(header_end), next.samples.end());
  write_sound(dir / "far.wav", join({header_only, silence(44100, 20), data_only}));
  const RunResult r = decode({"-d", dir.path(), dir / "far.wav"});
  EXPECT_EQ(r.status, 3);
  const std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_NE(lines[0].find("\"ABCDEFGHIJ\"  1234  0003  damaged"), std::string::npos) << r.out;
  EXPECT_TRUE(lines[1].starts_with("              no data block after the header")) << r.out;
  EXPECT_NE(lines[2].find("0000  0003  damaged"), std::string::npos) << r.out;
  EXPECT_TRUE(lines[3].starts_with("              data block without a header")) << r.out;
}

// A dropout in the data block's leader, seconds after the header: the tone is
// heard again after it, and the block is still the header's, ok and exact. A
// leader is judged to begin where it closed less a leader's length, not where
// it was heard again.
TEST(Hearing, DropoutInTheDataLeader) {
  TempDir dir;
  Sound s = read_sound(tapetone_wav(dir, "example", kExample));
  const size_t header_end = 196656 + 255 * 128 + 16 * 271 + 1900;
  const float middle = (float(LOW) + float(HIGH)) / 2 / 128.0f - 1.0f;
  for (double seconds : {1.0, 3.0, 3.8}) {
    Sound cut = s;
    const size_t at = header_end + size_t(seconds * 44100);
    std::fill(cut.samples.begin() + long(at), cut.samples.begin() + long(at + 1323), middle);
    write_sound(dir / "dropout.wav", cut);
    const RunResult r = decode({"--list", dir / "dropout.wav"});
    EXPECT_EQ(r.status, 0) << seconds << " s: " << r.out;
    ASSERT_EQ(lines_of(r.out).size(), 1u) << seconds << " s: " << r.out;
  }
  // And the image, once: exact.
  const RunResult r = decode({"-d", dir.path(), dir / "dropout.wav"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(read_file(dir / "ABCDEFGHIJ.bin"), heard_image(kExample));
}

// Tapes laid out cycle by cycle, each with one fault the verdict must name.
TEST(Verdict, EveryFaultMakesTheProgramDamaged) {
  const Bytes heard = heard_image(kExample);
  const Bytes header(heard.begin(), heard.begin() + HEADER_BLOCK_SIZE);
  // One of the first fill bytes, which prove the header's fields, misheard.
  Bytes bad_fill = header;
  bad_fill[HEADER_FILL_AT + 1] = 0x21;
  const Bytes data = {COUNTLOW(3), COUNTHIGH(3), 0x00, 0xFF, 0x55};
  const struct {
    const char* what;
    Bytes header, data;
    int odd_cycle;
    std::string problem, place;
  } rows[] = {
      {"count bytes",
       header,
       {0x05, 0x01, 0x00, 0xFF, 0x55},
       -1,
       "count bytes 05 01 give length 0004, the header 0003 at 00:00:0",
       ": header bytes 18-257, payload bytes 0-2, addresses 1234-1236"},
      {"fill byte", bad_fill, data, -1, "fill byte 21 is 21, not 20 at 00:00:00.000",
       ": header byte 21"},
      // The 20th cycle of the data block: bit 3 of the third byte, 0x00, the
      // first of the payload; two bytes either side are in doubt as well.
      {"cycle between short and long", header, data, 19, "cycle out of tolerance at 00:00:09.8",
       ": payload bytes 0-2, addresses 1234-1236"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    write_levels(dir / "tape.wav", tape_levels(row.header, row.data, row.odd_cycle));
    const RunResult r = decode({dir / "tape.wav"});
    EXPECT_EQ(r.status, 3);
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_NE(lines[0].find("damaged  " + dir.path() + "/ABCDEFGHIJ.damaged.bin"),
              std::string::npos)
        << lines[0];
    EXPECT_TRUE(lines[1].starts_with("              " + row.problem)) << lines[1];
    EXPECT_TRUE(lines[1].ends_with(row.place)) << lines[1];
  }
}

size_t cycle_at(const Bytes& image, bool data, int byte, int bit);

// A header's fill holds nothing of the program: once its first four fill bytes
// read 20 after a clean reading, no bit was gained or lost before them, and
// whatever befell the rest of the fill, the program is ok and its image holds
// the fill as the format has it. Damage before or among those four is named.
TEST(Verdict, DamageInTheHeadersFillAloneLeavesTheProgramOk) {
  const Bytes heard = heard_image(kExample);
  const Bytes header(heard.begin(), heard.begin() + HEADER_BLOCK_SIZE);
  const Bytes data = {COUNTLOW(3), COUNTHIGH(3), 0x00, 0xFF, 0x55};
  // The header with `count` bytes from `at` on heard as `value`.
  auto with = [&](int at, uint8_t value, int count) {
    Bytes h = header;
    std::fill_n(h.begin() + at, count, value);
    return h;
  };
  const int fill = FILL_COUNT;
  const struct {
    const char* what;
    Bytes header;
    int dropout_at;       // header byte a 15 ms dropout begins at, -1 for none
    std::string problem;  // the first problem named; empty: ok
  } rows[] = {
      {"a fill byte misheard", with(100, 0x21, 1), -1, ""},
      // A bit lost in the fill: every fill byte after it reads 10.
      {"the fill shifted by a bit from byte 100 on", with(100, 0x10, HEADER_BLOCK_SIZE - 100), -1,
       ""},
      {"a dropout in the fill", header, 100, ""},
      {"a fill byte misheard among the four that prove the fields",
       with(HEADER_FILL_AT + 3, 0x21, 1), -1, "fill byte 23 is 21, not 20"},
      {"the fill shifted from its first byte on", with(HEADER_FILL_AT, 0x10, fill), -1,
       "235 fill bytes are not 20, the first at 20"},
      {"a dropout over the length and the first fill bytes", header, HEADER_LENGTH_AT,
       "cycle out of tolerance"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    Bytes levels = tape_levels(row.header, data);
    if (row.dropout_at >= 0) {
      const size_t at = cycle_at(kExample, false, row.dropout_at, 0);
      std::fill_n(levels.begin() + long(at), 15 * 441 / 10, uint8_t((LOW + HIGH) / 2));
    }
    write_levels(dir / "tape.wav", levels);
    const RunResult r = decode({"-d", dir.path(), dir / "tape.wav"});
    const std::vector<std::string> lines = lines_of(r.out);
    if (row.problem.empty()) {
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(read_file(dir / "ABCDEFGHIJ.bin"), heard);
    } else {
      EXPECT_EQ(r.status, 3) << r.out;
      ASSERT_GE(lines.size(), 2u) << r.out;
      EXPECT_TRUE(lines[1].starts_with("              " + row.problem)) << r.out;
    }
  }
}

// A header block whose signal stops clean within its lead-in, then its data
// block: the bytes never heard are named, the header's length among them, and
// the program is damaged, not an ok image of zero bytes with a counted length.
TEST(Verdict, AHeaderBlockCutShortIsDamaged) {
  const Bytes heard = heard_image(kExample);
  const Bytes data = {COUNTLOW(3), COUNTHIGH(3), 0x00, 0xFF, 0x55};
  for (int size : {1, 2, 4}) {
    SCOPED_TRACE(size);
    TempDir dir;
    write_levels(dir / "tape.wav",
                 tape_levels(Bytes(heard.begin(), heard.begin() + size), data, -1));
    const RunResult r = decode({"--list", dir / "tape.wav"});
    EXPECT_EQ(r.status, 3) << r.out;
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_GE(lines.size(), 2u) << r.out;
    EXPECT_NE(lines[0].find("  damaged  "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("header bytes " + std::to_string(size) + "-254"), std::string::npos)
        << r.out;
    // Without the header's length nothing proves where the data block began
    // (a click in its leader can fake the leader's end): the payload too.
    EXPECT_NE(r.out.find("data block after a header cut short at 00:00:"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("payload bytes 0-2"), std::string::npos) << r.out;
  }
}

// Dropouts of 10 to 30 ms of silence laid into the data block of a 4,000-byte
// program at places along it (shares of the block's samples), with silence or
// the end of the recording after the block: the block is read from both ends,
// so one dropout costs at most 32 bytes, all of them named; with two, the
// bytes between them are in doubt and nothing outside.
TEST(Hearing, DropoutsAreReadFromBothEnds) {
  TempDir dir;
  const Bytes image = make_image("LONG      ", 0x3000, 4000, pseudo_random(4000, 21));
  const Sound tape = read_sound(tapetone_wav(dir, "long", image));
  const Bytes expected = heard_image(image);
  // The data block is the last 4,002 bytes of the tape, 192 samples a byte on
  // average.
  const double block = 4002 * 192.0;
  const struct {
    const char* what;
    std::vector<std::pair<double, double>>
        dropouts;  // (share of the block, ms; below 0: the header's sample)
    bool silence_after;
    int most_named;  // payload bytes in doubt at most
  } rows[] = {
      {"10 ms near the start", {{0.02, 10}}, true, 32},
      {"20 ms a quarter in", {{0.25, 20}}, true, 32},
      {"30 ms in the middle", {{0.5, 30}}, true, 32},
      {"15 ms three quarters in", {{0.75, 15}}, false, 32},
      {"25 ms near the end", {{0.97, 25}}, false, 32},
      {"30 ms in the last bytes", {{0.995, 30}}, true, 32},
      {"two of 20 ms", {{0.3, 20}, {0.6, 20}}, true, 32 + int(0.3 * 4002) + 32},
      // About the header block's second fill byte, among those that prove
      // its fields (a dropout later in its fill leaves the program ok).
      {"15 ms in the header block", {{-200200, 15}}, true, 32},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Sound s = tape;
    for (const auto& [share, ms] : row.dropouts) {
      const auto from =
          share < 0 ? size_t(-share) : size_t(double(s.samples.size()) - block + share * block);
      const auto count = size_t(ms * 44.1);
      for (size_t k = from; k < std::min(s.samples.size(), from + count); ++k) s.samples[k] = 0;
    }
    if (row.silence_after) s = join({s, silence(44100, 1)});
    const std::string wav = dir / ("dropout" + std::to_string(++n) + ".wav");
    write_sound(wav, s);
    const std::string out = dir / ("out" + std::to_string(n));
    std::filesystem::create_directory(out);
    const RunResult r = decode({"--json", "-d", out, wav});
    EXPECT_EQ(r.status, 3) << r.out;
    ASSERT_EQ(lines_of(r.out).size(), 1u) << r.out;
    const Bytes got = read_file(out + "/LONG.damaged.bin");
    ASSERT_EQ(got.size(), expected.size());
    const decode::Program p = program_of_json(r.out, got);
    EXPECT_EQ(broken_promise(p, expected), "") << r.out;
    int named = 0;
    int wrong = 0;
    for (size_t k = 0; k < got.size(); ++k) {
      bool in = false;
      for (const decode::Problem& q : p.problems) in = in || (int(k) >= q.from && int(k) < q.to);
      named += in ? 1 : 0;
      wrong += got[k] != expected[k];
    }
    EXPECT_GT(wrong, 0) << "the dropout destroyed nothing";
    EXPECT_LE(named, row.most_named) << r.out;
  }
}

// A header whose length was misheard (3) before a data block whose count bytes
// say 5: the image keeps the header's fields and every byte heard.
TEST(Verdict, CountBytesThatDisagreeKeepEveryByteHeard) {
  TempDir dir;
  const Bytes heard = heard_image(kExample);
  const Bytes header(heard.begin(), heard.begin() + HEADER_BLOCK_SIZE);
  const Bytes payload = {0x00, 0xFF, 0x55, 0x12, 0x34};
  const Bytes data = {COUNTLOW(5), COUNTHIGH(5), 0x00, 0xFF, 0x55, 0x12, 0x34};
  write_levels(dir / "tape.wav", tape_levels(header, data));
  const RunResult r = decode({"--json", dir / "tape.wav"});
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.out.find("\"length\": 3, \"status\": \"damaged\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("{\"what\": \"count bytes 06 01 give length 0005, the header 0003\", "
                       "\"at\": "),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(", \"from\": 18, \"to\": 263}"), std::string::npos) << r.out;
  Bytes expected(heard.begin(), heard.begin() + IMAGE_PAYLOAD_AT);
  expected.insert(expected.end(), payload.begin(), payload.end());
  EXPECT_EQ(read_file(dir / "ABCDEFGHIJ.damaged.bin"), expected);
}

// -d makes the folder when it does not exist yet (itself, not the folders
// above it); listing needs no folder and makes none.
TEST(Folders, DirIsMadeAndListingNeedsNone) {
  TempDir dir;
  const std::string wav = tapetone_wav(dir, "example", kExample);
  RunResult r = decode({"-d", dir / "new", wav});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "new/ABCDEFGHIJ.bin"), heard_image(kExample));
  r = decode({"-n", "-d", dir / "none/deeper", wav});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(lines_of(r.out).at(0).ends_with("  ok       " + dir / "none/deeper/ABCDEFGHIJ.bin"))
      << r.out;
  EXPECT_FALSE(exists(dir / "none"));
}

TEST(Failures, WhatCannotBeReadOrWritten) {
  TempDir dir;
  write_file(dir / "notes.txt", Bytes(5000, 'x'));
  write_sound(dir / "silence.wav", silence(44100, 10));
  write_file(dir / "empty.wav", {});
  const std::string wav = tapetone_wav(dir, "example", kExample);
  std::filesystem::create_directory(dir / "locked");
  // A recording in a folder that uid 65534 may read but not write.
  std::filesystem::create_directory(dir / "shelf");
  std::filesystem::copy_file(wav, dir / "shelf/example.wav");
  const struct {
    const char* what;
    std::vector<std::string> args;
    bool unprivileged;
    int status;
    std::string message;
    long file_size_limit = -1;
  } rows[] = {
      {"missing",
       {dir / "none.wav"},
       false,
       2,
       "tapetone-decode: " + dir / "none.wav" + ": No such file or directory\n"},
      {"not audio", {dir / "notes.txt"}, false, 2, "tapetone-decode: " + dir / "notes.txt" + ": "},
      {"silence",
       {dir / "silence.wav"},
       false,
       3,
       "tapetone-decode: " + dir / "silence.wav" + ": no program found\n"},
      {"an empty file",
       {dir / "empty.wav"},
       false,
       2,
       "tapetone-decode: " + dir / "empty.wav" + ": empty file: no sound in it\n"},
      // No -d: the images go next to the recording, where they cannot; the
      // message says how to put them elsewhere.
      {"the recording's folder not writable",
       {dir / "shelf/example.wav"},
       true,
       2,
       "tapetone-decode: " + dir / "shelf/" +
           ": Permission denied (-d DIR writes the images to another folder)\n"},
      // The folder -d made is removed again when the run wrote nothing into it.
      {"a folder made for a missing recording",
       {"-d", dir / "made", dir / "none.wav"},
       false,
       2,
       "tapetone-decode: " + dir / "none.wav" + ": No such file or directory\n"},
      {"a folder made for silence",
       {"-d", dir / "made", dir / "silence.wav"},
       false,
       3,
       "tapetone-decode: " + dir / "silence.wav" + ": no program found\n"},
      {"folder not writable",
       {"-d", dir / "locked", wav},
       true,
       2,
       "tapetone-decode: " + dir / "locked" + ": Permission denied\n"},
      {"no folder above the folder",
       {"-d", dir / "nowhere/out", wav},
       false,
       2,
       "tapetone-decode: " + dir / "nowhere/out" + ": No such file or directory\n"},
      {"a folder that cannot be made",
       {"-d", dir / "locked/out", wav},
       true,
       2,
       "tapetone-decode: " + dir / "locked/out" + ": Permission denied\n"},
      {"a file in the folder's way",
       {"-d", dir / "notes.txt", wav},
       false,
       2,
       "tapetone-decode: " + dir / "notes.txt" + ": Not a directory\n"},
  };
  bool skipped = false;  // a row that needs root to drop to uid 65534
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.unprivileged && geteuid() != 0) {
      skipped = true;
      continue;
    }
    std::string exe = TAPETONE_DECODE_EXE;
    if (row.unprivileged) {
      exe = dir / "tapetone-decode";
      if (!exists(exe)) std::filesystem::copy_file(TAPETONE_DECODE_EXE, exe);
      chmod(dir.path().c_str(), 0755);
    }
    const RunResult r = run_program(
        exe, row.args, {.file_size_limit = row.file_size_limit, .unprivileged = row.unprivileged});
    EXPECT_EQ(r.status, row.status);
    EXPECT_TRUE(r.err.starts_with(row.message)) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_TRUE(files_in(dir / "locked").empty());
  EXPECT_EQ(files_in(dir / "shelf"), std::vector<std::string>{"example.wav"});
  EXPECT_FALSE(exists(dir / "made"));
  if (skipped) GTEST_SKIP() << "the unwritable folder's row needs root to drop to uid 65534";
}

// A FLAC file damaged in its middle: libsndfile stops at the first bad frame.
// The programs heard before are written; the run says where reading stopped.
TEST(Failures, ReadingStopsEarly) {
  TempDir dir;
  write_sound(dir / "all.wav", several(dir));
  sox({dir / "all.wav", "-b", "16", dir / "all.flac"});
  Bytes flac = read_file(dir / "all.flac");
  for (size_t k = flac.size() / 3; k < flac.size() / 3 + 200; ++k) flac[k] ^= 0x5A;
  write_file(dir / "bad.flac", flac);
  const RunResult r = decode({dir / "bad.flac"});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(
      r.err.starts_with("tapetone-decode: " + dir / "bad.flac" + ": reading stopped at 00:00:"))
      << r.err;
  EXPECT_NE(r.err.find(", frame "), std::string::npos) << r.err;
  const std::vector<std::string> lines = lines_of(r.out);
  ASSERT_GE(lines.size(), 1u) << r.out;
  EXPECT_NE(lines[0].find("\"ABCDEFGHIJ\"  1234  0003  ok"), std::string::npos) << r.out;
  EXPECT_EQ(read_file(dir / "ABCDEFGHIJ.bin"), heard_image(kExample));
}

// Every 16-bit value, in blocks of several lengths, turned into floats in its
// own room: bit for bit what libsndfile's floats of the same WAV file are.
TEST(Hearing, SixteenBitSamplesBecomeLibsndfilesFloats) {
  TempDir dir;
  const std::string path = dir / "every.wav";
  SF_INFO info = {};
  info.samplerate = 44100;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  std::vector<int16_t> every;
  for (int v = -32768; v <= 32767; ++v) every.push_back(int16_t(v));
  SNDFILE* out = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(sf_write_short(out, every.data(), sf_count_t(every.size())), sf_count_t(every.size()));
  sf_close(out);
  SF_INFO read_info = {};
  SNDFILE* in = sf_open(path.c_str(), SFM_READ, &read_info);
  ASSERT_NE(in, nullptr);
  std::vector<float> theirs(every.size());
  ASSERT_EQ(sf_readf_float(in, theirs.data(), sf_count_t(every.size() / 2)),
            sf_count_t(every.size() / 2));
  sf_close(in);
  for (const size_t count : {every.size(), size_t(2048), size_t(2049), size_t(4097), size_t(1)}) {
    SCOPED_TRACE(count);
    std::vector<float> ours(count);
    std::memcpy(reinterpret_cast<unsigned char*>(ours.data()) + 2 * count, every.data(), 2 * count);
    decode::pcm16_to_floats(ours.data(), int64_t(count));
    EXPECT_EQ(std::memcmp(ours.data(), theirs.data(), 4 * count), 0);
  }
}

// A 16-bit WAV file is read as raw samples: it is heard exactly as the same
// samples in a 32-bit float WAV file (read as floats by libsndfile), whole,
// in stereo, and cut off in the middle of a frame, of a program and of the
// data chunk that the header declares.
TEST(Hearing, SixteenBitWavHeardAsItsFloats) {
  TempDir dir;
  write_sound(dir / "all.wav", several(dir));
  sox({dir / "all.wav", "-b", "16", dir / "mono16.wav"});
  sox({dir / "mono16.wav", "-b", "16", dir / "stereo16.wav", "remix", "1", "1v-0.5"});
  // The byte where a WAV file's samples begin.
  auto data_at = [](const Bytes& wav) {
    for (size_t k = 12; k + 8 <= wav.size();) {
      const uint32_t size =
          wav[k + 4] | wav[k + 5] << 8 | wav[k + 6] << 16 | uint32_t(wav[k + 7]) << 24;
      if (std::equal(wav.begin() + long(k), wav.begin() + long(k) + 4, "data")) return k + 8;
      k += 8 + size + (size & 1);
    }
    return size_t(0);
  };
  // The stereo file cut a third of the way into its samples, mid-frame.
  const Bytes whole = read_file(dir / "stereo16.wav");
  const size_t at = data_at(whole);
  ASSERT_GT(at, 0u);
  const size_t frames = (whole.size() - at) / 4 / 3;
  write_file(dir / "cut16.wav", Bytes(whole.begin(), whole.begin() + long(at + 4 * frames + 3)));
  for (const std::string name : {"mono16", "stereo16", "cut16"}) {
    SCOPED_TRACE(name);
    const std::string wav = dir / (name + ".wav");
    const std::string floats = dir / (name + "f.wav");
    sox({wav, "-e", "floating-point", "-b", "32", floats});
    const RunResult a = decode({"-n", wav});
    const RunResult b = decode({"-n", floats});
    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(a.out, b.out);
    EXPECT_NE(a.out, "");
    // Where reading stopped is told alike (the file's own name aside).
    EXPECT_EQ(a.err.substr(std::min(a.err.size(), a.err.find(".wav"))),
              b.err.substr(std::min(b.err.size(), b.err.find("f.wav") + 1)));
  }
}

// Decoding again into the same folder: an image that a file there already
// holds, byte for byte, is that file (nothing written, the line says so);
// one that differs gets a name of its own, and no file is replaced.
TEST(Reruns, AnIdenticalImageIsTheFileAlreadyThere) {
  TempDir dir;
  const std::string wav = tapetone_wav(dir, "example", kExample);
  const RunResult first = decode({"-d", dir / "out", wav});
  ASSERT_EQ(first.status, 0) << first.err;
  const auto before = std::filesystem::last_write_time(dir / "out/ABCDEFGHIJ.bin");
  const RunResult again = decode({"-d", dir / "out", wav});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(files_in(dir / "out"), std::vector<std::string>{"ABCDEFGHIJ.bin"});
  EXPECT_EQ(lines_of(again.out).at(0), lines_of(first.out).at(0) + "  (already there)");
  EXPECT_EQ(std::filesystem::last_write_time(dir / "out/ABCDEFGHIJ.bin"), before);
  // The same image under its second name, another file under its first: the
  // second is the image.
  std::filesystem::create_directory(dir / "two");
  write_file(dir / "two/ABCDEFGHIJ.bin", {'k', 'e', 'e', 'p'});
  write_file(dir / "two/ABCDEFGHIJ-2.bin", heard_image(kExample));
  const RunResult two = decode({"--json", "-d", dir / "two", wav});
  EXPECT_EQ(two.status, 0) << two.err;
  EXPECT_EQ(files_in(dir / "two"),
            (std::vector<std::string>{"ABCDEFGHIJ-2.bin", "ABCDEFGHIJ.bin"}));
  EXPECT_EQ(read_file(dir / "two/ABCDEFGHIJ.bin"), (Bytes{'k', 'e', 'e', 'p'}));
  EXPECT_NE(two.out.find("\"file\": \"" + dir / "two/ABCDEFGHIJ-2.bin\""), std::string::npos)
      << two.out;
}

// The live line says what is heard: the speed from the first leader on, the
// polarity once a block is heard and through the leader of the data block
// after its header, the program's name and share while it is read, and no
// share in that leader (the header is read, the data not yet).
TEST(LiveLine, SaysWhatIsHeard) {
  decode::Meter meter;
  meter.held = 0.5f;
  decode::Hearing first_leader;
  first_leader.tone = true;
  decode::Hearing header = first_leader;
  header.in_block = header.polarity = header.named = true;
  std::copy_n("HELLO     ", 10, header.name);
  header.percent = 40;
  decode::Hearing data_leader = header;
  data_leader.in_block = false;
  data_leader.data_leader = true;
  data_leader.inverted = true;
  data_leader.percent = 94;
  decode::Hearing data = data_leader;
  data.in_block = true;
  data.data_leader = false;
  data.percent = 97;
  const struct {
    const char* what;
    decode::Hearing hearing;
    std::string ends;
  } rows[] = {
      {"nothing", decode::Hearing{}, "] -6 dB"},
      {"the first leader", first_leader, "] -6 dB 1.000x leader"},
      {"the header", header, "] -6 dB 1.000x normal reading \"HELLO\" 40%"},
      {"the data block's leader", data_leader, "] -6 dB 1.000x inverted leader of \"HELLO\""},
      {"the data block", data, "] -6 dB 1.000x inverted reading \"HELLO\" 97%"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string line = decode::meter_text(meter, row.hearing, 61, 0);
    EXPECT_TRUE(line.starts_with("00:01:01 [")) << line;
    EXPECT_TRUE(line.ends_with(row.ends)) << line;
  }
}

TEST(Failures, AnExistingImageIsNeverReplaced) {
  TempDir dir;
  const std::string wav = tapetone_wav(dir, "example", kExample);
  write_file(dir / "ABCDEFGHIJ.bin", {'k', 'e', 'e', 'p'});
  write_file(dir / "ABCDEFGHIJ-2.bin", {'m', 'e'});
  const RunResult r = decode({wav});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(dir / "ABCDEFGHIJ.bin"), (Bytes{'k', 'e', 'e', 'p'}));
  EXPECT_EQ(read_file(dir / "ABCDEFGHIJ-2.bin"), (Bytes{'m', 'e'}));
  EXPECT_EQ(read_file(dir / "ABCDEFGHIJ-3.bin"), heard_image(kExample));
  EXPECT_EQ(files_in(dir.path()).size(), 5u);  // no temporary file left
}

TEST(CommandLine, UsageHelpAndVersion) {
  const std::string usage =
      "usage: tapetone-decode [-d DIR] [-n|--list] [-v|--verbose] [--json] "
      "[--channel=left|right|mix] "
      "[-h|--help] [--version] RECORDING...\n";
  const struct {
    std::vector<std::string> args;
    std::string message;  // what was wrong; empty for help
  } rows[] = {
      {{}, "no recording given"},
      {{"--bogus", "x.wav"}, "unrecognized option '--bogus'"},
      {{"--bogus=1", "x.wav"}, "unrecognized option '--bogus'"},
      {{"-V", "x.wav"}, "invalid option -- 'V'"},
      {{"--channel=centre", "x.wav"}, "invalid channel 'centre' (left, right or mix)"},
      {{"--channel=foo", "x.wav"}, "invalid channel 'foo' (left, right or mix)"},
      {{"--json=yes", "x.wav"}, "option '--json' doesn't allow an argument"},
      {{"-", "x.wav", "-"}, "standard input can be heard only once"},
      {{"-d"}, "option requires an argument -- 'd'"},
      {{"x.wav", "--dir"}, "option '--dir' requires an argument"},
      {{"-d", "", "x.wav"}, "the folder given with -d or --dir is empty"},
      {{"--dir=", "x.wav"}, "the folder given with -d or --dir is empty"},
      {{"--bogus\n\x1B[2J", "x.wav"}, "unrecognized option '--bogus\\n\\x1B[2J'"},
      {{"--listen", "x.wav"}, "--listen hears the sound card, not a recording"},
      {{"--save=side.wav", "x.wav"}, "option '--save' needs --listen"},
      {{"--device=usb", "--listen", "--duration=3", "x.wav"},
       "--listen hears the sound card, not a recording"},
      {{"--duration=10", "x.wav"}, "option '--duration' needs --listen"},
      {{"--listen", "--save=side.ogg"},
       "cannot tell the format of 'side.ogg' from its name (--save keeps .wav or .flac)"},
      {{"--listen", "--rate=8000"}, "invalid rate '8000'"},
      {{"--listen", "--rate=44100.5"}, "invalid rate '44100.5'"},
      {{"--listen", "--rate=fast"}, "invalid rate 'fast'"},
      {{"--listen", "--duration=0"}, "invalid duration '0'"},
      {{"--listen", "--duration=-1"}, "invalid duration '-1'"},
      {{"--listen", "--duration=1m"}, "invalid duration '1m'"},
      {{"--help"}, ""},
      {{"-h"}, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.message);
    const RunResult r = decode(row.args);
    if (row.message.empty()) {
      EXPECT_EQ(r.status, 0);
      EXPECT_TRUE(r.out.starts_with(usage)) << r.out;
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "tapetone-decode: " + row.message + "\nTry 'tapetone-decode --help'.\n");
      EXPECT_EQ(r.out, "");
    }
  }
  // --channel's default as the README and the man page tell it: all three tracks.
  const RunResult help = decode({"--help"});
  EXPECT_NE(
      help.out.find("      --channel=CH  hear one track only of a stereo recording: left, right,\n"
                    "                    or mix (their sum, aligned); by default all three are\n"
                    "                    heard"),
      std::string::npos)
      << help.out;
  const RunResult v = decode({"--version"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, "tapetone-decode " TAPETONE_VERSION "\n");
}

TEST(CommandLine, ChannelChoice) {
  TempDir dir;
  const Sound example = read_sound(tapetone_wav(dir, "example", kExample));
  Sound stereo;
  stereo.channels = 2;
  for (float v : example.samples) stereo.samples.insert(stereo.samples.end(), {v, 0.0f});
  write_sound(dir / "left.wav", stereo);
  std::filesystem::create_directory(dir / "out");
  const struct {
    const char* option;
    int status;
  } rows[] = {{"--channel=left", 0}, {"--channel=right", 3}, {"--channel=mix", 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.option);
    EXPECT_EQ(decode({row.option, "-d", dir / "out", dir / "left.wav"}).status, row.status);
  }
}

// Where a cycle of a block of tapetone's signal for `image` begins, in samples
// at 44,100 Hz: bit `bit` of byte `byte` of the header block, or of the data
// block (its count bytes first).
size_t cycle_at(const Bytes& image, bool data, int byte, int bit) {
  const Bytes heard = heard_image(image);
  const size_t leader = size_t(LEADER_CYCLES) * 2 * LONG_HALF + 2 * SHORT_HALF;
  auto cycles = [](const Bytes& bytes, int upto, int upto_bit) {
    size_t n = 0;
    for (int k = 0; k <= upto && k < int(bytes.size()); ++k)
      for (int b = 0; b < BITS_PER_BYTE && (k < upto || b < upto_bit); ++b)
        n += 2 * size_t(bytes[size_t(k)] >> b & 1 ? LONG_HALF : SHORT_HALF);
    return n;
  };
  const Bytes header(heard.begin(), heard.begin() + HEADER_BLOCK_SIZE);
  if (!data) return leader + cycles(header, byte, bit);
  const int length = int(heard.size()) - IMAGE_PAYLOAD_AT;
  Bytes block = {COUNTLOW(length), COUNTHIGH(length)};
  block.insert(block.end(), heard.begin() + IMAGE_PAYLOAD_AT, heard.end());
  return 2 * leader + cycles(header, HEADER_BLOCK_SIZE, 0) + size_t(GAP_RUNS) * GAP_RUN +
         cycles(block, byte, bit);
}

// The faults laid into one copy of a program.
enum class Fault {
  none,
  odd_fill,       // a cycle between short and long in the header's third fill byte
  odd_early,      // one in payload byte 100
  odd_late,       // one in payload byte 1,200
  header_name,    // a dropout of 10 ms over the header's name
  dropout_first,  // a dropout of 10 ms in the first, second or last third of the payload
  dropout_second,
  dropout_last,
};

// tapetone's signal for `image` with `fault` laid in.
Sound copy_of(const TempDir& dir, const Bytes& image, Fault fault) {
  Sound s = read_sound(tapetone_wav(dir, "copy", image));
  // One cycle made 12 + 12 samples long, between a short and a long one.
  auto odd = [&](size_t at) {
    const float low = s.samples[at];
    size_t end = at + 1;
    while (s.samples[end] == low) ++end;
    const float high = s.samples[end];
    while (s.samples[end] == high) ++end;
    s.samples.erase(s.samples.begin() + long(at), s.samples.begin() + long(end));
    std::vector<float> cycle(24, low);
    std::fill(cycle.begin() + 12, cycle.end(), high);
    s.samples.insert(s.samples.begin() + long(at), cycle.begin(), cycle.end());
  };
  auto dropout = [&](size_t at) {
    for (size_t k = at; k < at + 441; ++k) s.samples[k] *= 0.03f;
  };
  const int third = (int(image.size()) - IMAGE_PAYLOAD_AT) / 3;
  switch (fault) {
    case Fault::none:
      break;
    case Fault::odd_fill:
      // (Among the fill bytes that prove the header's fields.)
      odd(cycle_at(image, false, HEADER_FILL_AT + 2, 0));
      break;
    case Fault::odd_early:
      odd(cycle_at(image, true, COUNT_BYTES + 100, 0));
      break;
    case Fault::odd_late:
      odd(cycle_at(image, true, COUNT_BYTES + 1200, 0));
      break;
    case Fault::header_name:
      dropout(cycle_at(image, false, HEADER_NAME_AT, 0));
      break;
    case Fault::dropout_first:
    case Fault::dropout_second:
    case Fault::dropout_last:
      dropout(cycle_at(image, true, COUNT_BYTES + third / 2 + third * (int(fault) - 5), 0));
      break;
  }
  return s;
}

// Copies of programs made by the real tapetone, one after the other on one
// recording or on several: one exact ok image for each program whose copies
// together heard every byte, two images for two programs of one name.
TEST(MergedCopies, OneImageFromAllTheCopiesOfAProgram) {
  const Bytes other_game = [] {
    Bytes b = kGame;
    b[IMAGE_PAYLOAD_AT + 700] ^= 0x10;
    return b;
  }();
  struct Copy {
    const Bytes* image;
    Fault fault = Fault::none;
  };
  struct Recording {
    std::vector<Copy> copies;      // one second of silence after each
    std::vector<std::string> sox;  // output options and effects on the way to `format`
    std::string format = "wav";
  };
  struct Image {
    std::string file;
    const Bytes* image;
    size_t copies;  // heard in all the recordings
  };
  const struct {
    const char* what;
    std::vector<Recording> recordings;
    std::vector<Image> ok;  // every ok image, exact
    int damaged;            // and the number of damaged ones
    // The program whose damaged images must be exact outside the bytes named.
    const Bytes* damaged_of = nullptr;
  } rows[] = {
      {"two clean copies", {{{{&kGame}, {&kGame}}}}, {{"GAME.bin", &kGame, 2}}, 0},
      {"two recordings of one tape at another speed, level and format",
       {{{{&kGame}, {&kExample}}},
        {{{&kGame}, {&kExample}},
         {"-b", "16", "speed", "1.06", "vol", "0.2", "rate", "48000"},
         "flac"}},
       {{"GAME.bin", &kGame, 2}, {"ABCDEFGHIJ.bin", &kExample, 2}},
       0},
      {"two programs that share a name, address and length",
       {{{{&kGame}, {&other_game}}}},
       {{"GAME.bin", &kGame, 1}, {"GAME-2.bin", &other_game, 1}},
       0},
      {"the two programs on two recordings, in another order",
       {{{{&kGame}, {&other_game}}}, {{{&other_game}, {&kGame}}}},
       {{"GAME.bin", &kGame, 2}, {"GAME-2.bin", &other_game, 2}},
       0},
      {"a copy whose header was damaged",
       {{{{&kGame, Fault::header_name}, {&kGame}}}},
       {{"GAME.bin", &kGame, 1}},
       1},
      {"two copies, each with a cycle out of tolerance at another place",
       {{{{&kGame, Fault::odd_early}, {&kGame, Fault::odd_late}}}},
       {{"GAME.bin", &kGame, 2}},
       0},
      {"a dropout in one copy's data, a bad cycle in the other's header",
       {{{{&kGame, Fault::dropout_last}}}, {{{&kGame, Fault::odd_fill}}}},
       {{"GAME.bin", &kGame, 2}},
       0},
      {"two copies, each with a dropout at the same place",
       {{{{&kGame, Fault::dropout_second}}}, {{{&kGame, Fault::dropout_second}}}},
       {},
       1,
       &kGame},
      {"two copies, each with a dropout at another place",
       {{{{&kGame, Fault::dropout_first}, {&kGame, Fault::dropout_last}}}},
       {{"GAME.bin", &kGame, 2}},
       0},
      {"three copies, each with a dropout in another third",
       {{{{&kGame, Fault::dropout_second}, {&kGame, Fault::dropout_last}}},
        {{{&kGame, Fault::dropout_first}}}},
       {{"GAME.bin", &kGame, 3}},
       0},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    std::vector<std::string> args = {"--json", "-d", dir / "out"};
    for (const Recording& rec : row.recordings) {
      std::vector<Sound> parts;
      for (const Copy& c : rec.copies) {
        parts.push_back(copy_of(dir, *c.image, c.fault));
        parts.push_back(silence(44100, 1.0));
      }
      const std::string name = "r" + std::to_string(++n);
      write_sound(dir / (name + ".wav"), join(parts));
      std::string path = dir / (name + ".wav");
      if (rec.format != "wav" || !rec.sox.empty()) {
        path = dir / (name + "." + rec.format);
        std::vector<std::string> sox_args = {"-R", dir / (name + ".wav")};
        size_t k = 0;
        for (; k < rec.sox.size() && rec.sox[k].starts_with("-"); k += 2)
          sox_args.insert(sox_args.end(), {rec.sox[k], rec.sox[k + 1]});
        sox_args.push_back(path);
        sox_args.insert(sox_args.end(), rec.sox.begin() + long(k), rec.sox.end());
        sox(sox_args);
      }
      args.push_back(path);
    }
    std::filesystem::create_directory(dir / "out");
    const RunResult r = decode(args);
    EXPECT_EQ(r.status, row.damaged ? 3 : 0) << r.out << r.err;
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), row.ok.size() + size_t(row.damaged)) << r.out;
    EXPECT_EQ(files_in(dir / "out").size(), lines.size());
    int damaged = 0;
    for (const std::string& line : lines)
      damaged += line.find("\"damaged\", \"file\"") != std::string::npos;
    EXPECT_EQ(damaged, row.damaged) << r.out;
    if (row.damaged_of) {
      // Every wrong byte lies in a range that a problem names.
      const Bytes exact = heard_image(*row.damaged_of);
      for (const std::string& line : lines) {
        if (line.find("\"status\": \"damaged\"") == std::string::npos) continue;
        const Bytes image = read_file(file_of_json(line));
        ASSERT_EQ(image.size(), exact.size()) << line;
        EXPECT_EQ(broken_promise(program_of_json(line, image), exact), "") << line;
      }
    }
    for (const Image& image : row.ok) {
      SCOPED_TRACE(image.file);
      const std::string file = dir / "out/" + image.file;
      ASSERT_TRUE(exists(file)) << r.out;
      EXPECT_EQ(read_file(file), heard_image(*image.image));
      const auto line = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.find("\"file\": \"" + file + "\"") != std::string::npos;
      });
      ASSERT_NE(line, lines.end()) << r.out;
      EXPECT_NE(line->find("\"status\": \"ok\""), std::string::npos) << *line;
      size_t copies = 0;
      for (size_t at = 0; (at = line->find("{\"recording\": ", at)) != std::string::npos; ++at)
        ++copies;
      EXPECT_EQ(copies, image.copies) << *line;
    }
  }
}

// The two numbers of a JSON object's "replay", {-1, -1} without one.
std::pair<double, double> replay_of(const std::string& json) {
  const size_t at = json.find("\"replay\": [");
  if (at == std::string::npos) return {-1, -1};
  const double from = std::stod(json.substr(at + 11));
  return {from, std::stod(json.substr(json.find(", ", at + 11) + 2))};
}

// Copies on one stream through a pipe: a damaged copy is written and shown at
// once; a later copy that mends it replaces it whole under the ok name, no
// damaged file left, and it is shown again as an update of the same program
// (the same number in JSON). Each damaged program says what to play again:
// from its first leader to the end of its data block, or of its header block
// where only the header's bytes are in doubt.
TEST(MergedCopies, ALaterCopyUpdatesTheProgram) {
  TempDir dir;
  const Sound first = copy_of(dir, kGame, Fault::dropout_first);
  const Sound pause = silence(44100, 1.0);
  const Sound example = read_sound(tapetone_wav(dir, "example", kExample));
  write_sound(dir / "stream.wav", join({first, pause, example, pause,
                                        copy_of(dir, kGame, Fault::dropout_last), pause}));
  const double game_end = double(first.samples.size()) / 44100;
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "JSON" : "table");
    const std::string out = dir / (json ? "json" : "table");
    std::filesystem::create_directory(out);
    const RunResult r =
        run_program("/bin/bash", {"-c", "cat '" + dir / "stream.wav" + "' | exec " +
                                            std::string(TAPETONE_DECODE_EXE) +
                                            (json ? " --json" : "") + " -d '" + out + "' -"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(files_in(out), (std::vector<std::string>{"ABCDEFGHIJ.bin", "GAME.bin"}));
    EXPECT_EQ(read_file(out + "/GAME.bin"), heard_image(kGame));
    std::istringstream in(r.out);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    if (!json) {
      ASSERT_EQ(lines.size(), 7u) << r.out;
      EXPECT_TRUE(lines[0].ends_with("  damaged  " + out + "/GAME.damaged.bin")) << r.out;
      EXPECT_EQ(lines[2], "              play again from 00:00:00 to 00:00:" +
                              std::string(game_end < 9.5 ? "0" : "") +
                              std::to_string(int(std::ceil(game_end))))
          << r.out;
      EXPECT_TRUE(lines[3].ends_with("  ok       " + out + "/ABCDEFGHIJ.bin")) << r.out;
      EXPECT_EQ(lines[4].substr(0, 38), lines[0].substr(0, 38));
      EXPECT_TRUE(lines[4].ends_with("  ok       " + out + "/GAME.bin  (update)")) << r.out;
      EXPECT_EQ(lines[5], "              2 copies, the first in standard input at 00:00:00.0");
      EXPECT_EQ(lines[6], "2 programs: 2 ok, 0 damaged");
    } else {
      ASSERT_EQ(lines.size(), 3u) << r.out;
      EXPECT_EQ(program_of(lines[0]), std::make_pair(1, false));
      EXPECT_EQ(program_of(lines[1]), std::make_pair(2, false));
      EXPECT_EQ(program_of(lines[2]), std::make_pair(1, true));
      EXPECT_NE(lines[0].find("\"status\": \"damaged\", \"file\": \"" + out + "/GAME.damaged.bin"),
                std::string::npos);
      const auto [from, to] = replay_of(lines[0]);
      EXPECT_NEAR(from, 0, 0.01) << lines[0];
      EXPECT_NEAR(to, game_end, 0.01) << lines[0];
      EXPECT_NE(lines[2].find("\"status\": \"ok\", \"file\": \"" + out + "/GAME.bin"),
                std::string::npos);
      EXPECT_EQ(replay_of(lines[1]).first, -1);
      EXPECT_EQ(replay_of(lines[2]).first, -1);
    }
  }
  // A fault in the header's fill alone: to the end of the header block.
  write_sound(dir / "fill.wav", copy_of(dir, kGame, Fault::odd_fill));
  const RunResult r = decode({"--json", "-n", dir / "fill.wav"});
  EXPECT_EQ(r.status, 3) << r.err;
  const auto [from, to] = replay_of(r.out);
  EXPECT_NEAR(from, 0, 0.01) << r.out;
  EXPECT_NEAR(to, double(cycle_at(kGame, false, HEADER_BLOCK_SIZE, 0)) / 44100, 0.01) << r.out;
}

// The table names how many copies a program has and where the first was heard;
// JSON names each copy's recording, offset and verdict.
TEST(MergedCopies, TheTableAndJsonSayWhereTheCopiesWereHeard) {
  TempDir dir;
  const Sound game = read_sound(tapetone_wav(dir, "game", kGame));
  const Sound gap = silence(44100, 2.0);
  write_sound(dir / "a.wav", join({game, gap, game}));
  write_sound(dir / "b.wav", join({gap, game}));
  RunResult r = decode({"-n", dir / "a.wav", dir / "b.wav"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines = lines_of(r.out);
  // The table shows the program once, as first heard: the later copies
  // change nothing. JSON has them all.
  ASSERT_EQ(lines.size(), 1u) << r.out;
  EXPECT_TRUE(lines[0].starts_with("  00:00:00.0  \"GAME      \"  2C00  05DC  ok       " +
                                   dir.path() + "/GAME.bin"))
      << lines[0];
  EXPECT_EQ(r.out.find("(update)"), std::string::npos) << r.out;
  r = decode({"-n", "--json", dir / "a.wav", dir / "b.wav"});
  lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 1u) << r.out;
  // Each copy's leader is heard within a few milliseconds of its start.
  const double length = double(game.samples.size()) / 44100;
  const std::string copies = lines[0].substr(lines[0].find(", \"copies\": ["));
  const double offsets[] = {0, length + 2, 2};
  size_t at = 0;
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    const std::string recording =
        "{\"recording\": \"" + dir / (k < 2 ? "a.wav" : "b.wav") + "\", \"offset\": ";
    at = copies.find(recording, at);
    ASSERT_NE(at, std::string::npos) << copies;
    at += recording.size();
    EXPECT_NEAR(std::stod(copies.substr(at)), offsets[k], 0.01);
    EXPECT_EQ(copies.substr(copies.find(',', at), 17), ", \"status\": \"ok\"}") << copies;
  }
  EXPECT_TRUE(copies.ends_with("}]}")) << copies;
  // One recording, one copy: no line about copies.
  r = decode({"-n", dir / "b.wav"});
  EXPECT_EQ(lines_of(r.out).size(), 1u) << r.out;
  // Several recordings, one copy: where it was heard.
  write_sound(dir / "silence.wav", gap);
  r = decode({"-n", dir / "silence.wav", dir / "b.wav"});
  lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_EQ(lines[1], "              1 copy, in " + dir / "b.wav" + " at 00:00:02.0");
  r = decode({"-n", dir / "silence.wav", dir / "silence.wav"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "tapetone-decode: no program found in the 2 recordings\n");
}

// With several recordings, the images go to the first one's folder; none gets
// the name whose conversion would replace any of the recordings; standard
// input is one recording among the others.
TEST(MergedCopies, FoldersNamesAndStandardInput) {
  TempDir dir;
  const Sound game = read_sound(tapetone_wav(dir, "game", kGame));
  std::filesystem::create_directories(dir / "first");
  std::filesystem::create_directories(dir / "second");
  write_sound(dir / "first/a.wav", game);
  write_sound(dir / "first/GAME.wav", game);
  write_sound(dir / "second/b.wav", game);
  RunResult r = decode({dir / "first/a.wav", dir / "second/b.wav", dir / "first/GAME.wav"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(files_in(dir / "first"), (std::vector<std::string>{"GAME-2.bin", "GAME.wav", "a.wav"}));
  EXPECT_EQ(files_in(dir / "second"), std::vector<std::string>{"b.wav"});
  EXPECT_EQ(read_file(dir / "first/GAME-2.bin"), heard_image(kGame));
  // The copies that follow change nothing: the program's one line.
  EXPECT_EQ(lines_of(r.out).size(), 1u) << r.out;

  std::filesystem::create_directories(dir / "out");
  r = run_program("/bin/bash",
                  {"-c", "exec " + std::string(TAPETONE_DECODE_EXE) + " --json -d '" + dir / "out" +
                             "' '" + dir / "second/b.wav" + "' - < '" + dir / "first/a.wav" + "'"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(
      r.out.find("\"copies\": [{\"recording\": \"" + dir / "second/b.wav" + "\", \"offset\": 0.00"),
      std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("{\"recording\": \"-\", \"offset\": 0.00"), std::string::npos) << r.out;
  EXPECT_EQ(files_in(dir / "out"), std::vector<std::string>{"GAME.bin"});
}

}  // namespace
}  // namespace tapetone::test
