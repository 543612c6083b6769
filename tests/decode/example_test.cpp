// The example recording in examples/: tape.flac, made by examples/make-tape.sh
// from hello.bin and note.bin, still decodes to those two images, NOTE's two
// copies merged into one; cut off inside HELLO's data block, it gives HELLO
// damaged, which the whole recording then mends.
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
  EXPECT_NE(r.out.find("2 copies, the first in " + examples + "/tape.flac at 00:00:11.4"),
            std::string::npos)
      << r.out;
  ASSERT_EQ(files_in(dir.path()), (std::vector<std::string>{"HELLO.bin", "NOTE.bin"}));
  EXPECT_EQ(read_file(dir / "HELLO.bin"), heard_image(read_file(examples + "/hello.bin")));
  EXPECT_EQ(read_file(dir / "NOTE.bin"), heard_image(read_file(examples + "/note.bin")));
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
                           "              recording ends at 00:00:10.300: payload bytes 0 to "
                           "13, addresses 8000-800D\n"),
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
