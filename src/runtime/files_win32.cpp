// Files on Windows: handles, GetLastError and the file's own identity.
#include <windows.h>

#include "runtime/io_result.h"
#include "runtime/platform.h"
#include "runtime/wide_win32.h"

namespace tapetone {

namespace {

constexpr DWORD kDiskQuotaExceeded = 1295;  // not named by every SDK

// This platform's errors and the I/O result codes they leave.
constexpr ErrorTranslation kTranslations[] = {
    {ERROR_FILE_NOT_FOUND, io::file_not_found},          //
    {ERROR_PATH_NOT_FOUND, io::invalid_filename},        // a directory on the path does not exist
    {ERROR_FILENAME_EXCED_RANGE, io::invalid_filename},  // the name is too long
    {ERROR_TOO_MANY_OPEN_FILES, io::too_many_open_files},
    {ERROR_ACCESS_DENIED, io::access_denied},      //
    {ERROR_SHARING_VIOLATION, io::access_denied},  // another process holds the file
    {ERROR_FILE_EXISTS, io::access_denied},        // the name already exists
    {ERROR_ALREADY_EXISTS, io::access_denied},     //
    {ERROR_DIR_NOT_EMPTY, io::access_denied},      //
    {ERROR_INVALID_HANDLE, io::invalid_file_handle},
    {ERROR_HANDLE_DISK_FULL, io::disk_full},
    {ERROR_DISK_FULL, io::disk_full},
    {kDiskQuotaExceeded, io::disk_full},
    {ERROR_WRITE_PROTECT, io::write_protected},
    {ERROR_BAD_UNIT, io::bad_unit},
    {ERROR_NOT_READY, io::drive_not_ready},
    {ERROR_BAD_COMMAND, io::bad_command},
    {ERROR_CRC, io::data_error},
    {ERROR_BAD_LENGTH, io::bad_request_length},
    {ERROR_SEEK, io::seek_error},
    {ERROR_NOT_DOS_DISK, io::unrecognised_medium},
    {ERROR_SECTOR_NOT_FOUND, io::sector_not_found},
    {ERROR_OUT_OF_PAPER, io::out_of_paper},
    {ERROR_WRITE_FAULT, io::write_fault},
    {ERROR_READ_FAULT, io::read_fault},
    {ERROR_GEN_FAILURE, io::general_failure},
};

HANDLE handle_of(intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

// The name for a file call on `path`; false when the path is no text of this
// run's form.
bool call_name(std::string_view path, std::wstring& name) {
  std::wstring wide;
  if (!widen_path(path, wide) || wide.find(L'\0') != std::wstring::npos) return false;
  name = file_call_name(wide);
  return true;
}

// The facts about the file at `path` (links followed); false when there is none.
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

int last_error() {
  return static_cast<int>(GetLastError());
}

}  // namespace

std::span<const ErrorTranslation> error_translations() {
  return kTranslations;
}

bool is_file(std::string_view path) {
  std::wstring name;
  if (!call_name(path, name)) return false;
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return !(attributes & FILE_ATTRIBUTE_DIRECTORY);
  // A link: what counts is its target.
  BY_HANDLE_FILE_INFORMATION info;
  return file_info(path, info) && !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool file_identity(std::string_view path, FileIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!file_info(path, info)) return false;
  identity = {info.dwVolumeSerialNumber, uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow};
  return true;
}

// Read and write access; other processes may read the file, not write it. A path
// that is no text of this run's form is an invalid name.
int system_open(const std::string& path, FileOp op, intptr_t& handle) {
  std::wstring name;
  if (!call_name(path, name)) return ERROR_INVALID_NAME;
  const DWORD disposition = op == FileOp::create_for_writing ? CREATE_ALWAYS : OPEN_EXISTING;
  const HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                               disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_error();
  handle = reinterpret_cast<intptr_t>(h);
  return 0;
}

int system_read(intptr_t handle, uint8_t* buffer, int32_t count, int32_t& moved) {
  DWORD n = 0;
  if (!ReadFile(handle_of(handle), buffer, static_cast<DWORD>(count), &n, nullptr))
    return last_error();
  moved = static_cast<int32_t>(n);
  return 0;
}

int system_write(intptr_t handle, const uint8_t* buffer, int32_t count, int32_t& moved) {
  DWORD n = 0;
  if (!WriteFile(handle_of(handle), buffer, static_cast<DWORD>(count), &n, nullptr))
    return last_error();
  moved = static_cast<int32_t>(n);
  return 0;
}

int system_close(intptr_t handle) {
  return CloseHandle(handle_of(handle)) ? 0 : last_error();
}

}  // namespace tapetone
