/*
 * Messages and the progress bar go out through err_out, which starts as stderr. Once
 * prefix_library_messages has put its own stream in place of stderr, writes there reach
 * chatter_write, which gathers them and passes them to err_out line by line. The fatal calls print
 * and exit; the progress calls share a Progress that progress_start must set up before drawing.
 */
#include "decode/cli/terminal.h"

#include <algorithm>
#include <cstdlib>

#include "decode/cli/system.h"
#include "decode/report/report.h"

namespace tapetone::decode {

FILE* err_out = stderr;

namespace {

constexpr const char* TRY = "Try 'tapetone-decode --help'.\n";

// A library's line being gathered.
struct Chatter {
  std::string line;
};

long chatter_write(void* cookie, const char* bytes, size_t size) {
  auto& chatter = *static_cast<Chatter*>(cookie);
  for (size_t k = 0; k < size; ++k) {
    if (bytes[k] != '\n') {
      // Bytes past 4096 in a line are dropped, yet the full size is returned, so the stream is not
      // told of a short write.
      if (chatter.line.size() < 4096) chatter.line += bytes[k];
      continue;
    }
    std::fprintf(err_out, "tapetone-decode: %s\n", shown(chatter.line).c_str());
    chatter.line.clear();
  }
  return static_cast<long>(size);
}

}  // namespace

void usage_fail(const std::string& message) {
  std::fprintf(err_out, "tapetone-decode: %s\n%s", message.c_str(), TRY);
  std::exit(EXIT_USAGE);
}

void fail(const std::string& message, int status) {
  std::fflush(stdout);
  discard_temporary();
  remove_made_folder_if_empty();
  std::fprintf(err_out, "tapetone-decode: %s\n", message.c_str());
  std::exit(status);
}

void prefix_library_messages() {
  static Chatter chatter;
  FILE* stream = stream_to(&chatter, chatter_write);
  if (stream == nullptr) return;
  std::setvbuf(stream, nullptr, _IOLBF, 0);
  // Taken before stderr is replaced; otherwise chatter_write would print into the very stream that
  // calls it.
  err_out = stderr;
  set_stderr(stream);
}

void progress_start(Progress& bar, int64_t total) {
  bar.total = total;
  // No percentage equals -1, so the first draw goes out even at 0.
  bar.percent = -1;
  bar.shown = total > 0 && is_terminal(err_out);
}

void progress_clear(Progress& bar) {
  if (bar.shown && bar.percent >= 0) std::fputs("\r\033[K", err_out);
  bar.percent = -1;
}

void progress_draw(Progress& bar, int64_t done) {
  if (!bar.shown) return;
  // With 1 of 3 frames done this gives 33, and 33 * 30 / 100 fills 9 of the 30 cells.
  const int percent = static_cast<int>(std::clamp<int64_t>(done * 100 / bar.total, 0, 100));
  if (percent == bar.percent) return;
  bar.percent = percent;
  char line[96];
  const int filled = percent * 30 / 100;
  std::snprintf(line, sizeof line, "\r[%.*s%.*s] %3d%%", filled, "##############################",
                30 - filled, "                              ", percent);
  std::fputs(line, err_out);
}

}  // namespace tapetone::decode
