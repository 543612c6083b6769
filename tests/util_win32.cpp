// The platform half of the test helpers on Windows: temporary directories and
// the runner that starts tapetone.exe with CreateProcess.
#include "util_win32.h"

#include <chrono>
#include <filesystem>
#include <random>
#include <stdexcept>

namespace tapetone::test {

namespace {

// A handle that a child inherits; INVALID_HANDLE_VALUE when it cannot be made.
HANDLE inheritable_file(const wchar_t* name, DWORD access) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return CreateFileW(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0,
                     nullptr);
}

// The read end of a pipe whose write end, inheritable, is `child_end`.
HANDLE capture_pipe(HANDLE& child_end) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE read_end = nullptr;
  // run_line reads only after its wait for the process, so the output has to fit in the pipe; the
  // size asks for 1 MiB.
  if (!CreatePipe(&read_end, &child_end, &sa, 1 << 20)) throw std::runtime_error("no pipe");
  // The attributes made both ends inheritable, but only the write end is meant for the child.
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  return read_end;
}

// The handle for one standard stream of the child, and the end this process
// reads (nullptr when there is none).
HANDLE child_stream(Stream how, HANDLE& reader) {
  reader = nullptr;
  HANDLE child = nullptr;
  switch (how) {
    case Stream::capture:
    case Stream::terminal:
      reader = capture_pipe(child);
      return child;
    case Stream::broken_pipe: {
      const HANDLE gone = capture_pipe(child);
      // With its only read end gone, the child's writes to this pipe fail.
      CloseHandle(gone);
      return child;
    }
    case Stream::closed:
      return nullptr;
    case Stream::full:
      // Drive Z: is the Unix root under wine, so this is the device whose writes fail for want of
      // space.
      return inheritable_file(L"Z:\\dev\\full", GENERIC_WRITE);
  }
  return nullptr;
}

std::string drain(HANDLE reader) {
  std::string text;
  char chunk[4096];
  DWORD n = 0;
  // ReadFile fails once the pipe is empty and its write ends are closed, which ends the loop. A
  // null reader gives an empty text.
  while (reader && ReadFile(reader, chunk, sizeof chunk, &n, nullptr) && n > 0)
    text.append(chunk, n);
  return text;
}

// A Windows path for the path that the build gave: a POSIX path is on drive Z:.
std::string windows_path(std::string path) {
  // "/a/b" becomes "Z:\a\b"; a path that does not start with a slash is returned as it is.
  if (!path.starts_with("/")) return path;
  for (char& c : path)
    if (c == '/') c = '\\';
  return "Z:" + path;
}

// Runs `exe` with the command line `line`, which starts with its quoted name.
RunResult run_line(const std::string& exe, const std::wstring& line, const RunOptions& options) {
  HANDLE out_reader, err_reader;
  const HANDLE out = child_stream(options.out, out_reader);
  const HANDLE err = child_stream(options.err, err_reader);
  const HANDLE in = inheritable_file(L"NUL", GENERIC_READ);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into the command line it is given, so it gets a copy of its own.
  std::wstring writable = line;
  const std::wstring cwd = wide(options.cwd);
  const std::wstring program = wide(windows_path(exe));
  const auto started = std::chrono::steady_clock::now();
  const BOOL made = CreateProcessW(program.c_str(), writable.data(), nullptr, nullptr, TRUE, 0,
                                   nullptr, cwd.empty() ? nullptr : cwd.c_str(), &si, &pi);
  // The child has its own copies by now. If this process kept the write ends, drain would wait for
  // ever after the last byte. This also runs when no process was made.
  for (HANDLE h : {out, err, in})
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  if (!made) throw std::runtime_error("CreateProcess failed: " + std::to_string(GetLastError()));

  RunResult result;
  // A run still going after 30 s is ended and shows up as status 999; `signal` stays 0 here.
  if (WaitForSingleObject(pi.hProcess, 30000) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 999);
  result.out = drain(out_reader);
  result.err = drain(err_reader);
  DWORD status = 0;
  GetExitCodeProcess(pi.hProcess, &status);
  // A status with its top bit set comes out negative: 0xC0000005 gives -1073741819.
  result.status = static_cast<int>(status);
  result.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  for (HANDLE h : {out_reader, err_reader, pi.hProcess, pi.hThread})
    if (h) CloseHandle(h);
  return result;
}

}  // namespace

