/*
 * Converts between the UTF-16 text of Windows and the byte strings of the run, for the command
 * line, paths and console output. narrow_path chooses the byte form of a path and widen_path reads
 * it back; both follow paths_in_utf8, which switches to true at most once and never returns. The
 * UTF-8 conversions for paths are written out here, because they must also carry unpaired
 * surrogates, which file names on Windows may contain. Console text may lose characters on the
 * way, whereas a path must convert exactly or be refused.
 */
#include "runtime/wide_win32.h"

#include <windows.h>

namespace tapetone {

namespace {

// How this run gives its paths as bytes: in the system code page until a name
// has no exact form there, then in UTF-8.
bool paths_in_utf8 = false;

// Character 0 does not separate, so it would stay inside an element.
bool is_separator(wchar_t c) {
  return c >= 1 && c <= 32;
}

bool is_control(wchar_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// The system code page's exact bytes for `wide`; false when a character is not
// there or reads back as another.
bool system_form(std::wstring_view wide, std::string& bytes) {
  // For UTF-8, WideCharToMultiByte accepts neither this flag nor a request to report defaulted
  // characters; narrow_path then uses utf8_of.
  if (GetACP() == CP_UTF8) return false;
  const int n = static_cast<int>(wide.size());
  const int size = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), n, nullptr, 0,
                                       nullptr, nullptr);
  if (size <= 0) return false;
  bytes.assign(static_cast<size_t>(size), '\0');
  BOOL defaulted = FALSE;
  if (WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), n, bytes.data(), size, nullptr,
                          &defaulted) != size ||
      defaulted)
    return false;
  std::wstring back;
  // narrow_path calls this only while paths_in_utf8 is false, so widen_path decodes with the
  // system code page here.
  return widen_path(bytes, back) && back == wide;
}

// `bytes` of code page `cp` as UTF-16; false when they are not a text of it.
bool decode(std::string_view bytes, unsigned cp, DWORD flags, std::wstring& wide) {
  wide.clear();
  // The Windows call reports a length of 0 as an error, so empty text is settled first.
  if (bytes.empty()) return true;
  const int n = static_cast<int>(bytes.size());
  const int size = MultiByteToWideChar(cp, flags, bytes.data(), n, nullptr, 0);
  if (size <= 0) return false;
  wide.assign(static_cast<size_t>(size), L'\0');
  return MultiByteToWideChar(cp, flags, bytes.data(), n, wide.data(), size) == size;
}

// `wide` in code page `cp`, with its default character for what it lacks.
bool encode(std::wstring_view wide, unsigned cp, std::string& bytes) {
  bytes.clear();
  if (wide.empty()) return true;
  const int n = static_cast<int>(wide.size());
  DWORD flags = WC_NO_BEST_FIT_CHARS;
  int size = WideCharToMultiByte(cp, flags, wide.data(), n, nullptr, 0, nullptr, nullptr);
  if (size <= 0 && GetLastError() == ERROR_INVALID_FLAGS) {  // UTF-8 and a few others
    flags = 0;
    size = WideCharToMultiByte(cp, flags, wide.data(), n, nullptr, 0, nullptr, nullptr);
  }
  if (size <= 0) return false;
  bytes.assign(static_cast<size_t>(size), '\0');
  return WideCharToMultiByte(cp, flags, wide.data(), n, bytes.data(), size, nullptr, nullptr) ==
         size;
}

}  // namespace

// Quotes only switch separators off and on and are dropped themselves; a backslash is an ordinary
// character. The line a"b c"d "" gives two elements, "ab cd" and an empty one, and an unclosed
// quote runs to the end of the line.
std::vector<std::wstring> split_command_line(std::wstring_view line) {
  std::vector<std::wstring> elements;
  size_t k = 0;
  while (k < line.size()) {
    while (k < line.size() && is_separator(line[k])) ++k;
    if (k == line.size()) break;
    std::wstring element;
    bool quoted = false;
    for (; k < line.size() && (quoted || !is_separator(line[k])); ++k) {
      if (line[k] == L'"')
        quoted = !quoted;
      else
        element += line[k];
    }
    elements.push_back(element);
  }
  return elements;
}

std::string narrow_path(std::wstring_view wide) {
  std::string bytes;
  if (!paths_in_utf8 && system_form(wide, bytes)) return bytes;
  paths_in_utf8 = true;
  return utf8_of(wide);
}

bool widen_path(std::string_view text, std::wstring& wide) {
  if (paths_in_utf8) return utf16_of(text, wide);
  // The flag makes bytes that are invalid in the code page fail instead of turning into a
  // substitute character.
  return decode(text, CP_ACP, MB_ERR_INVALID_CHARS, wide);
}

