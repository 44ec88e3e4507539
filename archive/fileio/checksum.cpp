#include "checksum.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace {

// Eight tables, so that the loop takes eight bytes a step (slicing-by-8):
// several times the speed of a bit at a time.
using Tables = std::array<std::array<uint32_t, 256>, 8>;

Tables makeTables(uint32_t polynomial) {
    Tables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        // The subtraction gives all ones when the low bit is set and 0 otherwise, so the
        // polynomial is applied without a branch.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (polynomial & (0u - (c & 1u)));
        t[0][i] = c;
    }
    // Table s holds a byte's effect after s more zero bytes, which is why the first of eight bytes
    // uses t[7] and the last t[0].
    for (size_t s = 1; s < 8; ++s)
        for (uint32_t i = 0; i < 256; ++i) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFFu];
    return t;
}

uint32_t sliced(const Tables& t, uint32_t crc, const void* data, size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    // Undoes the inversion that ended the previous call; a crc of 0 thus starts from all ones.
    uint32_t c = ~crc;
    for (; n >= 8; n -= 8, p += 8) {
        uint32_t lo = c ^ (uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24);
        c = t[7][lo & 0xFFu] ^ t[6][(lo >> 8) & 0xFFu] ^ t[5][(lo >> 16) & 0xFFu] ^ t[4][lo >> 24] ^ t[3][p[4]] ^
            t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    }
    for (; n > 0; --n, ++p) c = (c >> 8) ^ t[0][(c ^ *p) & 0xFFu];
    return ~c;
}

const Tables& ieee() {
    static const Tables t = makeTables(0xEDB88320u);
    return t;
}
const Tables& castagnoli() {
    static const Tables t = makeTables(0x82F63B78u);
    return t;
}

#if defined(__x86_64__)
// The instruction takes three cycles and a core starts one every cycle, so
// a single stream of them waits on itself: large runs go as three lanes of
// kLane bytes summed side by side, the second and third from 0, then joined.
// A sum moved over kLane zero bytes is linear in the sum, so the move is
// four tables of 256 entries, made once from the moves of its 32 bits.
constexpr size_t kLane = 4096;

struct LaneShift {
    uint32_t table[4][256];
};

__attribute__((target("sse4.2"))) LaneShift makeLaneShift() {
    uint32_t ofBit[32];
    for (int i = 0; i < 32; ++i) {
        uint64_t c = uint64_t{1} << i;
        for (size_t k = 0; k < kLane; k += 8) c = _mm_crc32_u64(c, 0);
        ofBit[i] = static_cast<uint32_t>(c);
    }
    LaneShift s{};
    for (int part = 0; part < 4; ++part)
        for (uint32_t b = 0; b < 256; ++b)
            for (int i = 0; i < 8; ++i)
                if ((b >> i) & 1u) s.table[part][b] ^= ofBit[8 * part + i];
    return s;
}

uint32_t movedOverLane(const LaneShift& s, uint32_t c) {
    return s.table[0][c & 0xFFu] ^ s.table[1][(c >> 8) & 0xFFu] ^ s.table[2][(c >> 16) & 0xFFu] ^ s.table[3][c >> 24];
}

uint64_t wordAt(const unsigned char* p) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    return word;
}

__attribute__((target("sse4.2"))) uint32_t crc32cByInstruction(uint32_t crc, const void* data, size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    uint64_t c = ~crc;
    if (n >= 3 * kLane) {
        static const LaneShift shift = makeLaneShift();
        for (; n >= 3 * kLane; n -= 3 * kLane, p += 3 * kLane) {
            uint64_t second = 0, third = 0;
            for (size_t k = 0; k < kLane; k += 8) {
                c = _mm_crc32_u64(c, wordAt(p + k));
                second = _mm_crc32_u64(second, wordAt(p + kLane + k));
                third = _mm_crc32_u64(third, wordAt(p + 2 * kLane + k));
            }
            uint32_t two = movedOverLane(shift, static_cast<uint32_t>(c)) ^ static_cast<uint32_t>(second);
            c = movedOverLane(shift, two) ^ static_cast<uint32_t>(third);
        }
    }
    for (; n >= 8; n -= 8, p += 8) c = _mm_crc32_u64(c, wordAt(p));
    auto c32 = static_cast<uint32_t>(c);
    for (; n > 0; --n, ++p) c32 = _mm_crc32_u8(c32, *p);
    return ~c32;
}
bool hasInstruction() {
    static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("sse4.2") != 0);
    return has;
}
#endif

}  // namespace

