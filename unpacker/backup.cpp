#include "backup.h"

#include <ctime>
#include <vector>

#include "archive/fileio/shown_path.h"
#include "archive/format/archive.h"
#include "archive/format/failure.h"
#include "archive/format/messages.h"
#include "archive/workers/transfer.h"

namespace {

// A new folder under unpack-backup named by the local date and time, with a
// number behind it when one of that second is there.
std::string newFolderName() {
    std::time_t now = std::time(nullptr);
    char stamp[32] = "00000000-000000";
    if (const std::tm* t = std::localtime(&now)) std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", t);
    std::string name = std::string("unpack-backup\\") + stamp;
    for (int n = 2; isDirectory(name); ++n) name = std::string("unpack-backup\\") + stamp + "-" + std::to_string(n);
    return name;
}
// A folder of its own (txt or shp a volume of its own, or a link to one)
// is kept by a copy, and its file removed once the copy is whole; the
// unpack's flush at its end puts the copy on the disk with the rest.
bool copyAcross(const std::string& from, const std::string& to) {
    if (lastFileProblem().trouble != FileTrouble::OtherVolume) return false;
    {
        File source = File::open(from, OpenMode::Read);
        File copy = File::open(to, OpenMode::CreateNew);
        if (!source.isOpen() || !copy.isOpen()) return false;
        if (streamBytes(source, copy, -1) != CopyResult::Ok || !copy.closeForLaterFlush()) {
            copy.close();
            removeFile(to);
            return false;
        }
    }
    return removeFile(from);
}

// The folders made for a first file that could not be kept, from the
// file's own up to unpack-backup if it holds nothing else.
void removeEmptyFoldersAbove(std::string path) {
    for (size_t cut; (cut = path.rfind('\\')) != std::string::npos;) {
        path.resize(cut);
        if (!removeEmptyFolder(path)) return;
    }
}
}  // namespace

bool UnpackBackup::keep(const std::string& path, size_t size,
                        const std::function<const char*(size_t at, size_t n)>& expected) {
    {
        File old = File::open(path, OpenMode::Read);
        // Nothing there, or nothing we may read or have now: the write says which.
        if (!old.isOpen()) return false;
        bool cutOffsOwn = cutOffBegan_ != 0 && old.stamp().written >= cutOffBegan_;
        Holding holding = holdingOf(old, size, expected, cutOffsOwn);
        if (holding == Holding::Exactly) return true;
        if (holding == Holding::CutShort) {
            ++rewritten_;
            return false;
        }
    }
    bool fresh = folder_.empty();
    if (fresh) folder_ = newFolderName();
    std::string to = folder_ + "\\" + path;
    if (!makeFoldersFor(to) || !(moveFile(path, to) || copyAcross(path, to))) {
        FileProblem problem = lastFileProblem();
        if (fresh && kept_ == 0) {  // no empty folder left for each retry
            removeEmptyFoldersAbove(to);
            folder_.clear();
        }
        fail(withReason(couldNotWrite(to), to, problem));
    }
    ++kept_;
    return false;
}

bool UnpackBackup::keepIfChanged(const std::string& path, const char* bytes, size_t size) {
    return keep(path, size, [bytes](size_t at, size_t) { return bytes + at; });
}

bool UnpackBackup::keepIfChanged(const std::string& path, File& blob, size_t size) {
    std::vector<char> fresh;
    return keep(path, size, [&blob, &fresh](size_t, size_t n) -> const char* {
        fresh.resize(n);
        return blob.read(fresh.data(), n) == n ? fresh.data() : nullptr;
    });
}

std::string UnpackBackup::note() const {
    if (kept_ == 0) return "";
    return std::to_string(kept_) + (kept_ == 1 ? " changed file kept in " : " changed files kept in ") + shownPath(folder_);
}
