// What the decoder's command line needs from the platform: every routine
// declared here has one implementation per platform, in system_posix.cpp and
// system_win32.cpp (and the interruption's in interrupt_posix.cpp and
// interrupt_win32.cpp). Everything the platforms share is in the files that call
// these. Paths are texts in UTF-8 on Windows (the wide names of the system
// turned into UTF-8 and back), bytes as they are on POSIX; a failure is given
// as an errno value, so that both platforms say it in the same words.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace tapetone::decode {

// ---- The run

// The platform's part of the start: on POSIX a file size limit makes a write
// fail rather than end the run, and a reader of standard output that leaves
// ends the run's output, not the writing of its images; on Windows the console
// shows UTF-8 and the terminal's control sequences, and standard input and
// output carry bytes unchanged.
void system_start();

// The command line as the program's entry got it, in the form of this run's
// paths: on Windows the wide command line, split as Windows' own programs split
// it.
std::vector<std::string> system_arguments(int argc, char** argv);

// True for a character that ends a folder's name in a path: '/', and on Windows
// also '\\' and the ':' of a drive.
bool is_separator(char c);

// The character that joins a folder and a name.
char path_separator();

// Sets the environment variable `name` to `value` for this process.
void set_environment(const char* name, const std::string& value);

// Holds off the signals that end a run (SIGINT, SIGTERM, SIGHUP) in this thread
// for its lifetime, so that a handler sees a note either whole or not at all and
// a thread started meanwhile leaves them to the main thread. Nothing on
// Windows, whose console events come in a thread of their own.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  alignas(16) unsigned char before_[128];
};

// ---- Terminals

// True when `stream` is a terminal (on Windows a console).
bool is_terminal(FILE* stream);

// The width of the terminal `stream` is, 80 where it does not say.
int terminal_width(FILE* stream);

// A stream whose bytes go to `write` (which takes them all), or null where the
// platform has none; the libraries' messages go there.
using StreamWrite = long (*)(void* cookie, const char* bytes, size_t size);
FILE* stream_to(void* cookie, StreamWrite write);

// Makes `stream` the process's `stderr`, where the libraries write (only a
// stream of stream_to, or the one it replaced).
void set_stderr(FILE* stream);

// ---- Files

// What tells one file from every other: its volume (device) and its number
// there (inode).
struct FileKey {
  uint64_t volume = 0;
  uint64_t index = 0;
  bool operator==(const FileKey&) const = default;
};

// What a file is, at one time: its key, size and the time of its last change
// (a file put in its place by someone else, even with a reused number, differs).
struct FileState {
  FileKey key;
  int64_t size = 0;
  int64_t changed = 0;  // nanoseconds
  bool regular = false;
  bool folder = false;
};

// The state of the entry at `path` (`follow`: links followed); false with errno
// when there is none.
bool file_state(const std::string& path, bool follow, FileState& state, int& error);

// Makes sure that `dir` is a folder: 0, or the errno (ENOTDIR for a file in the
// way). With `make`, one that does not exist yet is made first (itself, not the
// folders above it), and `made` says so.
int folder_ready(const std::string& dir, bool make, bool& made);

// True when the regular file at `path` (not a link) holds exactly `bytes`.
bool file_holds(const std::string& path, const std::vector<uint8_t>& bytes);

// Notes `dir` as the folder the run made for its images; the second removes
// it if it holds nothing (so that a run that wrote no image leaves none
// behind). Safe in a signal handler (on Windows in a console event's thread).
void note_made_folder(const std::string& dir);
void remove_made_folder_if_empty();

// Removes the file at `path`; false when it could not be removed.
bool remove_file(const std::string& path);

// Creates a new file at `path` for writing, never replacing one, with the usual
// permissions of a new file: its descriptor (for libsndfile), or -1 with errno.
int create_new(const std::string& path, int& error);

// Closes a descriptor of create_new or recording_open.
void close_descriptor(int fd);

// Writes `bytes` as a new file under a name that `name` gives, trying the next
// when one is taken, without ever replacing a file and without leaving anything
// half-written under any name (not after a failure, nor after the run is ended
// by a signal or console event): 0 with the name used in `path`, or the errno,
// `folder_failed` telling whether it was the folder's (no file could be made
// there) or the image's. `name` gives the next free name each time it is called.
int write_new(const std::string& folder, const std::vector<uint8_t>& bytes,
              const std::function<std::string()>& name, std::string& path, bool& folder_failed);

// Replaces the file at `path` whole with `bytes` (a temporary file in the same
// folder, moved over it): 0, or the errno, `folder_failed` as for write_new.
int replace_whole(const std::string& folder, const std::string& path,
                  const std::vector<uint8_t>& bytes, bool& folder_failed);

// Removes the temporary file being written, if any; safe in a signal handler
// (on Windows in the thread of a console event).
void discard_temporary();

// ---- Recordings and the spool

// What recording_open found.
enum class RecordingKind { file, folder, terminal, stream };

// Opens the recording at `path` ("-" for standard input, a copy of it) for
// reading: 0 with its descriptor, kind and (for a file) key and size, or the
// errno.
int recording_open(const std::string& path, int& fd, RecordingKind& kind, FileKey& key,
                   int64_t& size);

// Reads up to `size` bytes of the recording: their number, 0 at its end, -1
// with `error` set.
int64_t recording_read(int fd, char* bytes, size_t size, int& error);

// Waits until the recording `fd` has something to read (or its end, or an
// error) or the run is interrupted, looking again every 50 ms: true when it is
// readable.
bool wait_readable(int fd);

// The spool: a temporary file, gone with its handle (or at once), kept in the
// platform's folder for them ($TMPDIR or /tmp; on Windows the user's), which
// `dir` names. Its handle, or -1 with errno.
intptr_t spool_create(std::string& dir, int& error);

// Writes or reads `size` bytes of the spool at `at`: the number moved, -1 with
// `error` set.
int64_t spool_write_at(intptr_t spool, const char* bytes, size_t size, int64_t at, int& error);
int64_t spool_read_at(intptr_t spool, char* bytes, size_t size, int64_t at, int& error);

// Closes the spool, which is gone then.
void spool_close(intptr_t spool);

}  // namespace tapetone::decode
