#include "converter/driver.h"

#include "converter/image.h"
#include "runtime/args.h"
#include "runtime/console.h"
#include "runtime/failure.h"
#include "runtime/files.h"
#include "runtime/text.h"
#include "signal/blocks.h"
#include "signal/wav.h"

namespace tapetone {

std::string PAR1;
std::string FINAME;
std::string NAZIV;
std::string FONAME;

namespace {

constexpr int kDroppedBytes = 4;

// Writes one line to standard output and ends the run with status 1.
[[noreturn]] void EARLYEXIT(std::string_view message) {
  write_line(message);
  failure_test();
  halt(EXIT_USAGE);
}

// Writes the usage text (an empty line, the usage line, an empty line) and ends
// the run with status 1.
[[noreturn]] void USAGE() {
  write_line();
  failure_test();
  write_line("usage: tapetone filename");
  failure_test();
  write_line();
  failure_test();
  halt(EXIT_USAGE);
}

}  // namespace

void PRINTPROGRESS(const std::string& line, const char* routine, unsigned at, const char* file) {
  write_text_cp(line);
  failure_test(routine, at, file);
  statement_end();
  failure_test(routine, at, file);
}

std::string PATHSTEM(std::string_view input) {
  return leading_part(input, length(input) - kDroppedBytes);
}

void TAPETONE() {
  if (argument_count() < 1) USAGE();
  PAR1 = first_argument();
  if (!file_exists(PAR1)) EARLYEXIT("File not found");
  FINAME = PAR1;
  NAZIV = PATHSTEM(FINAME);
  FONAME = OUTPUTPATH(FINAME);
  // Writing the WAV file would destroy the image it is made from.
  if (same_file(FINAME, FONAME)) EARLYEXIT("Output file is the input file");

  BUF_INIT();
  LOADBIN(FINAME);
  CONVERT({BIN, BIN_SIZE}, PRINTPROGRESS);
  WAVWRITE(FONAME);
  halt(EXIT_OK);
}

}  // namespace tapetone
