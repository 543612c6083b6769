// What the user sees of a program: the image's file name, a line of the table,
// or a JSON object.
#pragma once

#include <string>
#include <vector>

#include "decode/core/copies.h"
#include "decode/core/program.h"
#include "decode/report/names.h"

namespace tapetone::decode {

// "HH:MM:SS.mmm" for a time in seconds (`decimals` of a second, 0 to 6).
std::string clock_text(double seconds, int decimals = 3);

// A path or any other bytes as they may go to a terminal: a backslash doubled,
// control bytes as \n, \t, \r or \xHH, and each byte that is not part of a
// valid UTF-8 character, or is part of a C1 control, as \xHH.
std::string shown(const std::string& bytes);

// Whether shown() doubles a backslash, as it does unless told otherwise. Where
// no path can hold a control byte and backslashes separate the folders
// (Windows), no escape can be taken for a path's own bytes: its backslashes
// are shown as they are.
void shown_doubles_backslashes(bool doubled);

// The line after the table: "3 programs: 2 ok, 1 damaged\n".
std::string summary_line(int programs, int damaged);

// An ok program with a margin below this (in spreads, see Program::margin)
// was read with little room to spare: on the grid such programs are the
// first to fail when the same tape is made a little worse. Record it again.
constexpr double LOW_MARGIN = 1.0;

// The tape's health, for after the summary line: the programs to record
// again (damaged, or ok with a margin below LOW_MARGIN), a line each with
// where to play it again, or a line saying there are none; then the figures
// of the whole side (the speed's range, the worst wow and flutter, the
// level's range, the worst signal to noise). Every line ends with '\n':
//   record again:
//     00:12:31.0  "GAME      "  damaged           play again from 00:12:31 to 00:12:36
//     00:14:02.5  "NOTE      "  ok, margin 0.60   play again from 00:14:02 to 00:14:20
//   the side: speed 0.998 to 1.031, wow up to 0.52%, flutter up to 0.12%,
//     level -8.1 to -6.0 dBFS, SNR 18 dB at worst
std::string health_lines(const std::vector<Program>& programs);

// A problem as the table shows it: what, when and the bytes in doubt, as in
// "cycle out of tolerance at 00:00:12.341: payload bytes 117-3999, addresses 8075-8F9F"
// (the first and the last byte in doubt).
std::string problem_text(const Program& program, const Problem& problem);

// Which program a line is about, in a run that prints each program as soon as
// it is heard and again whenever a later copy changes it: its number in the
// run (from 1, the same on every line about it; 0 leaves it out), and whether
// the line is such an update; and whether its image is a file that was there
// before the run with the same bytes (a run again into the same folder), so
// that no file was written.
struct LineOf {
  int number = 0;
  bool update = false;
  bool existing = false;
  bool channel = false;  // the table shows what the channel did, under the line (-v)
};

// What the channel did to a program, for the table under its line:
// "speed 1.030 (drift +0.10%), wow 0.50%, flutter 0.10%, level -6.2 dBFS,
// SNR 24 dB, polarity normal" and in stereo "; right 0.16 ms behind left,
// bytes from the sum".
std::string channel_text(const ChannelFigures& channel);

// The same as the JSON member "channel": {"speed": 1.030, "drift": 0.10, ...}
// (without the name): "snr" null where the quiet before the leader was too
// short to tell, "delay_us" and "leads" null for one channel ("leads" also
// where the channels are in step).
std::string channel_json(const ChannelFigures& channel);

// A damaged program's part of the recording to play again, for the table:
// "play again from 00:12:31 to 00:12:36" (whole seconds that hold it).
std::string replay_text(const Program& program);

// The table's lines for a program written as `file`: time, name (control and
// non-ASCII bytes as '?'), start address, length, verdict, file (as shown),
// "(update)" after it for an update, "(already there)" for an image that was
// there already (see LineOf); then, where it has several copies or the
// run several `recordings`, a line with the number of copies and where the
// first was heard; with LineOf::channel, the channel's figures (channel_text);
// then each problem on a line of its own, and for a damaged
// program the part to play again. Every line ends with '\n'.
std::string table_lines(const Program& program, const std::string& file,
                        const std::vector<CopyPlace>& copies,
                        const std::vector<std::string>& recordings, LineOf line = {});

// One JSON object on one line, ending with '\n'. The file is given as the
// UTF-8 text of its path; a path that is not valid UTF-8 shows each byte that
// is not part of a character as U+FFFD, and its exact bytes follow as
// "file_hex" (two lower-case hexadecimal digits a byte). "copies" lists where
// each copy was heard: the recording's path ("-" for standard input, with
// "recording_hex" as for the file), its offset and its own verdict; without
// copies (a program heard where there are no recordings to name) it is left out.
// A damaged program has "replay": [from, to], the part to play again in
// seconds. "channel" holds what the channel did (channel_json). With a number, "program" and
// "update" come first (see LineOf).
std::string json_line(const Program& program, const std::string& file,
                      const std::vector<CopyPlace>& copies = {},
                      const std::vector<std::string>& recordings = {}, LineOf line = {});

}  // namespace tapetone::decode
