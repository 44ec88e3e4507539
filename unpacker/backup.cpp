#include "backup.h"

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

void UnpackBackup::lookAtBoth(Look (&looks)[2], File& blob, const std::string& blobPath) {
    // A blob that cannot be sought leaves the look to the member's own turn,
    // which stops at its blob.
    auto lookAtIn = [](Look& look, File& from, char* room) {
        if (from.seek(look.offset) != look.offset) return false;
        look.found = lookAt(look.path, [&](File& old) { return holdsSameBytesHere(old, from, look.size, room); });
        return true;
    };
    char* room = lentCompareRoom();  // a thread_local named on the other thread would be that thread's
    bool second = false;
    std::thread other([&] {
        try {
            File own = File::open(blobPath, OpenMode::Compared);
            second = own.isOpen() && lookAtIn(looks[1], own, room);
        } catch (...) {
            // No memory for the handles: this thread looks at it after its own.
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
    looks[0].looked = lookAtIn(looks[0], blob, nullptr);
    other.join();
    // Where the system refuses a second opening, the second follows the first here.
    looks[1].looked = second || lookAtIn(looks[1], blob, nullptr);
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
