#include <windows.h>

#include "runtime/failure.h"
#include "runtime/files.h"
#include "runtime/wide_win32.h"

namespace tapetone {

namespace {

constexpr uint16_t kDiskFull = 101;
constexpr DWORD kInvalidName = ERROR_INVALID_NAME;
constexpr DWORD kDiskQuotaExceeded = 1295;  // not named by every SDK

struct Translation {
  DWORD err;
  uint16_t code;
};

// This platform's errors and the I/O result codes they leave; an error not
// listed leaves its own number.
constexpr Translation kTranslations[] = {
    {ERROR_FILE_NOT_FOUND, 2},        // the file does not exist
    {ERROR_PATH_NOT_FOUND, 3},        // a directory on the path does not exist
    {ERROR_FILENAME_EXCED_RANGE, 3},  // the name is too long
    {ERROR_TOO_MANY_OPEN_FILES, 4},   //
    {ERROR_ACCESS_DENIED, 5},         //
    {ERROR_SHARING_VIOLATION, 5},     // another process holds the file
    {ERROR_FILE_EXISTS, 5},           // the name already exists
    {ERROR_ALREADY_EXISTS, 5},        //
    {ERROR_DIR_NOT_EMPTY, 5},         //
    {ERROR_INVALID_HANDLE, 6},        //
    {ERROR_HANDLE_DISK_FULL, 101},    // disk full
    {ERROR_DISK_FULL, 101},           //
    {kDiskQuotaExceeded, 101},        //
    {ERROR_WRITE_PROTECT, 150},       // write-protected medium
};

// Bad unit (20) to general failure (31) are the device errors 151 to 162, in order.
constexpr DWORD kFirstDeviceError = ERROR_BAD_UNIT;
constexpr DWORD kLastDeviceError = ERROR_GEN_FAILURE;
constexpr uint16_t kFirstDeviceCode = 151;

void leave(DWORD err, FileOp op) {
  if (io_result == 0) io_result = translate_error(static_cast<int>(err), op);
}

HANDLE handle_of(const FileVar& file) {
  return LongToHandle(file.handle);
}

// The name for a file call on `path`; false when the path is no text of this
// run's form, which leaves the invalid-name error.
bool call_name(std::string_view path, std::wstring& name) {
  std::wstring wide;
  if (!widen_path(path, wide) || wide.find(L'\0') != std::wstring::npos) return false;
  name = file_call_name(wide);
  return true;
}

// Opens the file variable's path with read and write access; other processes may
// read it, not write it.
void open_with(FileVar& file, DWORD disposition, FileOp op) {
  std::wstring name;
  if (!call_name(file.path, name)) {
    leave(kInvalidName, op);
    return;
  }
  const HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                               disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    leave(GetLastError(), op);
    return;
  }
  // Kernel handles have 32 significant bits, so the handle fits the file variable.
  file.handle = HandleToLong(h);
}

// The identity of the file at `path` (links followed); false when there is none.
bool file_info(std::string_view path, BY_HANDLE_FILE_INFORMATION& info) {
  std::wstring name;
  if (!call_name(path, name)) return false;
  // No access asked for: the query neither disturbs nor is refused by other users.
  const HANDLE h =
      CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  return ok;
}

}  // namespace

uint16_t translate_error(int err, FileOp) {
  const DWORD e = static_cast<DWORD>(err);
  if (e >= kFirstDeviceError && e <= kLastDeviceError)
    return static_cast<uint16_t>(kFirstDeviceCode + (e - kFirstDeviceError));
  for (const Translation& t : kTranslations)
    if (t.err == e) return t.code;
  return static_cast<uint16_t>(e);
}

bool file_exists(std::string_view path) {
  if (path.empty() || path.find_first_of("*?") != std::string_view::npos) return false;
  std::wstring name;
  if (!call_name(path, name)) return false;
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return !(attributes & FILE_ATTRIBUTE_DIRECTORY);
  // A link: what counts is its target.
  BY_HANDLE_FILE_INFORMATION info;
  return file_info(path, info) && !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool same_file(std::string_view a, std::string_view b) {
  BY_HANDLE_FILE_INFORMATION ia, ib;
  return file_info(a, ia) && file_info(b, ib) &&
         ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

void assign_file(FileVar& file, std::string_view path) {
  file.path = path;
  file.handle = -1;
}

void open_for_reading(FileVar& file) {
  open_with(file, OPEN_EXISTING, FileOp::open_for_reading);
}

void create_for_writing(FileVar& file) {
  open_with(file, CREATE_ALWAYS, FileOp::create_for_writing);
}

void block_read(FileVar& file, uint8_t* buffer, int32_t count, int32_t& got) {
  got = 0;
  DWORD n = 0;
  if (!ReadFile(handle_of(file), buffer, static_cast<DWORD>(count), &n, nullptr)) {
    leave(GetLastError(), FileOp::block_read);
    return;
  }
  got = static_cast<int32_t>(n);
}

void block_write(FileVar& file, const uint8_t* buffer, int32_t count) {
  DWORD n = 0;
  if (!WriteFile(handle_of(file), buffer, static_cast<DWORD>(count), &n, nullptr))
    leave(GetLastError(), FileOp::block_write);
  else if (n != static_cast<DWORD>(count) && io_result == 0)
    io_result = kDiskFull;
}

void close_file(FileVar& file) {
  const BOOL ok = CloseHandle(handle_of(file));
  const DWORD err = GetLastError();
  file.handle = -1;
  if (!ok) leave(err, FileOp::close);
}

}  // namespace tapetone
