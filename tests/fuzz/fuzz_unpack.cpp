// The unpack job on mutated archive sets: no crash, nothing written outside
// the working directory or with a name that leaves its folder, the archive
// set untouched, one ending.
#include <cstdint>
#include <set>
#include <string>

#include "archive/format/archive.h"
#include "harness.h"
#include "unpacker/unpack_job.h"

namespace {
bool madeByUnpack(const std::string& path) {
    if (path == "shplist.txt" || path == "txtlist.txt" || path == "shp/" || path == "txt/") return true;
    if (path == "zubunpack.unfinished") return true;  // left by an unpack that failed
    // The tools' record of the set it took apart, and the game's own members.
    if (path == "zub-set.txt" || path == "zub-base.txt") return true;
    for (const char* folder : {"shp", "txt"}) {
        std::string prefix = std::string(folder) + "/";
        std::string ext = std::string(".") + folder;
        if (path.rfind(prefix, 0) == 0 && path.size() >= prefix.size() + ext.size() &&
            path.compare(path.size() - ext.size(), ext.size(), ext) == 0) {
            std::string name = path.substr(prefix.size(), path.size() - prefix.size() - ext.size());
            // A byte above 0x7F of the index's name is one character of the
            // file's (UTF-8) name.
            size_t characters = 0;
            for (char c : name) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
            return characters <= 8 && isPlainMemberName(name);
        }
    }
    return false;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzSandbox sandbox;
    sandbox.fresh();
    writeFuzzSet(parseFuzzSet(data, size));
    auto before = treeNow();

    CountingReporter r;
    UnpackJob::run(r);

    checkOneEnding(r);
    if (!sandbox.strays().empty()) fail("wrote outside the working directory: " + sandbox.strays().front());
    // What an interrupted repack left is put right before the unpack: then
    // the archive set may change, and is checked by the crash tests.
    bool leftovers = hasRepackLeftovers(before);
    std::map<std::string, std::string> after = treeNow();
    if (r.finishes > 0 && after.count("zubunpack.unfinished")) fail("a finished unpack left its mark");
    // What a second unpack keeps: the bytes of files it replaced.
    std::multiset<std::string> kept;
    for (const auto& [path, bytes] : after)
        if (path.rfind("unpack-backup/", 0) == 0 && path.back() != '/') kept.insert(bytes);
    for (const auto& [path, bytes] : after) {
        auto was = before.find(path);
        if (path.rfind("DATA", 0) == 0) {
            if (leftovers) continue;
            if (was == before.end() || was->second != bytes) fail("the archive set changed: " + path);
        } else if (path.rfind("unpack-backup/", 0) == 0) {
            continue;  // checked below, from the files it keeps
        } else if (was == before.end() && !madeByUnpack(path)) {
            fail("made a file it should not: " + path);
        }
    }
    // Nothing lost: a loose file that the unpack changed or took away is kept.
    for (const auto& [path, bytes] : before) {
        if (path.back() == '/' || path.rfind("DATA", 0) == 0 || path == "zubunpack.unfinished") continue;
        auto now = after.find(path);
        if (now != after.end() && now->second == bytes) continue;
        auto k = kept.find(bytes);
        if (k == kept.end()) fail("a loose file was lost: " + path);
        kept.erase(k);
    }
    sandbox.leave();
    return 0;
}
