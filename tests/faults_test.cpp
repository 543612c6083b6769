// Faults made for real: closed and full streams, broken pipes, full disks, file
// size limits, read-only media and an unprivileged user. Each run must fail with
// the report and status 217, leave the input untouched and the output as far as
// it got.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "util.h"

namespace tapetone::test {
namespace {

bool is_root() {
  return geteuid() == 0;
}

// A copy of the executable in `dir` that uid 65534 may run, wherever the build is.
std::string runnable_copy(const TempDir& dir) {
  std::filesystem::copy_file(tapetone_exe(), dir / "tapetone");
  // Mode 0755 lets a user who is neither the owner nor in the group read and execute the copy.
  chmod((dir / "tapetone").c_str(), 0755);
  return dir / "tapetone";
}

// A mount for the length of a test, taken down even when the test fails.
class Mount {
 public:
  // A failed mount is only recorded, not thrown, so a test must check ok() before it relies on the
  // mount.
  Mount(const std::string& source, const std::string& target, const char* type, unsigned long flags,
        const char* data)
      : target_(target) {
    ok_ = mount(source.c_str(), target.c_str(), type, flags, data) == 0;
  }
  ~Mount() {
    // MNT_DETACH takes the mount out of the tree at once even if something still uses it, where a
    // plain unmount would fail as busy. A mount that never succeeded is left alone.
    if (ok_) umount2(target_.c_str(), MNT_DETACH);
  }
  bool ok() const { return ok_; }

