// The Windows run-time services on their own: error translation, the command
// line rule, the form of names and the console's text.
#include <gtest/gtest.h>
#include <windows.h>

#include "runtime/files.h"
#include "runtime/wide_win32.h"

namespace tapetone {
namespace {

// Here the operation makes no difference: each error is tried with all five and must give the same
// code. An error too wide for the result keeps its low 16 bits, as 0x12345 gives 0x2345.
TEST(ErrorTranslation, MapsWindowsErrorsToResultCodes) {
  struct Case {
    int err;
    uint16_t code;
  } cases[] = {
      {ERROR_FILE_NOT_FOUND, 2},
      {ERROR_PATH_NOT_FOUND, 3},
      {ERROR_FILENAME_EXCED_RANGE, 3},
      {ERROR_TOO_MANY_OPEN_FILES, 4},
      {ERROR_ACCESS_DENIED, 5},
      {ERROR_SHARING_VIOLATION, 5},
      {ERROR_FILE_EXISTS, 5},
      {ERROR_ALREADY_EXISTS, 5},
      {ERROR_DIR_NOT_EMPTY, 5},
      {ERROR_INVALID_HANDLE, 6},
      {ERROR_HANDLE_DISK_FULL, 101},
      {ERROR_DISK_FULL, 101},
      {ERROR_WRITE_PROTECT, 150},     // a write-protected medium: wine cannot make one
      {ERROR_BAD_UNIT, 151},          //
      {ERROR_NOT_READY, 152},         //
      {ERROR_BAD_COMMAND, 153},       //
      {ERROR_CRC, 154},               // data error
      {ERROR_BAD_LENGTH, 155},        //
      {ERROR_SEEK, 156},              //
      {ERROR_NOT_DOS_DISK, 157},      // unrecognised medium
      {ERROR_SECTOR_NOT_FOUND, 158},  //
      {ERROR_OUT_OF_PAPER, 159},      //
      {ERROR_WRITE_FAULT, 160},       //
      {ERROR_READ_FAULT, 161},        //
      {ERROR_GEN_FAILURE, 162},       //
      {ERROR_LOCK_VIOLATION, 33},     // part of the file locked by another process
      {ERROR_INVALID_NAME, 123},      //
      {ERROR_NOT_ENOUGH_MEMORY, 8},   // any other error is its own number
      {0x12345, 0x2345},              // taken as 16 bits
  };
  for (const Case& c : cases)
    for (FileOp op : {FileOp::open_for_reading, FileOp::create_for_writing, FileOp::block_read,
                      FileOp::block_write, FileOp::close})
      EXPECT_EQ(translate_error(c.err, op), c.code) << c.err;
}

// Characters from 0x01 to the space separate elements unless they stand inside quotes. A quote
// only switches that state and is dropped, so my" "game.bin is one element. A backslash does not
// escape a quote: a\\"b gives a\\b with both backslashes kept. An empty pair of quotes is an empty
// element, and an unclosed quote runs to the end of the line.
TEST(CommandLine, SplitsAtControlsAndSpacesOutsideQuotes) {
  struct Case {
    std::wstring line;
    std::vector<std::wstring> elements;
  } cases[] = {
      {L"tapetone.exe game.bin", {L"tapetone.exe", L"game.bin"}},
      {L"tapetone.exe\vgame.bin", {L"tapetone.exe", L"game.bin"}},
      {L"tapetone.exe\x01game.bin\x1F x", {L"tapetone.exe", L"game.bin", L"x"}},
      {L"tapetone.exe sub\\\"game.bin\"", {L"tapetone.exe", L"sub\\game.bin"}},
      {L"tapetone.exe my\" \"game.bin other", {L"tapetone.exe", L"my game.bin", L"other"}},
      {L"\"C:\\Program Files\\t.exe\"  \t a\\\\\"b", {L"C:\\Program Files\\t.exe", L"a\\\\b"}},
      {L"t.exe \"\" x", {L"t.exe", L"", L"x"}},
      {L"t.exe \"open quote", {L"t.exe", L"open quote"}},
      {L"  t.exe   ", {L"t.exe"}},
      {L"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_command_line(c.line), c.elements);
}

TEST(Names, Utf8KeepsEveryCodeUnitAndRefusesWhatNoneGives) {
  // The names include unpaired surrogates, 0xD800 alone and 0xDC00 between letters, which a strict
  // conversion would replace or refuse. They must come back unchanged, or such a file could not be
  // opened by its own name.
  const std::wstring names[] = {L"igra\u010D.bin", L"\U0001F600.bin", std::wstring(1, L'\xD800'),
                                std::wstring(L"a\xDC00z"), L"plain"};
  for (const std::wstring& name : names) {
    std::wstring back;
    ASSERT_TRUE(utf16_of(utf8_of(name), back));
    EXPECT_EQ(back, name);
  }
  EXPECT_EQ(utf8_of(L"igra\u010D"), "igra\xC4\x8D");
  // In order: a character cut short, two overlong forms, a value above U+10FFFF, a continuation
  // byte without its lead, and a byte that UTF-8 does not use.
  for (const char* bad :
       {"a\xC4", "\xC0\x80", "\xE0\x80\x80", "\xF5\x80\x80\x80", "\x80", "\xFF"}) {
    std::wstring ignored;
    EXPECT_FALSE(utf16_of(bad, ignored)) << bad;
  }
}

TEST(Names, ThePathsOfARunStayInTheFormOfItsArgument) {
  // The single byte 0xE9 expected below is e acute only under code page 1252, so the test stops at
  // once under another.
  ASSERT_EQ(GetACP(), 1252u);
  std::wstring back;
  EXPECT_EQ(narrow_path(L"abc\u00E9"), "abc\xE9");  // fits the system code page
  ASSERT_TRUE(widen_path("abc\xE9", back));
  EXPECT_EQ(back, L"abc\u00E9");
  // A name outside it: this and every later path of the run are UTF-8.
  EXPECT_EQ(narrow_path(L"igra\u010D.bin"), "igra\xC4\x8D.bin");
  // The same name gave one byte for its last letter before the switch and gives two now. The order
  // of these calls is therefore part of the test, and nothing here switches back.
  EXPECT_EQ(narrow_path(L"abc\u00E9"), "abc\xC3\xA9");
  ASSERT_TRUE(widen_path("igra\xC4\x8D.wav", back));
  EXPECT_EQ(back, L"igra\u010D.wav");
  EXPECT_FALSE(widen_path("a\xC4", back));  // four bytes dropped inside a character
}

TEST(Names, LongPathsGetTheirLongForm) {
  const std::wstring deep = L"C:\\" + std::wstring(300, L'd') + L"\\game.bin";
  EXPECT_EQ(file_call_name(deep), L"\\\\?\\" + deep);
  EXPECT_EQ(file_call_name(L"C:\\short\\game.bin"), L"C:\\short\\game.bin");
  const std::wstring unc = L"\\\\server\\share\\" + std::wstring(300, L'u');
  EXPECT_EQ(file_call_name(unc), L"\\\\?\\UNC\\server\\share\\" + std::wstring(300, L'u'));
  const std::wstring already = L"\\\\?\\C:\\" + std::wstring(300, L'a');
  EXPECT_EQ(file_call_name(already), already);
}

// A character that the target code page lacks becomes a question mark, not a similar letter, and
// so does a control character. Equal code pages do not skip the control check: 0x81 and 0x9D are
// still replaced from 1252 to 1252.
TEST(ConsoleText, ConvertsToTheConsoleCodePageWithoutLookAlikes) {
  struct Case {
    std::string text;
    unsigned from, to;
    std::string shown;
  } cases[] = {
      {"caf\xE9", 1252, 437, "caf\x82"},             // e acute
      {"\xA4 \x8A", 1252, 437, "? ?"},               // currency sign, S caron: not in 437
      {"\x1B[2J\x07", 1252, 437, "?[2J?"},           // control characters
      {std::string("a\0b", 3), 1252, 437, "a?b"},    //
      {"\x7F\x81\x9F\x80", 1252, 437, "????"},       // DEL, an undefined byte, Y diaeresis, euro
      {"\x80\xE9\xFF", 1252, 1252, "\x80\xE9\xFF"},  // equal code pages: unchanged
      {"\x81\x9D", 1252, 1252, "??"},                // C1 controls there too
      {"caf\xE9 \xA4", 1252, 65001, "caf\xC3\xA9 \xC2\xA4"},
      {"\x82", 437, 1252, "\xE9"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(console_text(c.text, c.from, c.to), c.shown) << c.text << " " << c.to;
}

// The written count may be in bytes, characters or UTF-16 code units when the code page is UTF-8.
// The five bytes of the accented word are complete at 5 or 4, but not at 3. Under 437 a byte is a
// character, so only the full byte count will do.
TEST(ConsoleText, ACharacterCountingConsoleTookAll) {
  struct Case {
    std::string bytes;
    unsigned long written;
    unsigned cp;
    bool all;
  } cases[] = {
      {"ab", 2, 437, true},
      {"ab", 1, 437, false},
      {"ab", 0, 437, false},
      {"caf\xC3\xA9", 5, 65001, true},
      {"caf\xC3\xA9", 4, 65001, true},  // four characters
      {"caf\xC3\xA9", 3, 65001, false},
      {"\xF0\x9F\x98\x80", 2, 65001, true},  // one character, two code units
      {"\xF0\x9F\x98\x80", 1, 65001, true},
      {"\xF0\x9F\x98\x80", 3, 65001, false},
      {"\x82\x82", 1, 437, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(console_took_all(c.bytes, c.written, c.cp), c.all) << c.bytes << " " << c.written;
}

}  // namespace
}  // namespace tapetone