uint32_t crc32Update(uint32_t crc, const void* data, size_t n) { return sliced(ieee(), crc, data, n); }

uint32_t crc32cInSoftware(uint32_t crc, const void* data, size_t n) { return sliced(castagnoli(), crc, data, n); }

uint32_t crc32cUpdate(uint32_t crc, const void* data, size_t n) {
#if defined(__x86_64__)
    if (hasInstruction()) return crc32cByInstruction(crc, data, n);
#endif
    return crc32cInSoftware(crc, data, n);
}

std::string checksumLine(uint32_t crc) {
    char line[32];
    std::snprintf(line, sizeof line, "crc32 %08x\n", static_cast<unsigned>(crc));
    return line;
}

namespace {
// The line that ends a record of these bytes; written and checked alike.
std::string checksumLineOf(std::string_view body) { return checksumLine(crc32Update(0, body.data(), body.size())); }
}  // namespace

// Taken by value and appended to: a base of a hundred thousand members is
// some megabytes, which a copy would hold twice.
std::string withChecksumLine(std::string body) {
    body += checksumLineOf(body);
    return body;
}

bool readChecksummedLines(File& file, int64_t most, const std::string& magic, std::vector<std::string>& lines) {
    int64_t length = file.size();
    if (length <= 0 || length > most) return false;
    std::string bytes(static_cast<size_t>(length), '\0');
    if (file.read(&bytes[0], bytes.size()) != bytes.size()) return false;
    size_t last = bytes.rfind('\n', bytes.size() - 2);
    if (bytes.back() != '\n' || last == std::string::npos) return false;
    std::string_view body(bytes.data(), last + 1);
    if (checksumLineOf(body) != std::string_view(bytes).substr(last + 1) || body.rfind(magic, 0) != 0) return false;
    lines.clear();
    for (size_t at = magic.size(); at < body.size();) {
        size_t end = body.find('\n', at);
        lines.emplace_back(body.substr(at, end - at));
        at = end + 1;
    }
    return true;
}

bool readChecksummedLinesInSteps(File& file, int64_t most, const std::string& magic,
                                 const std::function<bool(std::string_view line)>& each, size_t step) {
    int64_t length = file.size();
    if (length <= 0 || length > most || step == 0) return false;
    std::string_view firstLine(magic.data(), magic.size() - (magic.empty() || magic.back() != '\n' ? 0 : 1));
    std::vector<char> bytes(step);
    std::string pending;  // the start of a line that the next step ends
    std::string held;     // the last whole line: the checksum line, if no other follows
    bool holding = false, first = true;
    uint32_t crc = 0;
    // The line before this one was not the last: summed and handed on.
    auto another = [&](std::string_view line) {
        if (holding) {
            crc = crc32Update(crc, held.data(), held.size());
            crc = crc32Update(crc, "\n", 1);
            if (first ? std::string_view(held) != firstLine : !each(held)) return false;
            first = false;
        }
        held.assign(line.data(), line.size());
        holding = true;
        return true;
    };
    for (;;) {
        size_t got = file.read(bytes.data(), step);
        if (file.failed()) return false;
        std::string_view in(bytes.data(), got);
        for (size_t end; (end = in.find('\n')) != std::string_view::npos; in.remove_prefix(end + 1)) {
            bool joined = !pending.empty();
            if (joined) pending.append(in.data(), end);
            if (!another(joined ? std::string_view(pending) : in.substr(0, end))) return false;
            pending.clear();
        }
        pending.append(in.data(), in.size());
        if (got < step) break;
    }
    if (!pending.empty() || !holding || first) return false;  // not ended by a line end, or no line past the first
    return held + "\n" == checksumLine(crc);
}
