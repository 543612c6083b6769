/*
 * Turns the command line into an Options value or ends the run. A getopt_long loop stores each
 * option as it meets it, and the arguments left over become the recordings, with "-" standing for
 * standard input. Help and version exit with status 0 from inside the loop, while a misfit goes to
 * usage_fail, so a caller that gets a value back has at least one recording.
 */
#include "decode/options.h"

#include <getopt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "decode/report.h"
#include "decode/terminal.h"

namespace tapetone::decode {

namespace {

constexpr const char* USAGE =
    "usage: tapetone-decode [-d DIR] [-n|--list] [--json] [--channel=left|right|mix] [-h|--help] "
    "[--version] RECORDING...\n";
constexpr const char* HELP =
    "Hears recordings of a cassette and writes each program on them as an image.\n"
    "RECORDING is a sound file, or - for standard input (a file named - is ./-).\n"
    "Copies of a program, on one recording or on several, make one image, each\n"
    "byte from a copy that heard it clearly.\n"
    "\n"
    "  -d, --dir=DIR     write the images to DIR (default: the first recording's\n"
    "                    folder, the current folder for standard input)\n"
    "  -n, --list        hear the recordings and show what they hold, with the\n"
    "                    file each image would get, but write nothing\n"
    "      --json        one JSON object per program instead of the table\n"
    "      --channel=CH  left, right or mix (default: the channel with the signal)\n"
    "  -h, --help        show this help\n"
    "      --version     show the version\n"
    "\n"
    "Exit status: 0 all programs ok, 1 usage, 2 a recording cannot be read or an\n"
    "image or standard output cannot be written, 3 no program found or a program\n"
    "damaged.\n";

// The option as the user wrote it, for a message about it.
std::string option_text(char** argv, int index) {
  const std::string arg = argv[index];
  // "--channel=up" gives "--channel"; without a '=' find returns npos and substr keeps the whole
  // argument.
  return shown(arg.substr(0, arg.find('=')));
}

// The channel named `value`; anything else ends the run with status 1.
Channel channel_of(const std::string& value) {
  if (value == "left") return Channel::left;
  if (value == "right") return Channel::right;
  if (value == "mix") return Channel::mix;
  // No return follows, so this relies on usage_fail never coming back.
  usage_fail("invalid channel '" + shown(value) + "' (left, right or mix)");
}

}  // namespace

Options options_parse(int argc, char** argv) {
  // Starting at 256 keeps the codes of the long-only options clear of every short option's letter.
  enum { JSON = 256, CHANNEL, VERSION };
  const option longs[] = {{"dir", required_argument, nullptr, 'd'},
                          {"list", no_argument, nullptr, 'n'},
                          {"json", no_argument, nullptr, JSON},
                          {"channel", required_argument, nullptr, CHANNEL},
                          {"help", no_argument, nullptr, 'h'},
                          {"version", no_argument, nullptr, VERSION},
                          {nullptr, 0, nullptr, 0}};
  Options o;
  opterr = 0;
  // The leading ':' makes a missing argument come back as ':' instead of '?', so the two can be
  // told apart below.
  for (int c; (c = getopt_long(argc, argv, ":d:nh", longs, nullptr)) != -1;) {
    // optarg is null for an option without an argument, and a std::string must not be built from
    // null.
    const std::string value = optarg ? optarg : "";
    const bool long_form = std::strncmp(argv[optind - 1], "--", 2) == 0;
    if (c == 'd') {
      // Both -d "" and --dir= end here, so dir_given implies a dir that is not empty.
      if (value.empty()) usage_fail("the folder given with -d or --dir is empty");
      o.dir = value;
      o.dir_given = true;
    } else if (c == 'n') {
      o.list = true;
    } else if (c == JSON) {
      o.json = true;
    } else if (c == CHANNEL) {
      o.channel = channel_of(value);
    } else if (c == 'h') {
      // Exits at once: a wrong option after --help goes unnoticed, one before it has already ended
      // the run.
      std::fputs(USAGE, stdout);
      std::fputs(HELP, stdout);
      std::exit(0);
    } else if (c == VERSION) {
      // The two literals are joined at compile time, so TAPETONE_VERSION must be a string literal.
      std::puts("tapetone-decode " TAPETONE_VERSION);
      std::exit(0);
    } else if (c == ':') {
      usage_fail(long_form ? "option '" + option_text(argv, optind - 1) + "' requires an argument"
                           : "option requires an argument -- '" +
                                 shown(std::string(1, static_cast<char>(optopt))) + "'");
    } else if (long_form && optopt != 0) {
      // For --list=1 optopt holds the option's value, 'n'; for an unknown long name it is 0, which
      // leads to the next branch.
      usage_fail("option '" + option_text(argv, optind - 1) + "' doesn't allow an argument");
    } else if (long_form) {
      usage_fail("unrecognized option '" + option_text(argv, optind - 1) + "'");
    } else {
      usage_fail("invalid option -- '" + shown(std::string(1, static_cast<char>(optopt))) + "'");
    }
  }
  if (argc - optind == 0) usage_fail("no recording given");
  // By default GNU getopt_long has moved the operands behind the options, so "a.wav -n b.wav"
  // still yields both recordings, in order.
  o.recordings.assign(argv + optind, argv + argc);
  // Standard input is used up by one hearing; "./-" names a file and is not counted.
  if (std::count(o.recordings.begin(), o.recordings.end(), "-") > 1)
    usage_fail("standard input can be heard only once");
  return o;
}

}  // namespace tapetone::decode
