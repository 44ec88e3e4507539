#include "backup.h"

#include <vector>

#include "archive/platform/shown_path.h"
#include "archive/workers/transfer.h"

Found UnpackBackup::look(const std::string& path, size_t size,
                         const std::function<const char*(size_t at, size_t n)>& expected) {
    File old = File::open(path, OpenMode::Read);
    if (!old.isOpen()) return lastFileProblem().trouble == FileTrouble::Missing ? Found::Nothing : Found::Unreadable;
    if (holdsExactly(old, size, expected)) return Found::Same;
    commit_.willKeep();
    return Found::Other;
}

Found UnpackBackup::keepIfChanged(const std::string& path, const char* bytes, size_t size) {
    return look(path, size, [bytes](size_t at, size_t) { return bytes + at; });
}

Found UnpackBackup::keepIfChanged(const std::string& path, File& blob, size_t size) {
    std::vector<char> fresh;
    return look(path, size, [&blob, &fresh](size_t, size_t n) -> const char* {
        fresh.resize(n);
        return blob.read(fresh.data(), n) == n ? fresh.data() : nullptr;
    });
}

std::string UnpackBackup::note() const {
    int64_t kept = commit_.kept();
    if (kept == 0) return "";
    return std::to_string(kept) + (kept == 1 ? " changed file kept in " : " changed files kept in ") + shownPath(folder());
}
