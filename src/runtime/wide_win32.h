// Texts and the wide strings of the platform: the command line, path names and
// console text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tapetone {

// The elements of a command line: split at characters 1 to 32 that stand outside
// double quotes; a double quote switches quoting on and off and is dropped; a
// backslash is nothing special. An element of quotes alone is an empty element.
std::vector<std::wstring> split_command_line(std::wstring_view line);

// The bytes of a wide name in the form this run gives its paths. While every name
// has an exact form in the system code page (each character there, read back the
// same), that form; otherwise the name is given in UTF-8 (a lone surrogate too,
// as its three-byte form) and so are the paths derived from it.
std::string narrow_path(std::wstring_view wide);

// The wide name of a path text in the run's form; false when the bytes are not a
// text of that form (a cut inside a character).
bool widen_path(std::string_view text, std::wstring& wide);

// The name a file call gets for `wide`: the name itself while its full path is
// shorter than 260 characters, else the full path in the long form (\\?\ prefix),
// so that the call reaches this file and no other.
std::wstring file_call_name(const std::wstring& wide);

// UTF-8 of UTF-16 code units, lone surrogates as their three-byte form, and back;
// the reverse is false for bytes that no code units give.
std::string utf8_of(std::wstring_view wide);
bool utf16_of(std::string_view bytes, std::wstring& wide);

// A console's bytes for `text` of code page `from`: decoded, every control
// character (U+0000 to U+001F, U+007F to U+009F) made '?', and encoded in code
// page `to`, where a character that it lacks becomes its default character (no
// look-alikes). With equal code pages and no control character, `text` itself.
std::string console_text(std::string_view text, unsigned from, unsigned to);

// True when a console that reports `written` for `bytes` in code page `cp` took
// all of them: it counted the bytes, or the characters they make.
bool console_took_all(std::string_view bytes, unsigned long written, unsigned cp);

}  // namespace tapetone
