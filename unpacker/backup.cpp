#include "backup.h"

#include <atomic>
#include <thread>

#include "archive/platform/shown_path.h"
#include "archive/workers/transfer.h"

Found UnpackBackup::lookAt(const std::string& path, const std::function<bool(File& old)>& holds) {
    File old = File::open(path, OpenMode::Read);
    if (!old.isOpen())
        return old.problem().trouble == FileTrouble::Missing ? Found{Finding::Nothing, {}}
                                                             : Found{Finding::Unreadable, old.problem()};
    return {holds(old) ? Finding::Same : Finding::Other, {}};
}

Found UnpackBackup::counted(Found found) {
    if (found.is == Finding::Other) commit_.willKeep();
    return found;
}

Found UnpackBackup::look(const std::string& path, const std::function<bool(File& old)>& holds) {
    return counted(lookAt(path, holds));
}

void UnpackBackup::lookAtAll(std::vector<Look>& looks, File& blob, const std::string& blobPath) {
    // A blob that cannot be sought leaves the look to the member's own turn,
    // which stops at its blob.
    auto lookAtIn = [](Look& look, File& from, char* room) {
        if (from.seek(look.offset) != look.offset) return false;
        look.found = lookAt(look.path, [&](File& old) { return holdsSameBytesHere(old, from, look.size, room); });
        return true;
    };
    for (Look& look : looks) look.looked = false;
    // Each thread takes the next member as it is done with its last, so
    // that neither waits for the other but at the run's last member.
    std::atomic<size_t> next{0};
    auto takeTurns = [&](File& from, char* room) {
        for (size_t k = next++; k < looks.size(); k = next++) looks[k].looked = lookAtIn(looks[k], from, room);
    };
    char* room = lentCompareRoom();  // a thread_local named on the other thread would be that thread's
    std::thread other([&] {
        try {
            File own = File::open(blobPath, OpenMode::Compared);
            // Where the system refuses a second opening, this thread leaves
            // every member to the first.
            if (own.isOpen()) takeTurns(own, room);
        } catch (...) {
            // No memory for the handles or a look: the member it held is
            // looked at in its own turn.
        }
    });
    // Joined on every way out, a throwing look here included: a thread still
    // joinable at its end would end the process.
    struct Joined {
        std::thread& thread;
        ~Joined() {
            if (thread.joinable()) thread.join();
        }
    } joined{other};
    takeTurns(blob, nullptr);
    other.join();
}

Found UnpackBackup::foundAt(const std::string& path, const char* bytes, size_t size) {
    return look(path, [bytes, size](File& old) { return holdsExactly(old, bytes, size); });
}

Found UnpackBackup::foundAt(const std::string& path, File& blob, const std::string& blobPath, size_t size) {
    return look(path, [&](File& old) { return holdsSameBytes(old, path, blob, blobPath, size); });
}

std::string UnpackBackup::note() const {
    int64_t kept = commit_.kept();
    if (kept == 0) return "";
    return std::to_string(kept) + (kept == 1 ? " changed file kept in " : " changed files kept in ") + shownPath(folder());
}
