#include "backup.h"

#include "archive/platform/shown_path.h"
#include "archive/workers/transfer.h"

Found UnpackBackup::look(const std::string& path, const std::function<bool(File& old)>& holds) {
    File old = File::open(path, OpenMode::Read);
    if (!old.isOpen())
        return old.problem().trouble == FileTrouble::Missing ? Found{Finding::Nothing, {}}
                                                             : Found{Finding::Unreadable, old.problem()};
    if (holds(old)) return {Finding::Same, {}};
    commit_.willKeep();
    return {Finding::Other, {}};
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
