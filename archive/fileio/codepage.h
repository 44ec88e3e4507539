// The game's names are bytes of the Windows ANSI code page, Windows-1252 on
// the Western systems it was made for. Files under Linux and text saved as
// UTF-8 name the same letters in UTF-8.
#pragma once

#include <string>

// The UTF-8 form of Windows-1252 text. The five bytes Windows-1252 leaves
// open stand for the control characters of the same number, as Windows maps
// them.
std::string utf8FromWindows1252(const std::string& text);

// The Windows-1252 bytes of UTF-8 text; false when it is not UTF-8 or holds
// a character that Windows-1252 does not have.
bool windows1252FromUtf8(const std::string& utf8, std::string& text);

// True when text holds a byte above 0x7F and is UTF-8 throughout.
bool isUtf8BeyondAscii(const std::string& text);
