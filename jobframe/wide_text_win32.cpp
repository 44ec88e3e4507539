/*
 * Converts between code pages and UTF-16 in two calls: the first measures, the second fills a
 * string of that size.
 */
#include <windows.h>

#include "archive/platform/codepage.h"
#include "wide_text.h"

namespace {
std::wstring wideFrom(const std::string& bytes, UINT codePage) {
    int n = MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    // The explicit length keeps a terminator out of the count; empty or failed input leaves n at 0
    // and the result empty.
    if (n > 0) MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), &wide[0], n);
    return wide;
}
}  // namespace

std::wstring wideText(const std::string& text) {
    std::wstring wide;
    // One text may mix both encodings, so each run is converted by itself.
    for (const auto& run : messageRuns(text)) wide += wideFrom(run.first, run.second ? CP_UTF8 : CP_ACP);
    return wide;
}

std::string inCodePage(const std::wstring& text, unsigned codePage) {
    int wide = static_cast<int>(text.size());
    // The last two arguments must be null when codePage is UTF-8, or the call fails.
    int n = WideCharToMultiByte(codePage, 0, text.data(), wide, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    if (n > 0) WideCharToMultiByte(codePage, 0, text.data(), wide, &out[0], n, nullptr, nullptr);
    return out;
}
