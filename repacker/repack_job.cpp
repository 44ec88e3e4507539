#include "repack_job.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/commit/commit.h"
#include "archive/platform/codepage.h"
#include "archive/fileio/file_hints.h"
#include "archive/fileio/file_holders.h"
#include "archive/fileio/file_paths.h"
#include "archive/fileio/same_file.h"
#include "archive/platform/shown_path.h"
#include "archive/format/archive.h"
#include "archive/format/failure.h"
#include "archive/format/kept_set.h"
#include "archive/format/messages.h"
#include "archive/workers/member_queue.h"
#include "archive/workers/parallel.h"
#include "archive/workers/transfer.h"
#include "jobframe/stop_request.h"
#include "jobs/job_steps.h"

namespace {

constexpr int64_t kLimit = INT32_MAX;  // sizes and offsets are signed 32-bit on disk
// A listing of fewer names reads in less time than a thread takes to start
// under Wine (a repack of 2,000 members there took 5 % longer with it).
constexpr int32_t kReadAheadFrom = 10000;

// The rest of a faulty line, as far as a hint needs it.
std::string restOfLine(NameList& list, std::string start) {
    char c = 0;
    while (start.size() < 64 && start.find_first_of("\r\n") == std::string::npos && list.read(&c, 1) == 1) start += c;
    return start;
}

// ---- What the checks find and hold -------------------------------------------

// The members a list names, in list order. Each is held open from the checks
// to its packing, so that nobody can take it away in between, as far as the
// number of open files allows; past that a member is only looked at (it is
// there, a plain file: on POSIX also readable, on Windows as its folder's
// listing shows it) and opened when its turn comes, as is a name listed
// again. Either way nothing is replaced before every member is packed.
struct ListedMembers {
    std::vector<std::string> names;  // each was a line of its own, ended by CR LF
    // held[i] holds names[i], or is empty; most members of a large set are
    // past the open slots, and a pointer costs them less than a closed File.
    std::vector<std::unique_ptr<File>> held;
    std::vector<int64_t> sizes;  // as the checks found them
    int64_t total = 0;           // the length of the blob they make
    int64_t shared = 0;          // names that name a file an earlier line named
    std::string firstShared;
    // For a name whose file is a second name (a hard link) of an earlier
    // line's file: that line, whose path the file is read by; else itself.
    // Empty while there is none, which costs a large set nothing.
    std::vector<uint32_t> readAs;
    size_t readAsOf(size_t at) const { return readAs.empty() ? at : readAs[at]; }
};

// Another listed member (not at) whose held file is the file at path under
// another name (a folder deduplicated with hard links), or the count of
// members when none.
size_t heldUnderAnotherName(const ListedMembers& members, size_t at, const std::string& path) {
    size_t count = members.names.size();
    FileStamp wanted = stampAt(path);
    if (!wanted.known()) return count;
    for (size_t j = 0; j < count; ++j) {
        if (j == at || !members.held[j] || !members.held[j]->isOpen()) continue;
        FileStamp s = members.held[j]->stamp();
        if (s.volume == wanted.volume && s.file == wanted.file) return j;
    }
    return count;
}

// A set checked while it is packed holds none.
File takeHeld(ListedMembers& members, size_t at) {
    if (at >= members.held.size()) return File();
    std::unique_ptr<File> held = std::move(members.held[at]);
    return held ? std::move(*held) : File();
}

// Everything a repack touches, opened by the checks and held, exclusively,
// until the commit: no other program can take a file away halfway. The old
// archive files are only read; what the repack writes goes to their new
// versions, which the commit makes the archive set.
struct HeldSet {
    File table;      // opened for writing as well, so that the checks know it can be replaced
    File index;
    File textList;   // read by the checks, held so that it cannot change under the repack
    File shapeList;
    File textBlob;
    File shapeBlob;
    File* newTable = nullptr;  // the new versions, owned by the commit
    File* newIndex = nullptr;
    File* newTextBlob = nullptr;
    File* newShapeBlob = nullptr;
    SetSums current;  // what the four archive files hold now
    KnownSet known;   // what the tools know of them and of the kept set
    bool keepAnew[kArchiveFileCount] = {};  // this file is the game's own: keep it in zub-original
    bool noLongerKept = false;  // no kept set, and DATA holds the tools' set: nothing to keep
    CategoryTable oldTable;
    CategoryTable repacked;
    IndexLayout layout;  // of the index as it is
    int64_t indexLength = 0;
    int64_t commitBytes = 0;  // the disk space the new versions and the commit's notes take
    ListedMembers texts;
    ListedMembers shapes;
};

// A name of a list without a mark whose bytes are UTF-8 beyond ASCII, as
// Notepad saves a list by default: read as the letters they spell where
// that file exists and the bytes' ANSI reading names none (too long to be
// a name, or no file); otherwise as the bytes, as any other name. Looked
// up only for such names, which are few.
std::string unmarkedName(const CategoryFiles& files, const std::string& bytes, const char* listPath, int64_t line) {
    std::string letters;
    bool spelled = windows1252FromUtf8(bytes, letters) && letters.size() <= kNameBytes && isPlainMemberName(letters);
    bool bytesName = bytes.size() <= kNameBytes;
    if (spelled && (!bytesName || readableFileLength(memberPath(files.category, bytes)) < 0) &&
        readableFileLength(memberPath(files.category, letters)) >= 0)
        return letters;
    if (!bytesName) {
        std::string hint = lineHint(bytes, files.category);
        fail(lineTooLong(listPath, line, bytes) + (hint.empty() ? "" : "\n" + hint));
    }
    return bytes;
}

// Reads a whole name list, each name checked as the packing will use it.
// A list saved as editors save it reads as the names it holds: a last line
// without its end, LF alone, a UTF-8 list marked so (a byte-order mark at
// its start) by the Windows-1252 names of its letters, and one without the
// mark as unmarkedName() says. expected is the count the category table
// gives.
void readNames(NameList& list, const CategoryFiles& files, ListedMembers& members, int64_t expected) {
    const char* listPath = files.list;
    int64_t length = list.size();
    // Space for as many names as the table counts (each has its 16 bytes in
    // the index, and no list of length bytes holds more than length): grown
    // step by step, the names would be moved to new memory at each step, and
    // memory new to this process is dear to touch. Space past the last name
    // is never touched, so it costs nothing.
    members.names.reserve(static_cast<size_t>(std::max<int64_t>(0, std::min(expected, length))));
    int64_t consumed = 0;
    ListSaved saved = readListStart(list, consumed);
    if (list.failed()) fail(couldNotRead(listPath), listPath, list.problem());
    if (saved == ListSaved::Utf16) fail(listInUtf16(listPath));
    bool utf8 = saved == ListSaved::Utf8;
    // A name's letters take up to 3 bytes each in UTF-8, marked or not.
    size_t longestLine = 3 * kNameBytes;
    std::string name, ansi;
    for (int64_t line = 1; consumed < length; ++line) {
        NameLine result = readNameLine(list, consumed, name, longestLine);
        if (list.failed()) fail(couldNotRead(listPath), listPath, list.problem());
        if (result != NameLine::Ok) {
            char two[2] = {};
            bool crCrLf = result == NameLine::NoLf && list.seek(consumed - 1) == consumed - 1 &&
                          list.read(two, 2) == 2 && two[0] == '\r' && two[1] == '\n';
            std::string whole = restOfLine(list, name);
            std::string hint = crCrLf ? kCrCrLfHint : lineHint(whole, files.category);
            std::string message = result == NameLine::TooLong
                                      ? lineTooLong(listPath, line, whole.substr(0, whole.find_first_of("\r\n")))
                                      : lineWithoutCrLf(listPath, line);
            fail(message + (hint.empty() ? "" : "\n" + hint));
        }
        if (utf8) {
            if (!windows1252FromUtf8(name, ansi)) fail(notInWindows1252(listPath, line, name));
            name.swap(ansi);
            if (name.size() > kNameBytes) fail(lineTooLong(listPath, line, name));
        } else if (name.size() > kNameBytes || isUtf8BeyondAscii(name)) {
            name = unmarkedName(files, name, listPath, line);
        }
        if (!isPlainMemberName(name)) fail(notAFileName(listPath, line, name));
        members.names.push_back(name);
    }
}

// Which line first names each member's file (a name listed again, in any
// letter case, is the same file), counted in members.shared.
std::vector<uint32_t> countNamesListedAgain(const CategoryFiles& files, ListedMembers& members) {
    size_t count = members.names.size();
    // Every member of a category lies in one folder under one extension, and
    // a key is made letter by letter: two names' keys tell their files', and
    // a name's key, unlike its path's, fits a string's own room.
    std::vector<uint32_t> firstListing =
        firstOfSameFile(count, [&](size_t i) { return sameFileKey(members.names[i]); });
    members.shared = 0;
    members.firstShared.clear();
    for (size_t i = 0; i < count; ++i)
        if (firstListing[i] != i && members.shared++ == 0)
            members.firstShared = memberPath(files.category, members.names[i]);
    return firstListing;
}

// Every listed member opens for reading, and its size is found. Up to
// openSlots members stay open for the packing. The members are looked at
// on two threads, and what was found is judged in list order.
void checkMembers(const CategoryFiles& files, ListedMembers& members, size_t& openSlots, JobReporter& reporter) {
    size_t count = members.names.size();
    // A name listed again is the same file; its first listing holds it.
    std::vector<uint32_t> firstListing = countNamesListedAgain(files, members);
    // The first listings the open slots hold get a File, made on this thread,
    // which also frees them (see MemberReader::read).
    members.held.resize(count);
    for (size_t i = 0; i < count; ++i) {
        bool isNew = firstListing[i] == i;
        if (isNew && openSlots > 0) {
            members.held[i] = std::make_unique<File>();
            --openSlots;
        }
    }
    members.sizes.assign(count, -1);
    forEachMember(count, [&](size_t i) {
        if (firstListing[i] != i) return;
        std::string path = memberPath(files.category, members.names[i]);
        if (File* held = members.held[i].get()) {
            *held = File::open(path, OpenMode::Read);
            members.sizes[i] = held->isOpen() ? held->size() : -1;
        } else {
            members.sizes[i] = listedFileLength(path);
        }
    }, [&](size_t begun) { reporter.stillChecking(checkingProgress(begun, count, files.category)); });

    members.readAs.clear();
    for (size_t i = 0; i < count; ++i) {
        int64_t size = members.sizes[i] = members.sizes[firstListing[i]];
        std::string path = memberPath(files.category, members.names[i]);
        size_t linked = size < 0 && firstListing[i] == i ? heldUnderAnotherName(members, i, path) : count;
        if (linked < count) {
            // One file under two names, held by the other line (whichever
            // thread opened it first): it is held for the earlier of the
            // two, and the later is read by the earlier's name.
            size_t first = std::min(i, linked), later = std::max(i, linked);
            if (linked > i) members.held[i] = std::move(members.held[linked]);
            size = members.sizes[i] = members.sizes[linked];
            if (members.readAs.empty())
                for (size_t k = 0; k < count; ++k) members.readAs.push_back(static_cast<uint32_t>(k));
            members.readAs[later] = static_cast<uint32_t>(first);
            if (members.shared++ == 0) members.firstShared = memberPath(files.category, members.names[later]);
        }
        if (size < 0) {
            // The File refused says why; a length from a folder's listing says
            // not, and an open says it here.
            FileProblem why = members.held[i] ? members.held[i]->problem() : FileProblem{};
            if (why.trouble == FileTrouble::None) why = File::open(path, OpenMode::Read).problem();
            bool twice = readableFileLength(path + "." + files.folder) >= 0;
            failMember(files.category, path, why,
                       memberNameHint(files.category, static_cast<int64_t>(i) + 1, members.names[i], twice));
        }
    }
}

// Each member fits, alone and with the ones before it, into a blob that
// signed 32-bit offsets can describe; members.total is the blob's length.
void checkSizes(const CategoryFiles& files, ListedMembers& members) {
    members.total = 0;
    for (size_t i = 0; i < members.names.size(); ++i) {
        int64_t size = members.sizes[i];
        if (size > kLimit) fail(memberTooLarge(memberPath(files.category, members.names[i])));
        members.total += size;
        if (members.total > kLimit) fail(blobTooLarge(files.blob, memberPath(files.category, members.names[i])));
    }
}

// ---- The checks, one step each, in the order docs/repack.md lists them -------

// The first look into a folder of many members reads its listing while
// every thread of the checks waits: both are read on threads of their own
// from the moment the table gives the counts, while this one reads the
// lists.
struct ListingsAhead {
    explicit ListingsAhead(const IndexLayout& layout) {
        if (layout.texts >= kReadAheadFrom) texts.emplace(filesOf(Category::Text).folder);
        if (layout.shapes >= kReadAheadFrom) shapes.emplace(filesOf(Category::Shape).folder);
    }
    std::optional<ListingReadAhead> texts, shapes;
};

// The table holds its six records and no negative count; the index is long
// enough. Both are opened for writing as well, so that the checks know
// they can be replaced.
void checkTableAndIndex(HeldSet& set) {
    set.table = openOrFail(ArchivePaths::categoryTable, OpenMode::ReadWrite, couldNotOpen(ArchivePaths::categoryTable));
    if (!readCategoryTable(set.table, set.oldTable)) fail(kTableTooShort);
    set.layout = layoutOf(set.oldTable);
    if (set.layout.texts < 0 || set.layout.shapes < 0) fail(kRangeBackwards);
    set.index = openOrFail(ArchivePaths::entryIndex, OpenMode::ReadWrite, kIndexOpenFailed);
    set.indexLength = set.index.size();
    if (set.indexLength < set.layout.restAt()) fail(kIndexTooShort);
}

// Both lists read as name lists (readNames). A folder never unpacked is
// told so rather than that its text list is missing.
void readBothLists(HeldSet& set) {
    const CategoryFiles& texts = filesOf(Category::Text);
    const CategoryFiles& shapes = filesOf(Category::Shape);
    if (readableFileLength(texts.list) < 0 && readableFileLength(shapes.list) < 0 && !isDirectory(texts.folder) &&
        !isDirectory(shapes.folder))
        fail(withReason(couldNotOpen(texts.list), texts.list, FileProblem{FileTrouble::Missing, ""}) + "\n" +
             kNeverUnpacked);
    set.textList = openOrFail(texts.list, OpenMode::Read, couldNotOpen(texts.list));
    readNames(set.textList, texts, set.texts, set.layout.texts);
    set.shapeList = openOrFail(shapes.list, OpenMode::Read, couldNotOpen(shapes.list));
    readNames(set.shapeList, shapes, set.shapes, set.layout.shapes);
}

// Every listed file opens, and as many as the system lets a process keep
// open stay open until they are packed. A folder of many members has its
// listing read meanwhile (listings).
void checkListedMembers(HeldSet& set, ListingsAhead& listings, JobReporter& reporter) {
    size_t openSlots = openFileRoom(set.texts.names.size() + set.shapes.names.size());
    if (listings.texts) listings.texts->wait();
    checkMembers(filesOf(Category::Text), set.texts, openSlots, reporter);
    if (listings.shapes) listings.shapes->wait();
    checkMembers(filesOf(Category::Shape), set.shapes, openSlots, reporter);
}

// Sizes stay below 2 GiB, alone and in a blob; the entry numbers of the new
// counts fit the table's 32 bits.
void checkNumbers(HeldSet& set) {
    auto newTexts = static_cast<int64_t>(set.texts.names.size());
    auto newShapes = static_cast<int64_t>(set.shapes.names.size());
    int overflowing = repackedTable(set.oldTable, newTexts, newShapes, set.repacked);
    if (overflowing >= 0) fail(tableCannotNumber(overflowing, newTexts, newShapes));
}

void checkSizesAndNumbers(HeldSet& set) {
    checkSizes(filesOf(Category::Text), set.texts);
    checkSizes(filesOf(Category::Shape), set.shapes);
    checkNumbers(set);
}

// The blobs open for writing (the table and the index did), and the folder
// lets the commit rename over each archive file: a folder that refuses it
// would leave a record that no start could finish.
void checkArchiveFilesReplaceable(HeldSet& set) {
    set.textBlob = openOrFail(ArchivePaths::textBlob, OpenMode::ReadWrite, couldNotOpen(ArchivePaths::textBlob));
    set.shapeBlob = openOrFail(ArchivePaths::shapeBlob, OpenMode::ReadWrite, couldNotOpen(ArchivePaths::shapeBlob));
    for (const char* f : kArchiveFiles)
        if (!mayReplace(f)) fail(couldNotWrite(f), f, lastFileProblem());
}

// A game that runs holds archive files open without any lock we see on
// POSIX; replacing them under it would hand it a mix.
void checkNoOtherHolder(HeldSet& set) {
    FileHolder holder = otherHolderOf({ArchivePaths::entryIndex, ArchivePaths::categoryTable, ArchivePaths::textBlob,
                                       ArchivePaths::shapeBlob},
                                      {&set.index, &set.table, &set.textBlob, &set.shapeBlob});
    if (holder.pid != 0) fail(heldByOtherProgram(holder));
}

// The disk has room for the new versions, which lie beside the old files
// until the commit, and for the scratch copy of the index tail: in the
// room there is now, or, for a set checked while it is packed, in the room
// there was before the packing.
void checkDiskSpace(HeldSet& set, const RepackRoom& room) {
    int64_t rest = set.indexLength - set.layout.restAt();
    auto entries = static_cast<int64_t>(set.texts.names.size() + set.shapes.names.size());
    int64_t newVersionBytes = set.texts.total + set.shapes.total + entryPosition(entries) + rest +
                              std::max<int64_t>(0, set.table.size());
    set.commitBytes = roomForCommit(newVersionBytes);
    int64_t missing = repackSpaceMissing(set.commitBytes, set.indexLength - set.layout.shapesAt(), room);
    if (missing > 0) fail(notEnoughSpace("repack", missing));
}

// The checks of the members, their sizes and the disk space: everything
// that can be checked before the first byte is written, so that a set that
// cannot be repacked is left as it was; what they open stays open in set.
// A set checked before the packing makes them after the lists, and
// one checked while it is packed makes again, whole, when a check failed
// there (packWhileChecking).
void checkMembersAndRoom(HeldSet& set, ListingsAhead& listings, JobReporter& reporter) {
    checkListedMembers(set, listings, reporter);
    checkSizesAndNumbers(set);
    if (!set.textBlob.isOpen()) checkArchiveFilesReplaceable(set);
    checkNoOtherHolder(set);
    checkDiskSpace(set, repackRoomNow());
}

// The checks of a set checked while it is packed, before the packing: all
// but those of the members, which the packing makes as it reads each, and
// of the disk space, which waits for their lengths.
void checkAllButMembers(HeldSet& set) {
    countNamesListedAgain(filesOf(Category::Text), set.texts);
    countNamesListedAgain(filesOf(Category::Shape), set.shapes);
    checkNumbers(set);
    checkArchiveFilesReplaceable(set);
    checkNoOtherHolder(set);
}

// The new versions, the first files the repack makes.
void makeNewVersions(HeldSet& set, ArchiveCommit& commit) {
    set.newIndex = &commit.makeNewVersion(ArchivePaths::entryIndex);
    set.newTable = &commit.makeNewVersion(ArchivePaths::categoryTable);
    set.newTextBlob = &commit.makeNewVersion(ArchivePaths::textBlob);
    set.newShapeBlob = &commit.makeNewVersion(ArchivePaths::shapeBlob);
    // Written member by member, a few KiB at a time, from start to end.
    set.newTextBlob->writeInLargeSteps();
    set.newShapeBlob->writeInLargeSteps();
}

// The four archive files the checks hold, in the order of kArchiveFiles.
std::array<File*, kArchiveFileCount> heldArchiveFiles(HeldSet& set) {
    return {&set.table, &set.index, &set.textBlob, &set.shapeBlob};
}

// A file of DATA holds the game's own bytes where the tools left it so, or
// someone else wrote it since they last had it.
bool own(const HeldSet& set, size_t i) {
    return holdsGamesOwn(set.known.record, static_cast<int>(i), set.current.files[i]);
}

// Which files of DATA are the game's own and go into the kept set, judged
// file by file against what the tools last left there. A file changed by
// someone else since is refused: the lists and loose files belong to the
// set before the change, and packing them would write over it.
void judgeGamesOwn(HeldSet& set, JobReporter& reporter) {
    std::array<File*, kArchiveFileCount> held = heldArchiveFiles(set);
    set.known = readKnownSet(true);
    if (set.known.kept == KeptState::Rebuilt) reporter.note(shownPath(kKeptNoteRebuilt));
    std::vector<std::string> changed;
    for (size_t i = 0; i < kArchiveFileCount; ++i) {
        const FileSum& last = set.known.record.last.files[i];
        set.current.files[i] = currentSum(*held[i], set.known.knowsLast ? last : FileSum{});
        if (set.current.files[i].length < 0)
            fail(couldNotRead(kArchiveFiles[i]), kArchiveFiles[i], lastFileProblem());
        if (set.known.knowsLast && !listsBelongTo(set.known.record, static_cast<int>(i), set.current.files[i]))
            changed.push_back(baseName(kArchiveFiles[i]));
    }
    if (!changed.empty()) fail(setChangedSinceUnpacked(changed));

    // Without a record of what the tools last left (a folder of an earlier
    // version) every file counts as the game's own, as it always did; but a
    // kept set is then not replaced on a guess.
    bool allOwn = true;
    for (size_t i = 0; i < kArchiveFileCount; ++i)
        allOwn = allOwn && (!set.known.knowsLast || own(set, i));
    if (set.known.kept == KeptState::None) {
        // A kept set is the whole game's own set or none: the four files
        // of one delivery.
        for (bool& k : set.keepAnew) k = allOwn;
        set.noLongerKept = !allOwn;
        return;
    }
    for (size_t i = 0; i < kArchiveFileCount; ++i)
        set.keepAnew[i] = set.known.knowsLast && own(set, i) && set.current.files[i] != set.known.note.kept.files[i];
}

bool keepsAny(const HeldSet& set) {
    return std::find(std::begin(set.keepAnew), std::end(set.keepAnew), true) != std::end(set.keepAnew);
}

// Keeps the files judged the game's own in zub-original as part of the
// commit: a second name for each where the file system has them, else a
// copy, for which there must be room: freeForKept, as it was before the
// packing.
void keepGamesOwn(HeldSet& set, ArchiveCommit& commit, int64_t freeForKept) {
    std::array<File*, kArchiveFileCount> held = heldArchiveFiles(set);
    std::vector<size_t> toCopy;
    int64_t copyBytes = 0;
    for (size_t i = 0; i < kArchiveFileCount; ++i) {
        if (!set.keepAnew[i]) continue;
        // The kept name is the only one left after the commit: its bytes
        // must be on the disk, whoever wrote them last.
        if (!held[i]->flush()) fail(couldNotWrite(kArchiveFiles[i]), kArchiveFiles[i], held[i]->problem());
        if (commit.makeNewVersionAsLinkOf(keptPathOf(kArchiveFiles[i]), kArchiveFiles[i], set.current.files[i]))
            continue;
        toCopy.push_back(i);
        copyBytes += set.current.files[i].length;
    }
    // Counted as if on the volume of the new versions, which it mostly is.
    if (!toCopy.empty() && freeForKept >= 0 && copyBytes + set.commitBytes > freeForKept)
        fail(notEnoughSpace("repack", copyBytes + set.commitBytes - freeForKept));
    for (size_t i : toCopy) {
        commit.makeNewVersionAsCopyOf(keptPathOf(kArchiveFiles[i]), *held[i], kArchiveFiles[i]);
    }
}

// A write into the new version of an archive file failed: it is named with
// its folder (the kept set's has its name), and the system's cause.
[[noreturn]] void newVersionFailed(const char* archivePath) {
    std::string path = newVersionOf(archivePath);
    fail(couldNotWrite(path), path, lastFileProblem());
}

// The kept set's note and the set record as the commit will leave them:
// what is kept, and what this repack wrote, which is the tools' and not
// the game's own.
void writeKeptNoteAndRecord(const HeldSet& set, ArchiveCommit& commit) {
    SetRecord record = set.known.record;
    if (!set.known.knowsLast) {
        // A folder unpacked by an earlier version: its lists belong to the
        // set they are packed over, which counts as the game's own.
        record.unpacked = set.current;
        std::fill(std::begin(record.unpackedOwn), std::end(record.unpackedOwn), true);
    }
    for (size_t i = 0; i < kArchiveFileCount; ++i) {
        record.last.files[i] = commit.sumOf(kArchiveFiles[i]);
        if (record.last.files[i].length < 0) newVersionFailed(kArchiveFiles[i]);  // its last bytes did not go out
        record.gamesOwn[i] = false;
    }
    bool hasKept = set.known.kept != KeptState::None || keepsAny(set);
    if (hasKept) {
        KeptNote note;
        note.kept = set.known.kept != KeptState::None ? set.known.note.kept : SetSums{};
        for (size_t i = 0; i < kArchiveFileCount; ++i)
            if (set.keepAnew[i]) note.kept.files[i] = set.current.files[i];
        note.wrote = record.last;
        std::string text = keptNoteText(note);
        File& noteFile = commit.makeNewVersion(kKeptNote);
        if (!noteFile.write(text.data(), text.size())) fail(couldNotWrite(kKeptNote), kKeptNote, noteFile.problem());
        record.hasKept = true;
        record.kept = note.kept;
    }
    std::string text = setRecordText(record);
    File& recordFile = commit.makeNewVersion(kSetRecord);
    if (!recordFile.write(text.data(), text.size())) fail(couldNotWrite(kSetRecord), kSetRecord, recordFile.problem());
}

// ---- The packing phases ------------------------------------------------------

// Copies all of source to target's current position, through buffer; size
// is what the source held.
void appendWhole(const std::string& sourcePath, File& source, File& target, const char* targetPath,
                 MemberBuffer& buffer, int64_t& size) {
    CopyResult copied = copyWholeFile(source, target, buffer, size);
    if (copied == CopyResult::ReadFailed) fail(couldNotRead(sourcePath));
    if (copied == CopyResult::WriteFailed) newVersionFailed(targetPath);
}

// Where one category's members go, and how far they have come.
struct PackTarget {
    JobReporter& reporter;
    const CategoryFiles& files;
    EntryIndex& index;
    File& blob;
    int64_t offset = 0;
    MemberBuffer buffer;
    std::string status;  // the member's status line, in room kept for the next
};

// Puts one member behind the ones before it in the blob, from the bytes
// its queue read (InMemory) or else from its file, and writes its entry.
// Texts move the bar to the member's progress, shapes the gauge.
void packOne(PackTarget& to, ReadMember& m) {
    bool inMemory = m.outcome == ReadMember::Outcome::InMemory;
    if (!inMemory && !m.file.isOpen()) m.file = File::open(m.path, OpenMode::Read);
    if (!inMemory && !m.file.isOpen()) failMember(to.files.category, m.path, m.file.problem());
    to.status.assign("Repacking...").append(m.path);
    to.reporter.setStatus(to.status);
    if (to.files.category == Category::Text) to.reporter.setBarPosition(static_cast<int32_t>(m.progress));

    int64_t size = inMemory ? static_cast<int64_t>(m.length) : m.file.size();
    // A member checked here (packWhileChecking) that cannot fit is refused
    // before its bytes are copied, not after.
    if (size > kLimit || to.offset + size > kLimit) fail(memberTooLarge(m.path));
    if (inMemory && !to.blob.write(m.bytes.get(), m.length)) newVersionFailed(to.files.blob);
    if (!inMemory) appendWhole(m.path, m.file, to.blob, to.files.blob, to.buffer, size);
    // Grown since the checks or its open.
    if (size > kLimit || to.offset + size > kLimit) fail(memberTooLarge(m.path));
    if (!writeIndexEntry(to.index, m.name, static_cast<int32_t>(size), static_cast<int32_t>(to.offset)))
        newVersionFailed(ArchivePaths::entryIndex);
    to.offset += size;
    if (to.files.category == Category::Shape) to.reporter.setGauge(Gauge::Shape, static_cast<int>(m.progress));
}

void packQueued(PackTarget& to, MemberReader& queue) {
    while (!queue.empty()) {
        ReadMember m = queue.take();
        packOne(to, m);
        queue.done(m);
    }
}

// Packs the listed members into to.blob, back to back from offset 0, and
// writes their entries at the index's current position. Texts move the bar
// over the list's bytes, shapes the gauge over the list's count. Small members
// are read ahead on the queue's threads; a large one, or a name still in
// flight, waits until everything before it is packed; so do all members of
// a short list.
//
// checked: the checks before the packing found each member (its size, and
// perhaps its File held open). Unchecked (packWhileChecking), each is
// checked as it is read, its length the read's, and members.total is set.
// The queue is empty before and after.
void packMembers(PackTarget& to, ListedMembers& members, bool checked, MemberReader& queue) {
    auto count = static_cast<int64_t>(members.names.size());
    bool queued = members.names.size() >= member_queue::fewestQueued();
    int64_t consumed = 0;  // bytes of the list up to the end of this name's line
    for (size_t at = 0; at < members.names.size(); ++at) {
        stopIfRequested();
        const std::string& name = members.names[at];
        // A second name of an earlier line's file is read by that line's name.
        std::string path = memberPath(to.files.category, members.names[members.readAsOf(at)]);
        auto packed = static_cast<int64_t>(at) + 1;
        consumed += static_cast<int64_t>(name.size()) + 2;
        int64_t progress = to.files.category == Category::Text ? std::min(consumed, kLimit) : 100 * packed / count;
        // Unchecked, a member's length is its read's, and counts for
        // nothing in flight until it is read.
        auto size = checked ? static_cast<size_t>(members.sizes[at]) : 0;
        if (queued && size <= MemberReader::kLargest && !queue.holds(path)) {
            while (!queue.hasRoomFor(size)) {
                ReadMember m = queue.take();
                packOne(to, m);
                queue.done(m);
            }
            if (checked)
                queue.read(path, name, takeHeld(members, at), size, progress);
            else
                queue.readWhole(path, name, progress);
            continue;
        }
        packQueued(to, queue);
        ReadMember alone;
        alone.path = path;
        alone.name = name;
        alone.progress = progress;
        alone.file = takeHeld(members, at);
        packOne(to, alone);
    }
    packQueued(to, queue);
    if (!checked) members.total = to.offset;
}

// The scratch copy of the index tail, from its start. One that holds the
// tail already (the repack before left it, and the shapes' entries are as
// they were) is left as it is: emptying a file frees its blocks and writing
// it takes new ones, some tenths of a millisecond each on a disk that
// discards what is freed, more than the compare costs.
File scratchCopyOfTail(HeldSet& set) {
    int64_t tailStart = set.layout.shapesAt();
    int64_t tailLength = set.indexLength - tailStart;
    {
        File kept = File::open(ArchivePaths::scratchCopy, OpenMode::Read);
        // Any failure here only means the copy is written anew below.
        if (kept.isOpen() && set.index.seek(tailStart) == tailStart &&
            holdsSameBytes(kept, ArchivePaths::scratchCopy, set.index, ArchivePaths::entryIndex,
                           static_cast<size_t>(tailLength)))
            return kept;
    }
    File scratch = openOrFail(ArchivePaths::scratchCopy, OpenMode::Create, couldNotOpen(ArchivePaths::scratchCopy));
    if (set.index.seek(tailStart) != tailStart) fail(couldNotRead(ArchivePaths::entryIndex));
    CopyResult copied = streamBytes(set.index, scratch, tailLength);
    if (copied == CopyResult::ReadFailed) fail(couldNotRead(ArchivePaths::entryIndex));
    if (copied == CopyResult::WriteFailed)
        fail(couldNotWrite(ArchivePaths::scratchCopy), ArchivePaths::scratchCopy, scratch.problem());
    return scratch;
}

// What a set checked while it is packed still checks after its members:
// the disk space and the kept copies' room as they were before the
// packing, and the listings read ahead to wait for before each category.
struct PackChecks {
    ListingsAhead& listings;
    RepackRoom room;
    int64_t freeForKept;
};

// Phases 2 to 5: the new versions written whole, with the kept set's note
// and the set record, up to the commit. With checks, the members are
// checked as they are packed (packMembers).
void writeNewVersions(HeldSet& set, ArchiveCommit& commit, JobReporter& reporter, const PackChecks* checks) {
    // One queue for both categories: its workers start once, not for each
    // (two threads started and ended cost a small set a twentieth of its
    // time). No name shares its file with another (the checks counted
    // them): no member waits for one in flight, and none is keyed.
    MemberReader queue(set.texts.shared == 0 && set.shapes.shared == 0, checks != nullptr);
    // Phase 2: rebuild the text category.
    if (!writeWord(*set.newIndex, 0)) newVersionFailed(ArchivePaths::entryIndex);
    reporter.setBarRange(0, static_cast<int32_t>(std::min(set.textList.size(), kLimit)));
    reporter.setBarPosition(0);
    {
        if (checks && checks->listings.texts) checks->listings.texts->wait();
        PackTarget to{reporter, filesOf(Category::Text), *set.newIndex, *set.newTextBlob, 0, {}, {}};
        packMembers(to, set.texts, !checks, queue);
    }

    // Phase 3: the table with the ranges shifted by the changes of the
    // counts, and everything else in it as it was.
    {
        MemberBuffer buffer;
        int64_t tableBytes = 0;
        appendWhole(ArchivePaths::categoryTable, set.table, *set.newTable, ArchivePaths::categoryTable, buffer,
                    tableBytes);
        if (!writeCategoryRanges(*set.newTable, set.repacked)) newVersionFailed(ArchivePaths::categoryTable);
    }

    // Phase 4: rebuild the shape category behind the texts.
    {
        if (checks && checks->listings.shapes) checks->listings.shapes->wait();
        PackTarget to{reporter, filesOf(Category::Shape), *set.newIndex, *set.newShapeBlob, 0, {}, {}};
        packMembers(to, set.shapes, !checks, queue);
    }
    if (checks) {
        // Every member is checked and its length known: the checks that
        // wait for them, in the room there was before the packing.
        checkDiskSpace(set, checks->room);
        keepGamesOwn(set, commit, checks->freeForKept);
    }
    // Phase 5: save the index tail in the scratch copy, once every member
    // is checked (a refusal leaves an earlier one as it was), and put the
    // rest of it back from there, past the old shape entries. The old index
    // stays open to the commit and could serve, but temp.bin is what the
    // repack has always left beside the set, and the tail comes back from it.
    File scratch = scratchCopyOfTail(set);
    {
        int64_t restInScratch = kEntryBytes * set.layout.shapes;
        int64_t restLength = set.indexLength - set.layout.restAt();
        // The seek puts out the copy's last bytes: its failure is theirs.
        if (scratch.seek(restInScratch) != restInScratch)
            fail(couldNotWrite(ArchivePaths::scratchCopy), ArchivePaths::scratchCopy, scratch.problem());
        CopyResult copied = streamBytes(scratch, *set.newIndex, restLength);
        if (copied == CopyResult::ReadFailed) fail(couldNotRead(ArchivePaths::scratchCopy));
        if (copied == CopyResult::WriteFailed) newVersionFailed(ArchivePaths::entryIndex);
    }
    if (!scratch.close())
        fail(couldNotWrite(ArchivePaths::scratchCopy), ArchivePaths::scratchCopy, scratch.problem());

    writeKeptNoteAndRecord(set, commit);
}

// The commit, and what the job says after it.
void commitAndSay(HeldSet& set, ArchiveCommit& commit, JobReporter& reporter) {
    // The commit: from its record on, the repack is made whatever stops it.
    stopIfRequested();
    commit.commit({&set.table, &set.index, &set.textList, &set.shapeList, &set.textBlob, &set.shapeBlob});
    stopIfRequestedAfterCommit();
    for (const ListedMembers* m : {&set.texts, &set.shapes})
        if (m->shared > 0) reporter.note(sharedFilesNote(m->shared, m->firstShared));
    std::vector<std::string> keptAnew;
    for (size_t i = 0; i < kArchiveFileCount; ++i)
        if (set.keepAnew[i]) keptAnew.push_back(baseName(kArchiveFiles[i]));
    // What changes the game's own set, and so what the restore puts back,
    // is heeded (JobNote); the first keep is what the modder expects.
    if (!keptAnew.empty() && set.known.kept == KeptState::None) reporter.note(kGamesOwnKept);
    if (!keptAnew.empty() && set.known.kept != KeptState::None)
        reporter.note(JobNote::heeded(gamesOwnKeptAnew(keptAnew), gamesOwnKeptAnewBrief(keptAnew)));
    if (set.noLongerKept) reporter.note(JobNote::heeded(kGamesOwnNoLongerKept, kGamesOwnNoLongerKeptBrief));
    reporter.finish();
}

// A set of many members is checked while it is packed rather than in a
// pass before (a pass that opens every member, looks at it and holds it
// until its turn made a repack of 100,000 members a quarter longer): each
// member is checked as it is read, and the new versions lie beside the old
// set, which nothing replaces before the commit, after the last check. A
// check that fails there stops the packing, and its new versions are
// removed; then the whole set is checked before the packing, as a smaller
// set is, so that a refusal says what it says there (the first member in
// list order that fails, before any size, with its hint; the disk space
// with the bytes missing): false. A check that passes then (a member that
// a second name of its own file held for a moment) packs the set that way.
bool packWhileChecking(HeldSet& set, ListingsAhead& listings, JobReporter& reporter) {
    checkAllButMembers(set);
    // Judged once, before the packing: it reads no member, so its refusal
    // is final, and its note is said once whichever way the set is packed.
    judgeGamesOwn(set, reporter);
    PackChecks checks{listings, repackRoomNow(), freeSpace(kKeptFolder)};
    ArchiveCommit commit;
    try {
        makeNewVersions(set, commit);
        stopIfRequested();
        writeNewVersions(set, commit, reporter, &checks);
    } catch (const JobFailure&) {
        return false;  // the commit removes the new versions
    }
    commitAndSay(set, commit, reporter);
    return true;
}

void repack(JobReporter& reporter) {
    startJob(reporter, {ArchivePaths::dataFolder, kKeptFolder, kKeptData});
    reporter.setStatus(kChecking);
    if (readableFileLength(ArchivePaths::unpackMark) >= 0) fail(unpackAtWork() ? kUnpackRunning : kUnpackUnfinished);

    // Phase 1: the category table, the lists, and every check that can be
    // made before the first write.
    HeldSet set;
    checkTableAndIndex(set);
    ListingsAhead listings(set.layout);
    readBothLists(set);
    bool judged = set.texts.names.size() + set.shapes.names.size() >= repack_checks::besideFrom();
    if (judged && packWhileChecking(set, listings, reporter)) return;
    checkMembersAndRoom(set, listings, reporter);
    ArchiveCommit commit;
    makeNewVersions(set, commit);
    if (!judged) judgeGamesOwn(set, reporter);
    keepGamesOwn(set, commit, freeSpace(kKeptFolder));
    stopIfRequested();
    writeNewVersions(set, commit, reporter, nullptr);
    commitAndSay(set, commit, reporter);
}

}  // namespace

namespace repack_checks {
namespace {
std::atomic<size_t> besideFromCount{kBesideFrom};
}
size_t besideFrom() { return besideFromCount; }
void setBesideFrom(size_t n) { besideFromCount = n; }
}  // namespace repack_checks

void RepackJob::run(JobReporter& reporter) { runToEnd(reporter, repack); }
