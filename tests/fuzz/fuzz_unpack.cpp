// The unpack job on mutated archive sets: no crash, nothing written outside
// the working directory or with a name that leaves its folder, the archive
// set untouched, one ending.
#include <cstdint>
#include <string>

#include "archive/archive.h"
#include "harness.h"
#include "unpacker/unpack_job.h"

namespace {
bool madeByUnpack(const std::string& path) {
    if (path == "shplist.txt" || path == "txtlist.txt" || path == "shp/" || path == "txt/") return true;
    if (path == "zubunpack.unfinished") return true;  // left by an unpack that failed
    for (const char* folder : {"shp", "txt"}) {
        std::string prefix = std::string(folder) + "/";
        std::string ext = std::string(".") + folder;
        if (path.rfind(prefix, 0) == 0 && path.size() >= prefix.size() + ext.size() &&
            path.compare(path.size() - ext.size(), ext.size(), ext) == 0) {
            std::string name = path.substr(prefix.size(), path.size() - prefix.size() - ext.size());
            return name.size() <= 8 && isPlainMemberName(name);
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
    for (const auto& [path, bytes] : after) {
        auto was = before.find(path);
        if (path.rfind("DATA", 0) == 0) {
            if (leftovers) continue;
            if (was == before.end() || was->second != bytes) fail("the archive set changed: " + path);
        } else if (was == before.end() && !madeByUnpack(path)) {
            fail("made a file it should not: " + path);
        }
    }
    sandbox.leave();
    return 0;
}