std::wstring file_call_name(const std::wstring& wide) {
  // This first call returns the size with the terminating null, the second the length without it,
  // so n >= size below means the result did not fit.
  const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return wide;
  std::wstring full(size, L'\0');
  const DWORD n = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  if (n == 0 || n >= size) return wide;
  full.resize(n);
  if (full.size() < MAX_PATH) return wide;
  if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) return full;
  // For a network path, \\server\share\x becomes \\?\UNC\server\share\x.
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::string utf8_of(std::wstring_view wide) {
  std::string bytes;
  for (size_t k = 0; k < wide.size(); ++k) {
    uint32_t c = static_cast<uint16_t>(wide[k]);
    if (c >= 0xD800 && c <= 0xDBFF && k + 1 < wide.size()) {
      const uint32_t low = static_cast<uint16_t>(wide[k + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. A surrogate without its
        // partner skips this and is written below as three bytes, D800 as ED A0 80.
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++k;
      }
    }
    if (c < 0x80) {
      bytes += static_cast<char>(c);
    } else if (c < 0x800) {
      bytes += static_cast<char>(0xC0 | (c >> 6));
      bytes += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      bytes += static_cast<char>(0xE0 | (c >> 12));
      bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      bytes += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      bytes += static_cast<char>(0xF0 | (c >> 18));
      bytes += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      bytes += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return bytes;
}

bool utf16_of(std::string_view bytes, std::wstring& wide) {
  wide.clear();
  for (size_t k = 0; k < bytes.size();) {
    const uint8_t lead = static_cast<uint8_t>(bytes[k]);
    // The number of bytes that follow the lead byte. C0 and C1 could only start overlong forms and
    // F5 upwards only values past 0x10FFFF, so they are refused like a stray continuation byte.
    const int more = lead < 0x80                    ? 0
                     : lead >= 0xC2 && lead <= 0xDF ? 1
                     : (lead & 0xF0) == 0xE0        ? 2
                     : lead >= 0xF0 && lead <= 0xF4 ? 3
                                                    : -1;
    // Also refuses a sequence cut off by the end of the text, before its bytes are read.
    if (more < 0 || k + static_cast<size_t>(more) >= bytes.size()) return false;
    // The mask keeps the lead byte's value bits: 0x1F, 0x0F or 0x07 for one, two or three
    // following bytes.
    uint32_t c = more == 0 ? lead : lead & (0x3F >> more);
    for (int m = 1; m <= more; ++m) {
      const uint8_t next = static_cast<uint8_t>(bytes[k + m]);
      if ((next & 0xC0) != 0x80) return false;
      c = (c << 6) | (next & 0x3F);
    }
    // The smallest value that needs each length: E0 80 80 decodes to 0, below 0x800, and is
    // refused. Surrogate values pass, so that what utf8_of wrote for an unpaired one reads back.
    const uint32_t least[] = {0, 0x80, 0x800, 0x10000};
    if (c < least[more] || c > 0x10FFFF) return false;  // an overlong or too large form
    if (c >= 0x10000) {
      wide += static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
      wide += static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      wide += static_cast<wchar_t>(c);
    }
    k += static_cast<size_t>(more) + 1;
  }
  return true;
}

std::string console_text(std::string_view text, unsigned from, unsigned to) {
  std::wstring wide;
  if (!decode(text, from, 0, wide)) return std::string(text);
  bool mended = false;
  for (wchar_t& c : wide) {
    // Carriage return and line feed count as controls too, so line ends inside the text also
    // become question marks.
    if (is_control(c)) {
      c = L'?';
      mended = true;
    }
  }
  // With nothing to change, the original bytes go out without a round trip that could alter them.
  if (from == to && !mended) return std::string(text);
  std::string bytes;
  if (!encode(wide, to, bytes)) return std::string(text);
  return bytes;
}

// Accepts a written count given in bytes, in UTF-16 units or in characters. For a four-byte UTF-8
// character these are 4, 2 and 1, the last being the units less one for each surrogate pair. A
// count of 0 is success only for empty text.
bool console_took_all(std::string_view bytes, unsigned long written, unsigned cp) {
  if (written == bytes.size()) return true;
  std::wstring wide;
  if (written == 0 || !decode(bytes, cp, 0, wide)) return false;
  size_t pairs = 0;
  for (size_t k = 0; k + 1 < wide.size(); ++k)
    if (wide[k] >= 0xD800 && wide[k] <= 0xDBFF && wide[k + 1] >= 0xDC00 && wide[k + 1] <= 0xDFFF)
      ++pairs;
  return written == wide.size() || written == wide.size() - pairs;
}

}  // namespace tapetone
