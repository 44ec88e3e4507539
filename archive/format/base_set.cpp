#include "base_set.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string_view>

#include "archive.h"
#include "archive/fileio/checksum.h"

const char* const kBaseRecord = "zub-base.txt";

namespace {
const char kMagic[] = "zub-base 1\n";
const char* const kCategoryWords[2] = {"text", "shape"};
// Two categories of at most a few million members each.
constexpr int64_t kLongestBase = int64_t{1} << 30;
// Written in pieces of about this many bytes.
constexpr size_t kWrittenStep = size_t{64} * 1024;
// Longer than any line the record holds (an "of" line: three lengths and
// sums); a longer one is not the tools'.
constexpr size_t kLongestLine = 128;

// Decimal digits, moving at past them; false where none stand there or
// they say more than a length can be.
bool decimalAt(const char*& at, long long& value) {
    if (*at < '0' || *at > '9') return false;
    value = 0;
    for (; *at >= '0' && *at <= '9'; ++at) {
        if (value > (LLONG_MAX - 9) / 10) return false;
        value = value * 10 + (*at - '0');
    }
    return true;
}

// One to eight hex digits, moving at past them.
bool hexAt(const char*& at, unsigned& value) {
    value = 0;
    int digits = 0;
    for (;; ++at, ++digits) {
        char d = *at;
        int v = d >= '0' && d <= '9' ? d - '0' : d >= 'a' && d <= 'f' ? d - 'a' + 10 : d >= 'A' && d <= 'F' ? d - 'A' + 10 : -1;
        if (v < 0) break;
        if (digits == 8) return false;
        value = value << 4 | static_cast<unsigned>(v);
    }
    return digits > 0;
}

void appendDecimal(std::string& to, long long value) {
    char digits[24];
    size_t n = 0;
    if (value < 0) to += '-';
    auto v = value < 0 ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (n > 0) to += digits[--n];
}

std::string sumText(const FileSum& sum) {
    // A blank, up to 20 characters of length, a blank and 8 hex digits make 30, which fits with
    // the closing NUL.
    char text[40];
    std::snprintf(text, sizeof text, " %lld %08x", static_cast<long long>(sum.length), static_cast<unsigned>(sum.crc));
    return text;
}
}  // namespace

BaseMember::BaseMember(std::string_view name, int64_t length_, uint32_t crc_) : length(length_), crc(crc_) {
    // The index and the record hold no longer name (readIndexEntry, readBaseSet).
    nameSize_ = static_cast<uint8_t>(name.copy(name_, sizeof name_));
}

// Both categories share the table and the index, and only the blob differs: which 2 gives 2 for
// texts and 3 for shapes, the blobs' places in kArchiveFiles.
int categoryFileOf(int category, int which) { return which < 2 ? which : 2 + category; }

namespace {
// The record's text but its checksum line, handed to say a piece at a
// time: a line for each of many members.
template <typename Say>
void sayBaseSet(const BaseSet& base, Say&& say) {
    std::string piece = kMagic;
    if (base.carried) piece += "carried\n";
    for (int c = 0; c < 2; ++c) {
        const BaseCategory& cat = base.categories[c];
        if (!cat.known) continue;
        piece += std::string("of ") + kCategoryWords[c];
        for (const FileSum& sum : cat.of) piece += sumText(sum);
        piece += "\n";
        // Written by hand, as it is read.
        for (const BaseMember& m : cat.members) {
            piece += kCategoryWords[c];
            piece += ' ';
            appendDecimal(piece, m.length);
            piece += ' ';
            for (int shift = 28; shift >= 0; shift -= 4) piece += "0123456789abcdef"[(m.crc >> shift) & 0xf];
            piece += ' ';
            piece += m.name();
            piece += '\n';
            if (piece.size() >= kWrittenStep && !say(piece)) return;
        }
    }
    say(piece);
}
}  // namespace

std::string baseSetText(const BaseSet& base) {
    std::string body;
    sayBaseSet(base, [&body](std::string& piece) {
        body += piece;
        piece.clear();
        return true;
    });
    return withChecksumLine(std::move(body));
}

bool writeBaseSet(File& to, const BaseSet& base) {
    uint32_t crc = 0;
    bool wrote = true;
    sayBaseSet(base, [&](std::string& piece) {
        crc = crc32Update(crc, piece.data(), piece.size());
        wrote = to.write(piece.data(), piece.size());
        piece.clear();
        return wrote;
    });
    std::string line = checksumLine(crc);
    return wrote && to.write(line.data(), line.size());
}

BaseSet readBaseSet(const bool (&withMembers)[2]) {
    BaseSet base;
    File file = File::open(kBaseRecord, OpenMode::Read);
    if (!file.isOpen()) {
        base.unreadable = file.problem().trouble != FileTrouble::Missing;
        return base;
    }
    // Read in steps, and only the members asked for held: a base of a
    // hundred thousand members is megabytes of text, which most unpacks
    // need nothing of but its "of" lines.
    BaseSet read;
    int current = -1;
    auto line = [&](std::string_view text) {
        if (text == "carried" && current == -1 && !read.carried) {
            read.carried = true;
            return true;
        }
        // A line a member's: read by hand, since it is one of many (a
        // scan's parse of its format costs more than the rest of the line).
        if (text.size() > kLongestLine) return false;
        char bytes[kLongestLine + 1];
        text.copy(bytes, text.size());
        bytes[text.size()] = '\0';
        std::string_view word(bytes, std::min(text.find(' '), text.size()));
        if (word.empty() || word.size() > 7) return false;
        int c = word == "of" ? -2 : word == kCategoryWords[0] ? 0 : word == kCategoryWords[1] ? 1 : -1;
        const char* rest = bytes + word.size();
        while (*rest == ' ') ++rest;
        if (c == -2) {
            char category[8] = {};
            long long l[3];
            unsigned k[3];
            char tail = 0;
            if (std::sscanf(rest, "%7s %lld %8x %lld %8x %lld %8x%c", category, &l[0], &k[0], &l[1], &k[1], &l[2], &k[2],
                            &tail) != 7)
                return false;
            current = std::string(category) == kCategoryWords[0] ? 0 : std::string(category) == kCategoryWords[1] ? 1 : -1;
            if (current < 0 || read.categories[current].known) return false;
            read.categories[current].known = true;
            for (int i = 0; i < kCategoryFileCount; ++i) read.categories[current].of[i] = {l[i], k[i], {}};
            return true;
        }
        if (c < 0 || c != current) return false;
        long long length = -1;
        unsigned crc = 0;
        // The name is all that follows one blank: it may hold blanks itself.
        if (!decimalAt(rest, length) || *rest++ != ' ' || !hexAt(rest, crc) || *rest != ' ') return false;
        std::string_view name(rest + 1);
        if (name.empty() || name.size() > kNameBytes) return false;
        if (withMembers[c]) read.categories[c].members.emplace_back(name, length, static_cast<uint32_t>(crc));
        return true;
    };
    if (!readChecksummedLinesInSteps(file, kLongestBase, kMagic, line)) {
        base.unreadable = file.failed();
        return base;
    }
    return read;
}
