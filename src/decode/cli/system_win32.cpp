// The decoder's command line on Windows: wide names in UTF-8, handles, the
// console, GetLastError in the words of errno.
#include <windows.h>
// (after windows.h, which it needs)
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "decode/cli/interrupt.h"
#include "decode/cli/system.h"
#include "decode/report/report.h"

namespace tapetone::decode {

namespace {

// The errno value that says what the Windows error `e` says.
int errno_of(DWORD e) {
  switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_PRIVILEGE_NOT_HELD:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case 1295:  // the disk quota is exceeded
      return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    case ERROR_NOT_READY:
      return ENXIO;
    default:
      return EIO;
  }
}

int last_errno() {
  return errno_of(GetLastError());
}

// UTF-16 of UTF-8 text; false for bytes that are no UTF-8.
bool utf16_of(const std::string& text, std::wstring& wide) {
  wide.clear();
  if (text.empty()) return true;
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                    static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return false;
  wide.resize(static_cast<size_t>(n));
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                      wide.data(), n);
  return true;
}

// UTF-8 of UTF-16 text (a lone surrogate becomes U+FFFD).
std::string utf8_of(const std::wstring& wide) {
  if (wide.empty()) return "";
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string text(static_cast<size_t>(std::max(n, 0)), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), n,
                      nullptr, nullptr);
  return text;
}

// The name a file call gets for the path text `path`: the path itself while
// its full form is shorter than 260 characters, else the full path in the long
// form (\\?\ prefix), so that the call reaches this file and no other; false
// (EINVAL) when the text is no UTF-8 of a name.
bool call_name(const std::string& path, std::wstring& name) {
  if (!utf16_of(path, name) || name.find(L'\0') != std::wstring::npos) return false;
  const DWORD size = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  if (size == 0) return true;
  std::wstring full(size, L'\0');
  const DWORD n = GetFullPathNameW(name.c_str(), size, full.data(), nullptr);
  if (n == 0 || n >= size) return true;
  full.resize(n);
  if (full.size() < MAX_PATH || full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) {
    if (full.size() >= MAX_PATH) name = full;
    return true;
  }
  name = full.starts_with(L"\\\\") ? L"\\\\?\\UNC\\" + full.substr(2) : L"\\\\?\\" + full;
  return true;
}

// The console's output code page before the run, given back at its end.
UINT code_page_before = 0;

void give_code_page_back() {
  if (code_page_before != 0) SetConsoleOutputCP(code_page_before);
}

// Lets the console that `which` is, if any, follow the terminal's control
// sequences (the progress bar and the live line).
void console_sequences(DWORD which) {
  const HANDLE h = GetStdHandle(which);
  DWORD mode;
  if (h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode))
    SetConsoleMode(h, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

// The named temporary file being written, for a console event to remove.
wchar_t temporary[32768];
std::atomic<bool> temporary_set{false};

// Notes the temporary file `name`, or forgets it.
void note_temporary(const std::wstring* name) {
  temporary_set.store(false);
  if (name == nullptr || name->size() >= sizeof temporary / sizeof temporary[0]) return;
  std::memcpy(temporary, name->c_str(), (name->size() + 1) * sizeof(wchar_t));
  temporary_set.store(true);
}

// A temporary file in `folder` made for writing, noted for a console event:
// its handle, or INVALID_HANDLE_VALUE with `error` set.
HANDLE create_temporary(const std::string& folder, std::wstring& name, int& error) {
  std::wstring dir;
  if (!call_name(folder.empty() ? "." : folder, dir)) {
    error = EINVAL;
    return INVALID_HANDLE_VALUE;
  }
  if (!dir.empty() && dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
  for (int attempt = 0; attempt < 100; ++attempt) {
    wchar_t tail[64];
    std::swprintf(tail, 64, L".tapetone-decode-%08lx%04x", GetTickCount(),
                  static_cast<unsigned>((GetCurrentProcessId() * 31 + attempt * 7919) & 0xFFFF));
    name = dir + tail;
    note_temporary(&name);
    const HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) return h;
    const DWORD e = GetLastError();
    note_temporary(nullptr);
    if (e != ERROR_FILE_EXISTS && e != ERROR_ALREADY_EXISTS) {
      error = errno_of(e);
      return INVALID_HANDLE_VALUE;
    }
  }
  error = EEXIST;
  return INVALID_HANDLE_VALUE;
}

// Writes all of `bytes` to `h`: 0, or the errno.
int write_all(HANDLE h, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1 << 24));
    DWORD n = 0;
    if (!WriteFile(h, bytes.data() + done, want, &n, nullptr)) return last_errno();
    if (n == 0) return EIO;
    done += n;
  }
  return 0;
}

