// Windows only: the program's text for the system's wide calls, so that a
// name outside the code page shows in its own letters.
#pragma once

#include <string>

// The code page's bytes read as the system's ANSI code page, a marked UTF-8
// run (codepage.h) as UTF-8.
std::wstring wideText(const std::string& text);
// The wide text in the given code page, letters it lacks as "?".
std::string inCodePage(const std::wstring& text, unsigned codePage);
