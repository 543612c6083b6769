// tapetone-decode: hears a recording of a tape and writes every program on it
// back as an image that tapetone converts to the same signal.
//
// The parts: options.cpp reads the command line, sound_file.cpp opens a
// recording (a file or standard input) as frames, run.cpp hears them and
// writes the images, terminal.cpp shows messages and the progress bar,
// interrupt_*.cpp makes Ctrl-C end the recording and keep what was heard,
// listen.cpp hears the sound card through capture.cpp; system_*.cpp is what
// the platform (POSIX or Windows) does for them.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "decode/cli/files.h"
#include "decode/cli/interrupt.h"
#include "decode/cli/listen.h"
#include "decode/cli/options.h"
#include "decode/cli/run.h"
#include "decode/cli/sound_file.h"
#include "decode/cli/system.h"
#include "decode/cli/terminal.h"
#include "decode/core/program.h"
#include "decode/report/report.h"

namespace tapetone::decode {
namespace {

// The folder of the images when no -d gives one: the recording's folder when
// the recording at `path` is a file, the current folder for standard input, a
// pipe or a device.
std::string folder_of(const std::string& path, const Source& source) {
  size_t slash = path.size();
  while (slash > 0 && !is_separator(path[slash - 1])) --slash;
  if (!source.regular || path == "-" || slash == 0) return ".";
  return path.substr(0, slash);
}

// Hears every recording of the command line in turn; gives the exit status,
// or ends the run on a failure.
int decode_all(const Options& options) {
  Run run;
  run_start(run, options);
  // Images are written as they are heard: the recordings heard later must be
  // known from the start, so that no image's conversion replaces one.
  for (const std::string& path : options.recordings) {
    FileState state;
    int error = 0;
    if (path != "-" && file_state(path, true, state, error) && state.regular)
      run.naming.recordings.push_back(state.key);
  }
  std::string stopped;  // where the first recording read short stopped
  for (size_t k = 0; k < options.recordings.size(); ++k) {
    const std::string& path = options.recordings[k];
    SoundFile sound;
    Frames frames;
    sound_file_open(sound, path, frames);
    if (k == 0) run_folder(run, folder_of(path, sound.source));
    // A recording that is a file is never replaced by an image's conversion.
    if (sound.source.regular) run.naming.recordings.push_back(sound.source.key);
    const int64_t heard = run_hear(run, path, frames);
    if (interrupted()) {
      // What was heard is kept; the rest of the recordings is not heard.
      sound_file_close(sound, heard);
      std::fprintf(err_out, "tapetone-decode: interrupted: %s heard to %s\n",
                   recording_name(path).c_str(),
                   clock_text(static_cast<double>(heard) / frames.rate).c_str());
      break;
    }
    const std::string message = sound_file_close(sound, heard);
    if (stopped.empty()) stopped = message;
  }
  return run_finish(run, stopped);
}

// Lists the input devices; gives the exit status, or ends the run on a failure.
int list_inputs() {
  std::string error;
  if (!list_devices(stdout, error)) fail(error, EXIT_FAILURE_IO);
  if (std::fflush(stdout) != 0)
    fail("standard output: " + std::string(std::strerror(errno)), EXIT_FAILURE_IO);
  return 0;
}

// Hears the sound card until the duration is over, the run is stopped or the
// input fails, the images going to DIR or the current folder; gives the exit
// status, or ends the run on a failure. A device that cannot be opened ends the
// run at once; one that fails while heard ends it with status 2 once what was
// heard is written.
int listen_all(const Options& options) {
  Run run;
  run_start(run, options);
  run_folder(run, ".");
  // (Left as it is when a failure ends the run: a capture is never waited for
  // on the way out.)
  Listening listening;
  listening.say = [](const std::string& message) {
    std::fprintf(err_out, "tapetone-decode: %s\n", message.c_str());
  };
  std::string error;
  if (!listen_start(listening, {options.device, options.rate, options.duration, options.save},
                    err_out, error))
    fail(error, EXIT_FAILURE_IO);
  Frames frames;
  frames.rate = listening.rate;
  frames.channels = listening.channels;
  frames.live = true;
  frames.read = [&listening](float* out, int64_t count) {
    return listen_read(listening, out, count, interrupted);
  };
  frames.heard = [&listening](const Decoder& decoder) { listen_heard(listening, decoder); };
  frames.check = [&listening, &run](Program& p) {
    mark_lost(listening, static_cast<double>(run.decoder->frames) / listening.rate, p);
  };
  frames.clear = [&listening] { listen_clear(listening); };
  const int64_t heard = run_hear(run, device_name(listening.device), frames);
  std::string stopped = listening.failure;
  if (!listen_stop(listening, error) && stopped.empty()) stopped = error;
  if (stopped.empty() && !listening.lost.empty())
    stopped = device_name(listening.device) + ": the input fell behind " +
              std::to_string(listening.lost.size()) + " time" +
              (listening.lost.size() == 1 ? "" : "s") + ", first at " +
              clock_text(static_cast<double>(listening.lost.front().at) / listening.rate);
  if (interrupted())
    std::fprintf(err_out, "tapetone-decode: interrupted: %s heard to %s\n",
                 device_name(listening.device).c_str(),
                 clock_text(static_cast<double>(heard) / listening.rate).c_str());
  return run_finish(run, stopped);
}

}  // namespace
}  // namespace tapetone::decode

int main(int argc, char** argv) {
  using namespace tapetone::decode;
  system_start();
  interrupt_install();
  prefix_library_messages();
  try {
    // On Windows the wide command line, in the form of this run's paths.
    std::vector<std::string> arguments = system_arguments(argc, argv);
    std::vector<char*> pointers;
    for (std::string& a : arguments) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    const Options options = options_parse(static_cast<int>(arguments.size()), pointers.data());
    if (options.devices) return list_inputs();
    if (options.listen) return listen_all(options);
    return decode_all(options);
  } catch (const std::bad_alloc&) {
    fail("out of memory", EXIT_FAILURE_IO);
  }
}
