// The conversion driver: the command line, the output path and the run order.
#pragma once

#include <string>
#include <string_view>

namespace tapetone {

// The texts of the run: the first argument, the input path, the path stem and the output path.
extern std::string PAR1;
extern std::string FINAME;
extern std::string NAZIV;
extern std::string FONAME;

inline constexpr std::string_view WAV_EXTENSION = ".wav";

// The input path less its last four bytes, whatever they are (bytes, not
// characters); empty for a path of four bytes or fewer.
std::string PATHSTEM(std::string_view input);

// The output path for an input path: its stem followed by ".wav".
inline std::string OUTPUTPATH(std::string_view input) {
  return PATHSTEM(input) + std::string(WAV_EXTENSION);
}

// Prints the progress line as one write statement, with no line end; a failure
// is reported at `routine`, line `at` of `file`, where the conversion hands the
// line over.
void PRINTPROGRESS(const std::string& line, const char* routine, unsigned at, const char* file);

// The whole run for the program's first argument (from the run-time). Ends the
// process: 0 after the WAV file is written, 1 for the usage text, "File not
// found" or an output that would replace the input, 217 after a failure report.
[[noreturn]] void TAPETONE();

}  // namespace tapetone
