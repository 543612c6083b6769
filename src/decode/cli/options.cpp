/*
 * Turns argv into an Options value in one pass of getopt_long, then checks the combinations that
 * can be judged only once the whole line has been read. Values are checked as they are met:
 * channel names by comparison, numbers by a strict parse with limits, and the save file by its
 * name. Failures go through usage_fail with a message that quotes what the user typed, so a
 * returned Options has passed the checks for its mode. Help and version print and exit from inside
 * the pass.
 */
#include "decode/cli/options.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "decode/cli/save.h"
#include "decode/cli/terminal.h"
#include "decode/report/report.h"

namespace tapetone::decode {

namespace {

constexpr const char* USAGE =
    "usage: tapetone-decode [-d DIR] [-n|--list] [-v|--verbose] [--json] "
    "[--channel=left|right|mix] [-h|--help] "
    "[--version] RECORDING...\n"
    "       tapetone-decode --listen [--device=NAME] [--rate=N] [--duration=SECONDS] [--save=FILE] "
    "[-d DIR] [-n] [-v] [--json] [--channel=CH]\n"
    "       tapetone-decode --devices\n";
// Nothing ties this text to the parser: a new option needs an entry in the long option table, a
// branch in the loop and its lines here and in USAGE.
constexpr const char* HELP =
    "Hears recordings of a cassette and writes each program on them as an image.\n"
    "RECORDING is a sound file, or - for standard input (a file named - is ./-).\n"
    "Copies of a program, on one recording or on several, make one image, each\n"
    "byte from a copy that heard it clearly. Each program is shown as soon as it\n"
    "is heard, and again when a later copy joins it. Ctrl-C ends the recording\n"
    "where it is and keeps what was heard; a second Ctrl-C ends at once.\n"
    "\n"
    "  -d, --dir=DIR     write the images to DIR, made if it does not exist yet\n"
    "                    (default: the first recording's folder, the current\n"
    "                    folder for standard input)\n"
    "  -n, --list        hear the recordings and show what they hold, with the\n"
    "                    file each image would get, but write nothing\n"
    "  -v, --verbose     under each program in the table, what the channel did:\n"
    "                    speed, drift, wow and flutter, level, signal to noise,\n"
    "                    polarity, and for stereo the delay between the channels\n"
    "                    and the track that gave the bytes (always in --json)\n"
    "      --json        one JSON object per program instead of the table\n"
    "      --channel=CH  hear one track only of a stereo recording: left, right,\n"
    "                    or mix (their sum, aligned); by default all three are\n"
    "                    heard and each byte taken from a track that heard it\n"
    "                    clearly\n"
    "\n"
    "      --listen      hear the sound card's input as it plays, until Ctrl-C or\n"
    "                    the duration; images go to DIR (default: the current folder)\n"
    "      --device=NAME the input device whose name holds NAME (default: the\n"
    "                    default input); through \"pulse\", also a sound server's\n"
    "                    source, such as a sink's monitor\n"
    "      --devices     list the input devices\n"
    "      --rate=N      samples per second (default: the device's)\n"
    "      --duration=S  listen for S seconds\n"
    "      --save=FILE   keep what is heard in FILE as well (.wav or .flac), whole\n"
    "                    at any moment\n"
    "  -h, --help        show this help\n"
    "      --version     show the version\n"
    "\n"
    "Exit status: 0 all programs ok, 1 usage, 2 a recording or the sound card\n"
    "cannot be read (or fell behind) or an image or standard output cannot be\n"
    "written, 3 no program found or a program damaged.\n";

// The option as the user wrote it, for a message about it.
std::string option_text(char** argv, int index) {
  const std::string arg = argv[index];
  // Cuts off an attached value, so "--rate=abc" gives "--rate"; without an equals sign find gives
  // npos and the whole argument is kept.
  return shown(arg.substr(0, arg.find('=')));
}

// The channel named `value`; anything else ends the run with status 1.
Channel channel_of(const std::string& value) {
  if (value == "left") return Channel::left;
  if (value == "right") return Channel::right;
  if (value == "mix") return Channel::mix;
  // No return follows, so this function relies on usage_fail not coming back.
  usage_fail("invalid channel '" + shown(value) + "' (left, right or mix)");
}

// The number `value` of option `name`, from `low` to `high`; anything else ends
// the run with status 1.
double number_of(const std::string& name, const std::string& value, double low, double high) {
  char* end = nullptr;
  // strtod reports a number out of range only through errno and leaves it alone on success, so an
  // old error has to be cleared first.
  errno = 0;
  const double n = std::strtod(value.c_str(), &end);
  // Text left after the number, as in "10s", stops end short of the terminator. The range test is
  // written as a negation so that "nan", which fails both comparisons, is refused too.
  if (value.empty() || *end != 0 || errno != 0 || !(n >= low && n <= high))
    usage_fail("invalid " + name + " '" + shown(value) + "'");
  return n;
}

}  // namespace

// Works on getopt's global state: optind ends at the first recording, and a second call in the
// same process would go on from there. When an option is repeated, the last value stands.
Options options_parse(int argc, char** argv) {
  // Codes from 256 up lie outside the range of a character, so options with no short form cannot
  // collide with a letter or with getopt's ':' and '?' results.
  enum { JSON = 256, CHANNEL, VERSION, LISTEN, DEVICES, DEVICE, RATE, DURATION, SAVE };
  const option longs[] = {{"dir", required_argument, nullptr, 'd'},
                          {"list", no_argument, nullptr, 'n'},
                          {"verbose", no_argument, nullptr, 'v'},
                          {"json", no_argument, nullptr, JSON},
                          {"channel", required_argument, nullptr, CHANNEL},
                          {"help", no_argument, nullptr, 'h'},
                          {"version", no_argument, nullptr, VERSION},
                          {"listen", no_argument, nullptr, LISTEN},
                          {"devices", no_argument, nullptr, DEVICES},
                          {"device", required_argument, nullptr, DEVICE},
                          {"rate", required_argument, nullptr, RATE},
                          {"duration", required_argument, nullptr, DURATION},
                          {"save", required_argument, nullptr, SAVE},
                          {nullptr, 0, nullptr, 0}};
  Options o;
  // Kept until the loop ends, because --listen may come after the options that depend on it.
  std::string live_option;  // the first option that only --listen takes
  // Silences getopt's own messages; the leading colon in the option string also makes a missing
  // argument come back as ':' instead of '?', so the two can be reported differently.
  opterr = 0;
  for (int c; (c = getopt_long(argc, argv, ":d:nvh", longs, nullptr)) != -1;) {
    // optarg is null for an option without an argument, and a string cannot be built from null.
    const std::string value = optarg ? optarg : "";
    // optind already points past the argument just read, hence the step back. Only the error
    // branches use the result, to choose between quoting a long option and a single letter.
    const bool long_form = std::strncmp(argv[optind - 1], "--", 2) == 0;
    if (c == 'd') {
      // An argument can be present and still empty, as in "--dir=", which getopt accepts.
      if (value.empty()) usage_fail("the folder given with -d or --dir is empty");
      o.dir = value;
      o.dir_given = true;
    } else if (c == 'n') {
      o.list = true;
    } else if (c == 'v') {
      o.verbose = true;
    } else if (c == JSON) {
      o.json = true;
    } else if (c == CHANNEL) {
      o.channel = channel_of(value);
    } else if (c == LISTEN) {
      o.listen = true;
    } else if (c == DEVICES) {
      o.devices = true;
    } else if (c == DEVICE || c == RATE || c == DURATION || c == SAVE) {
      if (live_option.empty()) live_option = option_text(argv, optind - 1);
      if (c == DEVICE) o.device = value;
      if (c == RATE) o.rate = static_cast<int>(number_of("rate", value, MIN_RATE, MAX_RATE));
      // The cast drops a fraction, so 44100.5 becomes 44100, differs from the value parsed again
      // and is refused, while "44100.0" passes.
      if (c == RATE && o.rate != std::stod(value))
        usage_fail("invalid rate '" + shown(value) + "'");
      // The lower limit keeps out zero and negatives, so the default of -1 can still mean no
      // limit.
      if (c == DURATION) o.duration = number_of("duration", value, 0.001, 1e7);
      // Checked while parsing, so a name with an unusable ending fails before any sound is heard.
      if (c == SAVE && !save_format_known(value))
        usage_fail("cannot tell the format of '" + shown(value) +
                   "' from its name (--save keeps .wav or .flac)");
      if (c == SAVE) o.save = value;
    } else if (c == 'h') {
      // Exits at once: a bad option before --help is still reported, one after it is never looked
      // at.
      std::fputs(USAGE, stdout);
      std::fputs(HELP, stdout);
      std::exit(0);
    } else if (c == VERSION) {
      std::puts("tapetone-decode " TAPETONE_VERSION);
      std::exit(0);
    } else if (c == ':') {
      usage_fail(long_form ? "option '" + option_text(argv, optind - 1) + "' requires an argument"
                           : "option requires an argument -- '" +
                                 shown(std::string(1, static_cast<char>(optopt))) + "'");
    } else if (long_form && optopt != 0) {
      // For a known long option given a value it does not take, as in "--json=1", getopt leaves
      // the option's code in optopt; for an unknown one it leaves 0, which the next branch
      // handles.
      usage_fail("option '" + option_text(argv, optind - 1) + "' doesn't allow an argument");
    } else if (long_form) {
      usage_fail("unrecognized option '" + option_text(argv, optind - 1) + "'");
    } else {
      usage_fail("invalid option -- '" + shown(std::string(1, static_cast<char>(optopt))) + "'");
    }
  }
  // Comes before the other checks, so --devices is accepted along with live options without
  // --listen, and any recordings named are ignored.
  if (o.devices) return o;
  if (!live_option.empty() && !o.listen) usage_fail("option '" + live_option + "' needs --listen");
  // getopt_long moves the arguments that are not options to the end, so what remains from optind
  // on are the recordings, even those typed before an option.
  if (o.listen && argc - optind > 0) usage_fail("--listen hears the sound card, not a recording");
  if (o.listen) return o;
  if (argc - optind == 0) usage_fail("no recording given");
  o.recordings.assign(argv + optind, argv + argc);
  // Standard input cannot be rewound for a second hearing. Only an exact "-" counts, so a file
  // given as "./-" does not.
  if (std::count(o.recordings.begin(), o.recordings.end(), "-") > 1)
    usage_fail("standard input can be heard only once");
  return o;
}

}  // namespace tapetone::decode