// Writes `bytes` to a new temporary file in `folder`, closed: 0 with its name,
// or the errno (`folder_failed` when none could be made).
int write_temporary(const std::string& folder, const std::vector<uint8_t>& bytes,
                    std::wstring& name, bool& folder_failed) {
  int error = 0;
  const HANDLE h = create_temporary(folder, name, error);
  folder_failed = h == INVALID_HANDLE_VALUE;
  if (folder_failed) return error;
  error = write_all(h, bytes);
  if (!CloseHandle(h) && error == 0) error = last_errno();
  if (error != 0) {
    DeleteFileW(name.c_str());
    note_temporary(nullptr);
  }
  return error;
}

// A stream (a pipe, a FIFO, a device) is read by a thread of its own, so that
// the run can stop waiting for it when it is interrupted: a read from a pipe
// cannot be given a time limit, and not every pipe can be asked how much it
// holds (wine's cannot). What the thread read waits here for the run.
struct Pump {
  HANDLE handle = nullptr;
  std::mutex lock;
  std::condition_variable changed;
  std::string bytes;  // read, not yet taken
  bool ended = false;
  int error = 0;
};

// The pump of each stream being read, by descriptor; a pump outlives its
// descriptor (its thread may still wait in a read when the run ends).
std::mutex pumps_lock;
std::map<int, Pump*> pumps;

constexpr size_t PUMP_STEP = 65536;
constexpr size_t PUMP_HOLDS = 1 << 20;

void pump_run(Pump* p) {
  std::string step(PUMP_STEP, '\0');
  for (;;) {
    {
      std::unique_lock<std::mutex> hold(p->lock);
      p->changed.wait(hold, [p] { return p->bytes.size() < PUMP_HOLDS; });
    }
    DWORD n = 0;
    const BOOL read =
        ReadFile(p->handle, step.data(), static_cast<DWORD>(step.size()), &n, nullptr);
    const DWORD e = read ? 0 : GetLastError();
    std::lock_guard<std::mutex> hold(p->lock);
    if (read && n > 0) {
      p->bytes.append(step.data(), n);
    } else {
      // The writing end of a pipe closed: the end of the recording.
      if (!read && e != ERROR_BROKEN_PIPE && e != ERROR_HANDLE_EOF) p->error = errno_of(e);
      p->ended = true;
    }
    p->changed.notify_all();
    if (p->ended) return;
  }
}

// The pump of the stream `fd`, started at its first use; null for a file.
Pump* pump_of(int fd) {
  std::lock_guard<std::mutex> hold(pumps_lock);
  const auto found = pumps.find(fd);
  if (found != pumps.end()) return found->second;
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (GetFileType(h) == FILE_TYPE_DISK) return nullptr;
  auto* p = new Pump;
  p->handle = h;
  try {
    std::thread(pump_run, p).detach();
  } catch (const std::system_error&) {
    delete p;
    return nullptr;
  }
  pumps[fd] = p;
  return p;
}

}  // namespace

void system_start() {
  // Bytes in and out as they are: no line ends changed, no end at a Ctrl-Z.
  _setmode(0, _O_BINARY);
  _setmode(1, _O_BINARY);
  _setmode(2, _O_BINARY);
  DWORD mode;
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE), err = GetStdHandle(STD_ERROR_HANDLE);
  if (GetConsoleMode(out, &mode) || GetConsoleMode(err, &mode)) {
    code_page_before = GetConsoleOutputCP();
    if (code_page_before != CP_UTF8 && SetConsoleOutputCP(CP_UTF8))
      std::atexit(give_code_page_back);
  }
  console_sequences(STD_OUTPUT_HANDLE);
  console_sequences(STD_ERROR_HANDLE);
  // A path here holds no control byte: its separators are shown as they are.
  shown_doubles_backslashes(false);
  // No dialog box for a drive without a medium: the call fails instead.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

std::vector<std::string> system_arguments(int, char**) {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return arguments;
  for (int k = 0; k < count; ++k) arguments.push_back(utf8_of(wide[k]));
  LocalFree(wide);
  return arguments;
}

bool is_separator(char c) {
  return c == '/' || c == '\\' || c == ':';
}

char path_separator() {
  return '\\';
}

void set_environment(const char* name, const std::string& value) {
  std::wstring wide_name, wide_value;
  if (utf16_of(name, wide_name) && utf16_of(value, wide_value))
    SetEnvironmentVariableW(wide_name.c_str(), wide_value.c_str());
}

SignalsHeld::SignalsHeld() : before_{} {}
SignalsHeld::~SignalsHeld() = default;

bool is_terminal(FILE* stream) {
  const intptr_t h = _get_osfhandle(_fileno(stream));
  DWORD mode;
  return h != -1 && GetConsoleMode(reinterpret_cast<HANDLE>(h), &mode) != 0;
}

