// How tapetone-decode reads a recording does not change what it hears: the
// same 16-bit samples in any container, read as 16-bit integers or as floats,
// give the same table, the same JSON and the same images.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "recording.h"

namespace tapetone::test {
namespace {

TEST(Reading, TheSameSamplesInAnyFormatHearAlike) {
  TempDir dir;
  const Bytes clean = make_image("CLEAN", 0x0801, 300, Bytes(300, 0xC3));
  const Bytes noisy = make_image("NOISY", 0x0801, 300, Bytes(300, 0x3C));
  // A clean program, then one in so much noise that some of its bytes are in
  // doubt (at 6 dB today): its verdict and ranges turn on the samples' values.
  // Half of full scale, so that no noisy sample clips at 16 bits.
  auto half = [](Sound s) {
    for (float& v : s.samples) v *= 0.5f;
    return s;
  };
  const Sound first = half(read_sound(tapetone_wav(dir, "clean", clean)));
  const Sound second = add_noise(half(read_sound(tapetone_wav(dir, "noisy", noisy))), 6, 11);
  write_sound(dir / "tape16.wav", join({first, silence(44100, 1), second}), true);
  const std::string mono = dir / "tape16.wav";
  const struct {
    const char* what;
    std::vector<std::string> sox;  // what sox makes of the 16-bit WAV file; empty: it itself
  } rows[] = {
      {"16-bit WAV", {}},
      {"32-bit float WAV", {mono, "-t", "wav", "-e", "floating-point", "-b", "32"}},
      {"16-bit AIFF", {mono, "-t", "aiff"}},
      {"16-bit W64", {mono, "-t", "w64"}},
      {"16-bit FLAC", {mono, "-t", "flac"}},
      {"16-bit stereo WAV, silent on the left", {mono, "-t", "wav", "-c", "2", "remix", "0", "1"}},
  };
  std::string expected_table, expected_json;
  std::map<std::string, Bytes> expected_images;
  int expected_status = -1;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string folder = dir / (std::string("f") + std::to_string(&row - rows));
    std::filesystem::create_directories(folder);
    const std::string recording = folder + "/tape.sound";
    if (row.sox.empty()) {
      std::filesystem::copy_file(mono, recording);
    } else {
      // The format's options go before the file made, an effect after it.
      std::vector<std::string> args = row.sox;
      const auto effect = std::find(args.begin(), args.end(), std::string("remix"));
      args.insert(effect, recording);
      sox(args);
    }
    const RunResult table = decode({"tape.sound"}, {.cwd = folder});
    const RunResult json = decode({"--json", "-n", "tape.sound"}, {.cwd = folder});
    EXPECT_NE(table.out.find("CLEAN"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("NOISY"), std::string::npos) << table.out;
    // The images as they were written, by name.
    std::map<std::string, Bytes> images;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      if (entry.path().filename() != "tape.sound")
        images[entry.path().filename().string()] = read_file(entry.path().string());
    EXPECT_EQ(images.size(), 2u);
    if (&row == rows) {
      expected_table = table.out;
      expected_json = json.out;
      expected_images = images;
      expected_status = table.status;
      continue;
    }
    EXPECT_EQ(table.status, expected_status);
    EXPECT_EQ(table.out, expected_table);
    // The stereo recording's bytes came from its right channel, the only one
    // with a signal: its channel figures say so, the rest is alike.
    std::string heard = json.out;
    if (std::find(row.sox.begin(), row.sox.end(), "-c") != row.sox.end()) {
      const std::string stereo = "\"delay_us\": null, \"leads\": null, \"track\": \"right\"";
      const std::string mono_track = "\"delay_us\": null, \"leads\": null, \"track\": \"mono\"";
      int named = 0;
      for (size_t at; (at = heard.find(stereo)) != std::string::npos; ++named)
        heard.replace(at, stereo.size(), mono_track);
      EXPECT_EQ(named, 2) << json.out;
    }
    EXPECT_EQ(heard, expected_json);
    EXPECT_TRUE(images == expected_images);
  }
}

}  // namespace
}  // namespace tapetone::test