std::wstring wide(const std::string& utf8) {
  // The conversion call treats a length of 0 as an error, so the empty text is answered here.
  if (utf8.empty()) return {};
  // The first call only counts the wide characters, the second fills them in. With the length
  // given, no terminator is counted.
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  std::wstring w(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), w.data(), n);
  return w;
}

std::string utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string s(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), s.data(), n, nullptr, nullptr);
  return s;
}

TempDir::TempDir() {
  // The clock is mixed in because random_device may give the same sequence in every run.
  std::mt19937_64 random(std::random_device{}() ^
                         uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()));
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path p =
        base / ("tapetone-test-" + std::to_string(random() % 1000000000));
    // False means that the name is already taken, and another is tried; other failures throw.
    if (std::filesystem::create_directory(p)) {
      // `path_` is kept as UTF-8, the form that wide expects and that the destructor turns back
      // into a path.
      const std::u8string u = p.u8string();
      path_.assign(u.begin(), u.end());
      return;
    }
  }
  throw std::runtime_error("no temporary directory");
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(std::u8string(path_.begin(), path_.end())),
                              ignored);
}

std::string tapetone_exe() {
  return windows_path(TAPETONE_EXE);
}

namespace {

// `exe` with `arguments` appended to its quoted name exactly as they stand.
RunResult run_with_arguments(const std::string& exe, const std::string& arguments,
                             const RunOptions& options) {
  std::string line = "\"";  // built in steps: GCC 12 warns wrongly about "\"" + text
  line += windows_path(exe);
  line += '"';
  line += arguments;
  return run_line(exe, wide(line), options);
}

}  // namespace

RunResult run_program(const std::string& exe, const std::vector<std::string>& args,
                      const RunOptions& options) {
  std::string arguments;
  for (const std::string& a : args) {
    // The arguments "a b" and "c" give the text ` "a b" "c"`. Quotes within an argument are not
    // escaped, so an argument passed here should hold none.
    arguments += " \"";
    arguments += a;
    arguments += '"';
  }
  return run_with_arguments(exe, arguments, options);
}

RunResult run_command_line(const std::string& arguments, const RunOptions& options) {
  return run_with_arguments(tapetone_exe(), arguments, options);
}

// Opens an existing file only. A failure does not throw, so the caller has to ask ok() before
// relying on the hold.
Held::Held(const std::string& path, DWORD access, DWORD share)
    : handle_(CreateFileW(wide(path).c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr)) {}

Held::~Held() {
  if (ok()) CloseHandle(handle_);
}

void make_directories(const std::string& path) {
  std::wstring full = wide(path);
  // The prefix below turns off Windows' own path clean-up, so forward slashes would not be taken
  // as separators.
  for (wchar_t& c : full)
    if (c == L'/') c = L'\\';
  const std::wstring prefix = L"\\\\?\\";
  // Starts past the root of a path with a drive letter: "C:\a\b" gives "C:\a", then, with no
  // separator left, the whole path.
  for (size_t at = full.find(L'\\', 3);; at = full.find(L'\\', at + 1)) {
    const std::wstring part = full.substr(0, at);
    // The result is not looked at, since the upper directories usually exist already; a caller
    // notices a real failure when it uses the directory.
    CreateDirectoryW((prefix + part).c_str(), nullptr);
    if (at == std::wstring::npos) break;
  }
}

char joining_separator() {
  return '\\';
}

}  // namespace tapetone::test