 private:
  std::string target_;
  bool ok_ = false;
};

TEST(Faults, UnwritableStandardOutputIsDiskFull) {
  // Every path of the run meets it at its first console write, the early exits too.
  struct Case {
    const char* what;
    std::vector<std::string> args;
  } cases[] = {
      {"usage", {}},
      {"File not found", {"missing.bin"}},
      {"the output is the input", {"song.wav"}},
      {"a conversion", {"game.bin"}},
  };
  for (Stream out : {Stream::closed, Stream::full, Stream::broken_pipe}) {
    for (const Case& c : cases) {
      // A fresh directory for each of the 12 runs, so a file left by one run cannot decide the
      // checks of the next.
      TempDir dir;
      write_file(dir / "game.bin", kExample);
      write_file(dir / "song.wav", kExample);
      const RunResult r = run_tapetone(c.args, {.cwd = dir.path(), .out = out});
      const std::string what = "stream " + std::to_string(int(out)) + ", " + c.what;
      EXPECT_EQ(r.status, 217) << what;
      // Writing to a broken pipe raises SIGPIPE, which kills a process by default. No signal here
      // means the run lived to report the error itself.
      EXPECT_EQ(r.signal, 0) << what;
      EXPECT_EQ(report_message(r), "EInOutError: Disk Full") << what;
      EXPECT_FALSE(exists(dir / "game.wav")) << what;
      // This name maps to itself as output, so the input would be lost if the run opened its
      // output before noticing.
      EXPECT_EQ(read_file(dir / "song.wav"), kExample) << what;
    }
  }
}

TEST(Faults, OutputOnAFullDeviceIsDiskFull) {
  TempDir dir;
  write_file(dir / "game.bin", kExample);
  // The output name leads to a device that opens normally but refuses writes with "no space left".
  // The failure therefore comes after the progress lines, which the check on r.out expects in
  // full.
  symlink("/dev/full", (dir / "game.wav").c_str());
  const RunResult r = run_tapetone({"game.bin"}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 217);
  EXPECT_EQ(r.out, kProgress);
  EXPECT_EQ(report_message(r), "EInOutError: Disk Full");
}

TEST(Faults, FileSizeLimitLeavesAPartialFileOfExactlyTheLimit) {
  TempDir dir;
  write_file(dir / "game.bin", kExample);
  // An unlimited run first supplies the reference that the cut files are compared with.
  ASSERT_EQ(run_tapetone({"game.bin"}, {.cwd = dir.path()}).status, 0);
  const Bytes whole = read_file(dir / "game.wav");
  // A limit of 0 raises the limit's signal at the first byte; 100,000 only shortens the write.
  for (long limit : {0L, 100000L}) {
    // Removes the previous output, so what is read back below was written under this limit.
    std::filesystem::remove(dir / "game.wav");
    const RunResult r = run_tapetone({"game.bin"}, {.cwd = dir.path(), .file_size_limit = limit});
    EXPECT_EQ(r.status, 217) << limit;
    // The limit's signal, SIGXFSZ, ends a process by default; the run has to survive it and turn
    // the failed write into a report.
    EXPECT_EQ(r.signal, 0) << limit;
    EXPECT_EQ(r.out, kProgress) << limit;
    EXPECT_EQ(report_message(r), "EInOutError: Disk Full") << limit;
    // The partial file must be an exact prefix of the reference: nothing for limit 0, the first
    // 100,000 bytes for the other.
    EXPECT_EQ(read_file(dir / "game.wav"), Bytes(whole.begin(), whole.begin() + limit)) << limit;
    EXPECT_EQ(read_file(dir / "game.bin"), kExample) << limit;
  }
}

TEST(Faults, FullFileSystemLeavesAPartialFile) {
  if (!is_root()) GTEST_SKIP() << "mounting a tmpfs needs root";
  TempDir dir;
  std::filesystem::create_directory(dir / "small");
  // Declared after dir, so it is destroyed first and the file system is gone before the directory
  // is cleaned up. Its 256k are 262,144 bytes, shared by input and output, which cannot hold the
  // 433,400 bytes named below.
  Mount tmpfs("tmpfs", dir / "small", "tmpfs", 0, "size=256k");
  ASSERT_TRUE(tmpfs.ok());
  write_file(dir / "small/game.bin", kExample);
  const RunResult r = run_tapetone({dir / "small/game.bin"});
  EXPECT_EQ(r.status, 217);
  EXPECT_EQ(r.out, kProgress);
  EXPECT_EQ(report_message(r), "EInOutError: Disk Full");
  const Bytes partial = read_file(dir / "small/game.wav");
  // Only bounds are checked, because the point where the space runs out depends on how the file
  // system hands out its pages.
  EXPECT_GT(partial.size(), 0u);
  EXPECT_LT(partial.size(), 433400u);
  EXPECT_EQ(read_file(dir / "small/game.bin"), kExample);
}

TEST(Faults, ReadOnlyMediumIsError150) {
  if (!is_root()) GTEST_SKIP() << "a read-only bind mount needs root";
  TempDir dir;
  std::filesystem::create_directory(dir / "media");
  std::filesystem::create_directory(dir / "ro");
  std::filesystem::create_directory(dir / "rw");
  write_file(dir / "media/game.bin", kExample);
  write_file(dir / "rw/elsewhere.bin", kExample);
  // Readable and writable through the link, but its output lands on the read-only medium.
  symlink((dir / "rw/elsewhere.bin").c_str(), (dir / "media/linked.bin").c_str());
  // The same directory now shows up under two paths. Only the view through "ro" becomes read-only;
  // "media" stays writable.
  Mount bind(dir / "media", dir / "ro", nullptr, MS_BIND, nullptr);
  ASSERT_TRUE(bind.ok());
  // Linux ignores the read-only flag on the call that creates a bind mount, so it takes this
  // second call, a remount, to set it.
  ASSERT_EQ(
      mount(nullptr, (dir / "ro").c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);

  // Here the input itself lies on the read-only mount, and the run fails before it prints any
  // progress.
  RunResult r = run_tapetone({dir / "ro/game.bin"});
  EXPECT_EQ(r.status, 217);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(report_message(r), "EInOutError: Unknown Run-Time error : 150");

  r = run_tapetone({dir / "ro/linked.bin"});
  EXPECT_EQ(r.status, 217);
  // The linked input loads, so the progress lines appear and the error comes from creating
  // linked.wav.
  EXPECT_EQ(r.out, kProgress);
  EXPECT_EQ(report_message(r), "EInOutError: Unknown Run-Time error : 150");
  EXPECT_FALSE(exists(dir / "media/linked.wav"));
}

// Each case takes away one permission and leaves the rest in place. A readable input with mode
// 0444 is refused too, and before any progress, so loading needs write permission on the input as
// well.
TEST(Faults, PermissionsDeniedToAnUnprivilegedUserAreAccessDenied) {
  if (!is_root()) GTEST_SKIP() << "dropping to uid 65534 needs root";
  const uid_t nobody = 65534;
  struct Case {
    const char* what;
    void (*prepare)(const TempDir&);
    bool progress;  // the failure comes after the input was read
  } cases[] = {
      {"a read-only input", [](const TempDir& d) { chmod((d / "work/game.bin").c_str(), 0444); },
       false},
      {"an unreadable input", [](const TempDir& d) { chmod((d / "work/game.bin").c_str(), 0200); },
       false},
      {"a read-only existing output",
       [](const TempDir& d) {
         write_file(d / "work/game.wav", Bytes(10, 0x77));
         // The user owns the old output, so it is the mode set next, not the ownership, that
         // refuses the write.
         chown((d / "work/game.wav").c_str(), nobody, nobody);
         chmod((d / "work/game.wav").c_str(), 0444);
       },
       true},
      {"an unwritable directory", [](const TempDir& d) { chown((d / "work").c_str(), 0, 0); },
       true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // The executable sits beside "work", not in it, so changes to that directory do not affect
    // starting the program.
    const std::string exe = runnable_copy(dir);
    std::filesystem::create_directory(dir / "work");
    chown((dir / "work").c_str(), nobody, nobody);
    write_file(dir / "work/game.bin", kExample);
    chown((dir / "work/game.bin").c_str(), nobody, nobody);
    // Runs last, since the setup above would otherwise undo or hide the permission it takes away.
    c.prepare(dir);
    // Noted before the run, because afterwards a file made by the run would look like one that was
    // there already.
    const bool had_output = exists(dir / "work/game.wav");

    const RunResult r = run_program(exe, {"game.bin"}, {.cwd = dir / "work", .unprivileged = true});
    EXPECT_EQ(r.status, 217) << c.what;
    EXPECT_EQ(r.out, c.progress ? kProgress : "") << c.what;
    EXPECT_EQ(report_message(r), "EInOutError: Access denied") << c.what;
    EXPECT_EQ(read_file(dir / "work/game.bin"), kExample) << c.what;
    // An old output must keep its ten bytes: being refused must not truncate it.
    if (had_output)
      EXPECT_EQ(read_file(dir / "work/game.wav"), Bytes(10, 0x77)) << c.what;
    else
      EXPECT_FALSE(exists(dir / "work/game.wav")) << c.what;
  }
}

TEST(Faults, InputFailureReportNamesTheLoadingRoutine) {
  if (!is_root()) GTEST_SKIP() << "dropping to uid 65534 needs root";
  TempDir dir;
  write_file(dir / "game.bin", kExample);
  chmod((dir / "game.bin").c_str(), 0444);
  const RunResult r = run_program(runnable_copy(dir), {dir / "game.bin"}, {.unprivileged = true});
  const std::vector<std::string> lines = report_lines(r.err);
  ASSERT_GE(lines.size(), 3u) << r.err;
  std::string routine, file;
  // The report's third line is the failing site, after the headline and the message; callers
  // follow it.
  EXPECT_TRUE(is_trace_line(lines[2], &routine, &file)) << lines[2];
  EXPECT_EQ(routine, "LOADBIN");
  EXPECT_EQ(file, "src/converter/image.cpp");
}

TEST(Faults, AFailedProgressLineIsReportedInTheHeaderBlock) {
  // The conversion hands the line to the driver to print; the report still
  // names the place in the tape blocks where the line is given.
  TempDir dir;
  write_file(dir / "game.bin", kExample);
  const RunResult r = run_tapetone({dir / "game.bin"}, {.out = Stream::full});
  EXPECT_EQ(r.status, 217);
  EXPECT_EQ(report_message(r), "EInOutError: Disk Full");
  const std::vector<std::string> lines = report_lines(r.err);
  ASSERT_GE(lines.size(), 3u) << r.err;
  std::string routine, file;
  EXPECT_TRUE(is_trace_line(lines[2], &routine, &file)) << lines[2];
  EXPECT_EQ(routine, "BINARYBLOKHEADER");
  EXPECT_EQ(file, "src/signal/blocks.cpp");
  // The progress line comes before the output is created, so a failure there leaves no file.
  EXPECT_FALSE(exists(dir / "game.wav"));
}

TEST(Faults, AReadFaultOfTheInputIs161InTheLoadingRoutine) {
  // Reading this process's memory at offset 0 faults: nothing is mapped there.
  const RunResult r = run_tapetone({"/proc/self/mem"});
  EXPECT_EQ(r.status, 217);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(report_message(r), "EInOutError: Unknown Run-Time error : 161");
  const std::vector<std::string> lines = report_lines(r.err);
  ASSERT_GE(lines.size(), 3u);
  std::string routine;
  EXPECT_TRUE(is_trace_line(lines[2], &routine)) << lines[2];
  EXPECT_EQ(routine, "LOADBIN");
  // Dropping the last four bytes, "/mem", and adding ".wav" gives this output name.
  EXPECT_FALSE(exists("/proc/self.wav"));
}

TEST(Faults, WithNowhereToReportTheRunStillEndsAtOnce) {
  for (Stream s : {Stream::closed, Stream::full, Stream::broken_pipe}) {
    TempDir dir;
    write_file(dir / "game.bin", kExample);
    // With both streams unusable, even the report fails to write. That second failure must not
    // start another report, and the exit status is the only sign left.
    const RunResult r = run_tapetone({"game.bin"}, {.cwd = dir.path(), .out = s, .err = s});
    EXPECT_EQ(r.status, 217) << int(s);
    // A run that kept retrying its report would show up as time.
    EXPECT_LT(r.seconds, 1.0) << int(s);
    EXPECT_FALSE(exists(dir / "game.wav")) << int(s);
  }
}

}  // namespace
}  // namespace tapetone::test
