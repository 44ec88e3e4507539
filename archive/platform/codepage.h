// The game's names are bytes of the Windows ANSI code page, Windows-1252 on
// the Western systems it was made for. Files under Linux and text saved as
// UTF-8 name the same letters in UTF-8.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// True when every byte of text is below 0x80: the high bits gathered over
// every byte, a loop without a branch that the compiler runs over many bytes
// at once. Most names are plain ASCII, which is its own UTF-8 and its own
// system name.
inline bool isAscii(std::string_view text) {
    unsigned char high = 0;
    for (char c : text) high = static_cast<unsigned char>(high | static_cast<unsigned char>(c));
    return high < 0x80;
}

// The UTF-8 form of Windows-1252 text. The five bytes Windows-1252 leaves
// open stand for the control characters of the same number, as Windows maps
// them.
std::string utf8FromWindows1252(const std::string& text);

// The Windows-1252 bytes of UTF-8 text; false when it is not UTF-8 or holds
// a character that Windows-1252 does not have.
bool windows1252FromUtf8(const std::string& utf8, std::string& text);

// True when text holds a byte above 0x7F and is UTF-8 throughout.
bool isUtf8BeyondAscii(const std::string& text);

// A name the system gives in letters that the code page of the program's
// messages may lack (the working folder on Windows, read with the wide
// calls) rides in a message as its UTF-8 between these two bytes, which no
// name or message holds otherwise; the front ends show it in its letters.
constexpr char kUtf8Begin = '\x01';
constexpr char kUtf8End = '\x02';
std::string markedUtf8(const std::string& utf8);
// The runs of a message in turn: first the code-page text, second true for
// a marked UTF-8 run (given without its marks).
std::vector<std::pair<std::string, bool>> messageRuns(const std::string& text);
