/*
 * Turns text between Windows-1252 and UTF-8, and marks and splits messages that mix the two. One
 * table serves both directions: indexed by the byte one way, searched for the code point the
 * other. The functions that take UTF-8 apart step through nextCodePoint(), which moves their
 * position only on success, so they must stop at its first false.
 */
#include "codepage.h"

#include <cstdint>

namespace {

// The characters of the bytes 0x80..0x9F; from 0xA0 on a byte is its own
// code point.
const uint16_t k80to9F[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                              0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                              0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                              0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// The next character of utf8 from at, moved past it; false when the bytes
// there are no UTF-8 (overlong forms and surrogates included).
bool nextCodePoint(const std::string& utf8, size_t& at, uint32_t& code) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(utf8[i]); };
    unsigned char lead = byte(at);
    // 0xC0 and 0xC1 could only begin overlong forms, and 0xF5 up only codes past 0x10FFFF; these
    // and stray continuation bytes get length 0.
    size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                                  : lead >= 0xF0 && lead <= 0xF4                                    ? 4
                                                                                                   : 0;
    if (length == 0 || at + length > utf8.size()) return false;
    // The mask keeps the lead byte's own bits: for E2 82 AC it is 0x0F, which leaves 2; the next
    // two bytes make that 0x82, then 0x20AC.
    code = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return false;
        code = code << 6 | (byte(at + i) & 0x3F);
    }
    static const uint32_t kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    at += length;
    return true;
}

}  // namespace

std::string utf8FromWindows1252(const std::string& text) {
    if (isAscii(text)) return text;  // one copy
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out += c;
            continue;
        }
        unsigned u = b < 0xA0 ? k80to9F[b - 0x80] : b;
        // The highest character here is 0x2122, so three bytes are always enough.
        if (u < 0x800) {
            out += static_cast<char>(0xC0 | (u >> 6));
        } else {
            out += static_cast<char>(0xE0 | (u >> 12));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        }
        out += static_cast<char>(0x80 | (u & 0x3F));
    }
    return out;
}

// On false, text holds what was converted before the refused character.
bool windows1252FromUtf8(const std::string& utf8, std::string& text) {
    text.clear();
    for (size_t at = 0; at < utf8.size();) {
        uint32_t code = 0;
        if (!nextCodePoint(utf8, at, code)) return false;
        if (code < 0x80 || (code >= 0xA0 && code <= 0xFF)) {
            text += static_cast<char>(code);
            continue;
        }
        // U+0080 to U+009F are looked up too: U+0081 is found at 1 and gives byte 0x81, while
        // U+0080 is not in the table and is refused.
        size_t i = 0;
        while (i < 32 && k80to9F[i] != code) ++i;
        if (i == 32) return false;
        text += static_cast<char>(0x80 + i);
    }
    return true;
}

bool isUtf8BeyondAscii(const std::string& text) {
    bool beyond = false;
    for (size_t at = 0; at < text.size();) {
        uint32_t code = 0;
        if (!nextCodePoint(text, at, code)) return false;
        beyond = beyond || code >= 0x80;
    }
    return beyond;
}

std::string markedUtf8(const std::string& utf8) { return kUtf8Begin + utf8 + kUtf8End; }

// A marked b between plain a and c gives (a, false), (b, true), (c, false). An empty plain stretch
// gives no run, an empty marked one does.
std::vector<std::pair<std::string, bool>> messageRuns(const std::string& text) {
    std::vector<std::pair<std::string, bool>> runs;
    for (size_t at = 0; at < text.size();) {
        size_t begin = text.find(kUtf8Begin, at);
        if (begin == std::string::npos) begin = text.size();
        if (begin > at) runs.emplace_back(text.substr(at, begin - at), false);
        if (begin == text.size()) break;
        size_t end = text.find(kUtf8End, begin + 1);
        if (end == std::string::npos) end = text.size();  // a run cut short ends with the text
        runs.emplace_back(text.substr(begin + 1, end - begin - 1), true);
        at = end + 1;
    }
    return runs;
}
