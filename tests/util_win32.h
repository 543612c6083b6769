// Test helpers that only Windows has: a command line handed over exactly as
// given, files held open by this process, long paths and wide names.
#pragma once

#include <windows.h>

#include <string>

#include "util.h"

namespace tapetone::test {

// Runs tapetone.exe with `arguments` appended to its quoted name exactly as they
// stand: the child gets this text as its command line.
RunResult run_command_line(const std::string& arguments, const RunOptions& options = {});

// The wide form of a UTF-8 text, and back.
std::wstring wide(const std::string& utf8);
std::string utf8(const std::wstring& wide);

// A file of this process opened with `access` and `share`, closed at the end.
class Held {
 public:
  Held(const std::string& path, DWORD access, DWORD share);
  ~Held();
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

// Makes the directory `path` (UTF-8, any length) and those above it.
void make_directories(const std::string& path);

}  // namespace tapetone::test