int terminal_width(FILE* stream) {
  const intptr_t h = _get_osfhandle(_fileno(stream));
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (h != -1 && GetConsoleScreenBufferInfo(reinterpret_cast<HANDLE>(h), &info)) {
    const int width = info.srWindow.Right - info.srWindow.Left + 1;
    if (width > 0) return width;
  }
  return 80;
}

FILE* stream_to(void*, StreamWrite) {
  return nullptr;
}

// (The C library's stderr cannot be replaced here, nor is there a stream to put
// in its place.)
void set_stderr(FILE*) {}

bool file_state(const std::string& path, bool follow, FileState& state, int& error) {
  std::wstring name;
  if (!call_name(path, name)) {
    error = EINVAL;
    return false;
  }
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  const HANDLE h = CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = last_errno();
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info;
  const bool got = GetFileInformationByHandle(h, &info) != 0;
  if (!got) error = last_errno();
  CloseHandle(h);
  if (!got) return false;
  state.key = {info.dwVolumeSerialNumber,
               (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  state.size =
      static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  state.changed =
      static_cast<int64_t>(((static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                            info.ftLastWriteTime.dwLowDateTime) *
                           100);
  state.folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  state.regular = !state.folder && (info.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0;
  return true;
}

int folder_ready(const std::string& dir, bool make, bool& made) {
  std::wstring name;
  made = false;
  if (!call_name(dir, name)) return EINVAL;
  DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD e = GetLastError();
    if (!make || (e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND)) return errno_of(e);
    if (CreateDirectoryW(name.c_str(), nullptr))
      made = true;
    else if (GetLastError() != ERROR_ALREADY_EXISTS)
      return last_errno();
    attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return last_errno();
  }
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 0 : ENOTDIR;
}

bool file_holds(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::wstring name;
  if (!call_name(path, name)) return false;
  const HANDLE h = CreateFileW(name.c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  bool same =
      GetFileInformationByHandle(h, &info) &&
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
      ((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow) == bytes.size();
  std::vector<uint8_t> there(bytes.size() + 1);
  size_t got = 0;
  while (same && got < there.size()) {
    DWORD n = 0;
    if (!ReadFile(h, there.data() + got,
                  static_cast<DWORD>(std::min<size_t>(there.size() - got, 1 << 24)), &n, nullptr) ||
        n == 0)
      break;
    got += n;
  }
  CloseHandle(h);
  return same && got == bytes.size() && std::equal(bytes.begin(), bytes.end(), there.begin());
}

namespace {

// The folder the run made for its images, to be removed if it stays empty.
wchar_t made_folder[32768];
std::atomic<bool> made_folder_set{false};

}  // namespace

void note_made_folder(const std::string& dir) {
  std::wstring name;
  if (!call_name(dir, name) || name.size() >= sizeof made_folder / sizeof made_folder[0]) return;
  std::memcpy(made_folder, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
  made_folder_set.store(true);
}

void remove_made_folder_if_empty() {
  // RemoveDirectory removes an empty folder only.
  if (made_folder_set.load()) RemoveDirectoryW(made_folder);
}

bool remove_file(const std::string& path) {
  std::wstring name;
  return call_name(path, name) && DeleteFileW(name.c_str()) != 0;
}

int create_new(const std::string& path, int& error) {
  std::wstring name;
  if (!call_name(path, name)) {
    error = EINVAL;
    return -1;
  }
  const HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                               CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = last_errno();
    return -1;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
  if (fd < 0) {
    error = EMFILE;
    CloseHandle(h);
    DeleteFileW(name.c_str());
  }
  return fd;
}

void close_descriptor(int fd) {
  {
    // A pump still reading keeps the handle; its descriptor's number is free.
    std::lock_guard<std::mutex> hold(pumps_lock);
    if (pumps.erase(fd) > 0) return;
  }
  _close(fd);
}

int write_new(const std::string& folder, const std::vector<uint8_t>& bytes,
              const std::function<std::string()>& name, std::string& path, bool& folder_failed) {
  path = name();
  std::wstring temp;
  const int error = write_temporary(folder, bytes, temp, folder_failed);
  if (error != 0) return error;
  // Moved under the first free name: a move that never replaces a file.
  int result = 0;
  for (;;) {
    std::wstring target;
    if (!call_name(path, target)) {
      result = EINVAL;
      break;
    }
    if (MoveFileExW(temp.c_str(), target.c_str(), 0)) break;
    const DWORD e = GetLastError();
    if (e != ERROR_ALREADY_EXISTS && e != ERROR_FILE_EXISTS) {
      result = errno_of(e);
      break;
    }
    path = name();
  }
  if (result != 0) DeleteFileW(temp.c_str());
  note_temporary(nullptr);
  return result;
}

int replace_whole(const std::string& folder, const std::string& path,
                  const std::vector<uint8_t>& bytes, bool& folder_failed) {
  std::wstring temp, target;
  if (!call_name(path, target)) return EINVAL;
  int error = write_temporary(folder, bytes, temp, folder_failed);
  if (error != 0) return error;
  if (!MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    error = last_errno();
    DeleteFileW(temp.c_str());
  }
  note_temporary(nullptr);
  return error;
}

void discard_temporary() {
  if (temporary_set.exchange(false)) DeleteFileW(temporary);
}

int recording_open(const std::string& path, int& fd, RecordingKind& kind, FileKey& key,
                   int64_t& size) {
  HANDLE h;
  if (path == "-") {
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (in == nullptr || in == INVALID_HANDLE_VALUE) return EBADF;
    if (!DuplicateHandle(GetCurrentProcess(), in, GetCurrentProcess(), &h, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
      return last_errno();
  } else {
    std::wstring name;
    if (!call_name(path, name)) return EINVAL;
    h = CreateFileW(name.c_str(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_errno();
  }
  DWORD mode;
  BY_HANDLE_FILE_INFORMATION info;
  const DWORD type = GetFileType(h);
  if (GetConsoleMode(h, &mode)) {
    kind = RecordingKind::terminal;
  } else if (type == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info)) {
    kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? RecordingKind::folder
                                                              : RecordingKind::file;
    key = {info.dwVolumeSerialNumber,
           (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    size =
        static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  } else {
    kind = RecordingKind::stream;
  }
  if (kind == RecordingKind::folder || kind == RecordingKind::terminal) {
    CloseHandle(h);
    fd = -1;
    return 0;
  }
  fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    return EMFILE;
  }
  return 0;
}

int64_t recording_read(int fd, char* bytes, size_t size, int& error) {
  if (Pump* p = pump_of(fd)) {
    std::unique_lock<std::mutex> hold(p->lock);
    p->changed.wait(hold, [p] { return !p->bytes.empty() || p->ended; });
    if (p->bytes.empty()) {
      if (p->error == 0) return 0;
      error = p->error;
      return -1;
    }
    const size_t n = std::min(size, p->bytes.size());
    std::memcpy(bytes, p->bytes.data(), n);
    p->bytes.erase(0, n);
    p->changed.notify_all();
    return static_cast<int64_t>(n);
  }
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  DWORD n = 0;
  if (ReadFile(h, bytes, static_cast<DWORD>(std::min<size_t>(size, 1 << 24)), &n, nullptr))
    return n;
  const DWORD e = GetLastError();
  if (e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF) return 0;
  error = errno_of(e);
  return -1;
}

bool wait_readable(int fd) {
  Pump* p = pump_of(fd);
  if (p == nullptr) return !interrupted();
  std::unique_lock<std::mutex> hold(p->lock);
  for (;;) {
    if (interrupted()) return false;
    if (!p->bytes.empty() || p->ended) return true;
    p->changed.wait_for(hold, std::chrono::milliseconds(50));
  }
}

intptr_t spool_create(std::string& dir, int& error) {
  wchar_t folder[MAX_PATH + 2];
  const DWORD n = GetTempPathW(MAX_PATH + 1, folder);
  std::wstring wide = n > 0 && n <= MAX_PATH ? std::wstring(folder, n) : L".\\";
  dir = utf8_of(wide);
  while (dir.size() > 3 && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
  wchar_t name[MAX_PATH + 16];
  if (GetTempFileNameW(wide.c_str(), L"ttd", 0, name) == 0) {
    error = last_errno();
    return -1;
  }
  // Gone once its handle is closed, however the run ends.
  const HANDLE h = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = last_errno();
    DeleteFileW(name);
    return -1;
  }
  return reinterpret_cast<intptr_t>(h);
}

int64_t spool_write_at(intptr_t spool, const char* bytes, size_t size, int64_t at, int& error) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(at);
  where.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(at) >> 32);
  DWORD n = 0;
  if (WriteFile(reinterpret_cast<HANDLE>(spool), bytes,
                static_cast<DWORD>(std::min<size_t>(size, 1 << 24)), &n, &where))
    return n;
  error = last_errno();
  return -1;
}

int64_t spool_read_at(intptr_t spool, char* bytes, size_t size, int64_t at, int& error) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(at);
  where.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(at) >> 32);
  DWORD n = 0;
  if (ReadFile(reinterpret_cast<HANDLE>(spool), bytes,
               static_cast<DWORD>(std::min<size_t>(size, 1 << 24)), &n, &where))
    return n;
  if (GetLastError() == ERROR_HANDLE_EOF) return 0;
  error = last_errno();
  return -1;
}

void spool_close(intptr_t spool) {
  CloseHandle(reinterpret_cast<HANDLE>(spool));
}

}  // namespace tapetone::decode
