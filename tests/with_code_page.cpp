// Test helper: sets the console's output code page, then runs a program on the
// same console and ends with its exit status.
// Usage: with_code_page CODEPAGE PROGRAM [ARGUMENT]
#include <windows.h>

#include <cstdlib>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc < 3 || !SetConsoleOutputCP(static_cast<UINT>(std::wcstoul(argv[1], nullptr, 10))))
    return 120;
  std::wstring line = L"\"" + std::wstring(argv[2]) + L"\"";
  if (argc > 3) line += L" " + std::wstring(argv[3]);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(argv[2], line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
    return 121;
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD status = 122;
  GetExitCodeProcess(pi.hProcess, &status);
  return static_cast<int>(status);
}
