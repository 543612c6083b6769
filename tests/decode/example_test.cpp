// The example recording in examples/: tape.flac, made by examples/make-tape.sh
// from hello.bin and note.bin, still decodes to those two images, NOTE's two
// copies merged into one.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tapetone::test
