/*
 * Checks how the output name is built from the input name: four bytes come off the end and ".wav"
 * goes on, so "mygame" gives "my.wav", and a name shorter than four bytes gives just ".wav".
 */
#include "converter/driver.h"

#include <gtest/gtest.h>

namespace tapetone {
namespace {

TEST(OutputPath, DropsTheLastFourBytesWhateverTheyAre) {
  struct Case {
    const char* input;
    const char* output;
  } cases[] = {
      {"game.bin", "game.wav"},
      {"dir/prog.tap", "dir/prog.wav"},
      {"mygame", "my.wav"},
      {"abcd", ".wav"},
      {"x", ".wav"},
      {"", ".wav"},
      {"song.wav", "song.wav"},
      {"PROG.BIN", "PROG.wav"},
      {"../a/b.c", "../a.wav"},
      {"xyz\xC4\x8C", "x.wav"},  // the last four bytes end inside a character
  };
  for (const Case& c : cases) EXPECT_EQ(OUTPUTPATH(c.input), c.output) << c.input;
}

}  // namespace
}  // namespace tapetone
