// The example recording in examples/: tape.flac, made by examples/make-tape.sh
// from hello.bin and note.bin, still decodes to those two images, NOTE's two
// copies merged into one, and its table is the README's; cut off inside
// HELLO's data block, it gives HELLO damaged, which the whole recording then
// mends.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "recording.h"

namespace tapetone::test {
namespace {

TEST(ExampleRecording, DecodesToTheExampleImages) {
  const std::string examples = TAPETONE_EXAMPLES_DIR;
  TempDir dir;
  const RunResult r = decode({"-d", dir.path(), examples + "/tape.flac"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  // The table as the README shows it: NOTE's second copy changes nothing, so
  // it has no line of its own; JSON has an object for it, with both copies.
  const std::string in = dir.path() + joining_separator();
  EXPECT_EQ(r.out, "  00:00:00.5  \"HELLO     \"  8000  000D  ok       " + in +
                       "HELLO.bin\n"
                       "  00:00:11.4  \"NOTE      \"  8100  0024  ok       " +
                       in + "NOTE.bin\n2 programs: 2 ok, 0 damaged\n");
  ASSERT_EQ(files_in(dir.path()), (std::vector<std::string>{"HELLO.bin", "NOTE.bin"}));
  EXPECT_EQ(read_file(dir / "HELLO.bin"), heard_image(read_file(examples + "/hello.bin")));
  EXPECT_EQ(read_file(dir / "NOTE.bin"), heard_image(read_file(examples + "/note.bin")));
  const RunResult json = decode({"--json", "-n", examples + "/tape.flac"});
  ASSERT_EQ(json.status, 0) << json.err;
  std::vector<std::string> objects;
  for (size_t at = 0, end; (end = json.out.find('\n', at)) != std::string::npos; at = end + 1)
    objects.push_back(json.out.substr(at, end - at));
  ASSERT_EQ(objects.size(), 3u) << json.out;
  EXPECT_TRUE(objects[2].starts_with("{\"program\": 2, \"update\": true,")) << objects[2];
  EXPECT_NE(objects[2].find("\"copies\": [{"), std::string::npos);
  // The object, its channel's figures and its two copies.
  EXPECT_EQ(std::count(objects[2].begin(), objects[2].end(), '{'), 4) << objects[2];
}

TEST(ExampleRecording, ACutCopyIsDamagedAndMendedByTheWholeOne) {
  const std::string examples = TAPETONE_EXAMPLES_DIR;
  TempDir dir;
  const std::string cut = dir / "cut.flac";
  sox({"-R", examples + "/tape.flac", cut, "trim", "0", "10.3"});

  const RunResult alone = decode({"-d", dir.path(), cut});
  EXPECT_EQ(alone.status, 3) << alone.out << alone.err;
  EXPECT_NE(alone.out.find("damaged  " + dir.path() +
                           "/HELLO.damaged.bin\n"
                           "              recording ends at 00:00:10.300: payload bytes 0-"
                           "12, addresses 8000-800C\n"),
            std::string::npos)
      << alone.out;
  // Every byte outside the range named is exact: here the header part.
  const Bytes damaged = read_file(dir / "HELLO.damaged.bin");
  const Bytes heard = heard_image(read_file(examples + "/hello.bin"));
  ASSERT_EQ(damaged.size(), heard.size());
  EXPECT_TRUE(std::equal(heard.begin(), heard.begin() + 258, damaged.begin()));

  TempDir out;
  const RunResult both = decode({"-d", out.path(), cut, examples + "/tape.flac"});
  ASSERT_EQ(both.status, 0) << both.out << both.err;
  ASSERT_EQ(files_in(out.path()), (std::vector<std::string>{"HELLO.bin", "NOTE.bin"}));
  EXPECT_EQ(read_file(out / "HELLO.bin"), heard);
  EXPECT_EQ(read_file(out / "NOTE.bin"), heard_image(read_file(examples + "/note.bin")));
}

}  // namespace
}  // namespace tapetone::test
