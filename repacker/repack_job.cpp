#include "repack_job.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "archive/archive.h"
#include "archive/member_queue.h"

namespace {

constexpr int64_t kLimit = INT32_MAX;  // sizes and offsets are signed 32-bit on disk

const char* const kIndexOpenFailed = "Could not open zubdata.idx !";

// ---- Checks made before anything is written --------------------------------

// The members a list names. Each is held open from the checks to its
// packing, so that nobody can take it away in between, as far as the number
// of open files allows; past that a member is only looked at (it is there, a
// plain file, readable) and opened when its turn comes, as is a name listed
// again.
struct ListedMembers {
    std::vector<std::string> names;
    // files[i] holds names[i], or is empty; most members of a large set are
    // past the room, and a pointer costs them less than a closed File.
    std::vector<std::unique_ptr<File>> files;
    std::vector<int64_t> sizes;  // as the checks found them
};

File heldFile(ListedMembers& members, size_t at) {
    std::unique_ptr<File> held = std::move(members.files[at]);
    return held ? std::move(*held) : File();
}

// What the checks learnt and hold for the packing phases.
struct Preflight {
    ListedMembers texts;
    ListedMembers shapes;
    int64_t indexLength = 0;
    int64_t textBlobLength = 0;
    int64_t shapeBlobLength = 0;
    int64_t newTextCount = 0;
    int64_t textTotal = 0;
    int64_t shapeTotal = 0;
};

// Opens path in mode and closes it again; its length goes to length.
bool opensFor(JobReporter& reporter, const char* path, OpenMode mode, const std::string& message,
              int64_t* length = nullptr) {
    File file = File::open(path, mode);
    if (!file.isOpen()) {
        reporter.showError(message);
        return false;
    }
    if (length) *length = file.size();
    return true;
}

// Reads a whole name list as the packing phase will read it.
bool readWholeList(JobReporter& reporter, const char* listPath, std::vector<std::string>& names) {
    File list = File::open(listPath, OpenMode::Read);
    if (!list.isOpen()) {
        reporter.showError(couldNotOpen(listPath));
        return false;
    }
    int64_t length = list.size();
    int64_t consumed = 0;
    std::string name;
    for (int64_t line = 1; consumed < length; ++line) {
        NameLine result = readNameLine(list, consumed, name);
        std::string where = std::string(listPath) + ", line " + std::to_string(line) + ": ";
        if (list.failed()) {
            reporter.showError(couldNotRead(listPath));
            return false;
        }
        if (result == NameLine::TooLong) {
            reporter.showError(where + "a name has at most 8 characters!");
            return false;
        }
        if (result != NameLine::Ok) {
            reporter.showError(where + "the line does not end with CR LF!");
            return false;
        }
        if (!isPlainMemberName(name)) {
            reporter.showError(where + "\"" + name + "\" cannot be a file name!");
            return false;
        }
        names.push_back(name);
    }
    return true;
}

// Every listed member opens for reading and fits, alone and with the ones
// before it, into a blob that signed 32-bit offsets can describe. Up to room
// members stay open for the packing. The members are looked at on two
// threads, and what was found is judged in list order.
bool checkMembers(JobReporter& reporter, Category category, ListedMembers& members,
                  const char* blobPath, int64_t& total, size_t& room) {
    size_t count = members.names.size();
    // A name listed again is the same file, letter case folded as the
    // platform folds it; its first listing holds it.
    std::unordered_map<std::string, size_t> firstListings;
    std::vector<size_t> firstListing(count);
    std::vector<char> held(count, 0);
    for (size_t i = 0; i < count; ++i) {
        auto [it, isNew] = firstListings.emplace(foldCase(members.names[i]), i);
        firstListing[i] = it->second;
        if (isNew && room > 0) {
            held[i] = 1;
            --room;
        }
    }
    members.files.resize(count);
    members.sizes.assign(count, -1);
    forEachMember(count, [&](size_t i) {
        if (firstListing[i] != i) return;
        std::string path = memberPath(category, members.names[i]);
        if (held[i]) {
            members.files[i] = std::make_unique<File>(File::open(path, OpenMode::Read));
            members.sizes[i] = members.files[i]->isOpen() ? members.files[i]->size() : -1;
        } else {
            members.sizes[i] = readableFileLength(path);
        }
    });

    total = 0;
    for (size_t i = 0; i < count; ++i) {
        int64_t size = members.sizes[i] = members.sizes[firstListing[i]];
        if (size < 0) {
            reporter.showError(couldNotOpenMember(category));
            return false;
        }
        if (size > kLimit) {
            reporter.showError(memberPath(category, members.names[i]) +
                               " is too large: a member must stay below 2 GiB!");
            return false;
        }
        total += size;
        if (total > kLimit) {
            reporter.showError(baseName(blobPath) + " would grow past 2 GiB with " +
                               memberPath(category, members.names[i]) + "!");
            return false;
        }
    }
    return true;
}

// Everything that can be checked before the first byte is written, in the
// order in which the packing phases would meet it, so that a set that cannot
// be repacked is left as it was.
bool checkRepackable(JobReporter& reporter, const CategoryTable& table, int64_t textCount,
                     int64_t shapeCount, Preflight& plan) {
    if (textCount < 0 || shapeCount < 0) {
        reporter.showError("ext.idx is damaged: a category ends before it begins!");
        return false;
    }
    if (!opensFor(reporter, ArchivePaths::entryIndex, OpenMode::Read, kIndexOpenFailed, &plan.indexLength))
        return false;
    if (plan.indexLength < entryPosition(textCount + shapeCount)) {
        reporter.showError("zubdata.idx is damaged: it is too short for the entries that ext.idx counts!");
        return false;
    }
    if (!opensFor(reporter, ArchivePaths::entryIndex, OpenMode::ReadWrite, kIndexOpenFailed)) return false;

    if (!readWholeList(reporter, ArchivePaths::textList, plan.texts.names)) return false;
    // Room to hold every member open, the shapes by the count they must have.
    size_t openRoom = openFileRoom(plan.texts.names.size() + static_cast<size_t>(shapeCount));
    if (!opensFor(reporter, ArchivePaths::textBlob, OpenMode::Write, couldNotOpen(ArchivePaths::textBlob),
                  &plan.textBlobLength))
        return false;
    if (!checkMembers(reporter, Category::Text, plan.texts, ArchivePaths::textBlob, plan.textTotal, openRoom))
        return false;
    plan.newTextCount = static_cast<int64_t>(plan.texts.names.size());

    int64_t delta = plan.newTextCount - textCount;
    for (const CategoryRecord& r : table.records) {
        if (r.first + delta > kLimit || r.end + delta > kLimit || r.first + delta < INT32_MIN ||
            r.end + delta < INT32_MIN) {
            reporter.showError("ext.idx cannot number " + std::to_string(plan.newTextCount) + " texts!");
            return false;
        }
    }
    if (!opensFor(reporter, ArchivePaths::categoryTable, OpenMode::ReadWrite,
                  couldNotOpen(ArchivePaths::categoryTable)))
        return false;

    if (!readWholeList(reporter, ArchivePaths::shapeList, plan.shapes.names)) return false;
    // The shape entries are rewritten in place: a different count would
    // overwrite the next category's entries or leave stale ones behind.
    if (static_cast<int64_t>(plan.shapes.names.size()) != shapeCount) {
        reporter.showError("shplist.txt names " + std::to_string(plan.shapes.names.size()) +
                           " shapes, but ext.idx counts " + std::to_string(shapeCount) + "!");
        return false;
    }
    if (!opensFor(reporter, ArchivePaths::shapeBlob, OpenMode::Write, couldNotOpen(ArchivePaths::shapeBlob),
                  &plan.shapeBlobLength))
        return false;
    if (!checkMembers(reporter, Category::Shape, plan.shapes, ArchivePaths::shapeBlob, plan.shapeTotal, openRoom))
        return false;

    // Room for what the files grow by: blobs and index are never truncated,
    // and the scratch copy holds the index tail.
    int64_t tail = plan.indexLength - entryPosition(textCount);
    int64_t newIndexLength = entryPosition(plan.newTextCount) + tail;
    int64_t growth = std::max<int64_t>(0, plan.textTotal - plan.textBlobLength) +
                     std::max<int64_t>(0, plan.shapeTotal - plan.shapeBlobLength) +
                     std::max<int64_t>(0, newIndexLength - plan.indexLength);
    int64_t scratch = 0;
    {
        File old = File::open(ArchivePaths::scratchCopy, OpenMode::Read);
        if (old.isOpen()) scratch = old.size();
    }
    int64_t needed = growth + std::max<int64_t>(0, tail - scratch);
    int64_t room = freeSpace(".");
    int64_t dataRoom = freeSpace("DATA");
    if ((room >= 0 && needed > room) || (dataRoom >= 0 && growth > dataRoom)) {
        reporter.showError("Not enough disk space: the repack needs " + std::to_string(needed) +
                           " more bytes!");
        return false;
    }
    return true;
}

// ---- The packing phases ------------------------------------------------------

// Copies all of source to target's current position, through buffer;
// size is what the source held. False once a failure has been shown.
bool appendWhole(JobReporter& reporter, const std::string& sourcePath, File& source, File& target,
                 const char* targetPath, MemberBuffer& buffer, int64_t& size) {
    CopyResult copied = copyWholeFile(source, target, buffer, size);
    if (copied == CopyResult::ReadFailed) {
        reporter.showError(couldNotRead(sourcePath));
        return false;
    }
    if (copied == CopyResult::WriteFailed) {
        reporter.showError(couldNotWrite(targetPath));
        return false;
    }
    return true;
}

// Where one category's members go, and how far they have come.
struct PackTarget {
    EntryIndex& index;
    File& blob;
    Category category;
    const char* blobPath;
    int64_t offset = 0;
    MemberBuffer buffer;
};

// Puts one member behind the ones before it in the blob, from the bytes
// its queue read (Done) or else from its file, and writes its entry. Texts
// move the bar to the member's progress, shapes the gauge. False once a
// failure has been shown.
bool packOne(JobReporter& reporter, PackTarget& to, MemberQueue::Member& m) {
    bool inMemory = m.outcome == MemberQueue::Outcome::Done;
    if (!inMemory && !m.file.isOpen()) m.file = File::open(m.path, OpenMode::Read);
    if (!inMemory && !m.file.isOpen()) {
        reporter.showError(couldNotOpenMember(to.category));
        return false;
    }
    reporter.setStatus("Repacking..." + m.path);
    if (to.category == Category::Text) reporter.setBarPosition(static_cast<int32_t>(m.progress));

    auto size = static_cast<int64_t>(m.size);
    if (inMemory && !to.blob.write(m.bytes.get(), m.size)) {
        reporter.showError(couldNotWrite(to.blobPath));
        return false;
    }
    if (!inMemory && !appendWhole(reporter, m.path, m.file, to.blob, to.blobPath, to.buffer, size)) return false;
    if (size > kLimit || to.offset + size > kLimit) {  // grew since the checks
        reporter.showError(m.path + " is too large: a member must stay below 2 GiB!");
        return false;
    }
    if (!writeIndexEntry(to.index, m.name, static_cast<int32_t>(size), static_cast<int32_t>(to.offset))) {
        reporter.showError(couldNotWrite(ArchivePaths::entryIndex));
        return false;
    }
    to.offset += size;
    if (to.category == Category::Shape) reporter.setGauge(Gauge::Shape, static_cast<int>(m.progress));
    return true;
}

bool packOldest(JobReporter& reporter, PackTarget& to, MemberQueue& queue) {
    if (!packOne(reporter, to, queue.oldest())) return false;
    queue.dropOldest();
    return true;
}

bool packQueued(JobReporter& reporter, PackTarget& to, MemberQueue& queue) {
    while (!queue.empty())
        if (!packOldest(reporter, to, queue)) return false;
    return true;
}

// Packs every member that list names into blob, back to back from offset 0,
// and writes their entries at the index's current position. Texts move the
// bar over the list's bytes, shapes the gauge over shapeCount. Small members
// are read ahead on the queue's threads; a large one, or a name still in
// flight, waits until everything before it is packed.
bool packMembers(JobReporter& reporter, EntryIndex& index, NameList& list, File& blob, Category category,
                 const char* listPath, const char* blobPath, ListedMembers& members, int64_t shapeCount,
                 int64_t& count) {
    int64_t consumed = 0;
    int64_t listLength = list.size();
    count = 0;
    if (category == Category::Text) {
        reporter.setBarRange(0, static_cast<int32_t>(std::min(listLength, kLimit)));
        reporter.setBarPosition(0);
    }
    PackTarget to{index, blob, category, blobPath, 0, {}};
    MemberQueue queue;
    std::string name;
    while (consumed < listLength) {
        if (readNameLine(list, consumed, name) != NameLine::Ok) {
            if (!packQueued(reporter, to, queue)) return false;
            reporter.showError(couldNotRead(listPath));
            return false;
        }
        size_t at = static_cast<size_t>(count);
        if (at >= members.names.size() || members.names[at] != name) {
            if (!packQueued(reporter, to, queue)) return false;
            reporter.showError(std::string(listPath) + " changed while the repack ran!");
            return false;
        }
        ++count;
        std::string path = memberPath(category, name);
        int64_t progress = category == Category::Text ? std::min(consumed, kLimit)
                           : shapeCount > 0           ? 100 * count / shapeCount
                                                      : 100;
        auto size = static_cast<size_t>(members.sizes[at]);
        if (size <= MemberQueue::kLargest && !queue.holds(path)) {
            while (!queue.hasRoomFor(size))
                if (!packOldest(reporter, to, queue)) return false;
            queue.read(path, name, heldFile(members, at), size, progress);
            continue;
        }
        if (!packQueued(reporter, to, queue)) return false;
        MemberQueue::Member alone;
        alone.path = path;
        alone.name = name;
        alone.progress = progress;
        alone.file = heldFile(members, at);
        if (!packOne(reporter, to, alone)) return false;
    }
    return packQueued(reporter, to, queue);
}

}  // namespace

void RepackJob::run(JobReporter& reporter) {
    // Phase 1: category table.
    CategoryTable categories;
    std::string problem = loadCategoryTable(categories);
    if (!problem.empty()) {
        reporter.showError(problem);
        return;
    }
    int64_t textCount = categoryCount(categories.records[kTextRecord]);
    int64_t shapeCount = categoryCount(categories.records[kShapeRecord]);

    Preflight plan;
    if (!checkRepackable(reporter, categories, textCount, shapeCount, plan)) return;

    // Phase 2: save the index tail in the scratch copy.
    File index = File::open(ArchivePaths::entryIndex, OpenMode::Read);
    if (!index.isOpen()) {
        reporter.showError(kIndexOpenFailed);
        return;
    }
    File scratch = File::open(ArchivePaths::scratchCopy, OpenMode::Create);
    if (!scratch.isOpen()) {
        reporter.showError(couldNotOpen(ArchivePaths::scratchCopy));
        return;
    }
    int64_t tailStart = entryPosition(textCount);
    int64_t tailLength = index.size() - tailStart;
    if (tailLength < 0 || index.seek(tailStart) != tailStart) {
        reporter.showError(couldNotRead(ArchivePaths::entryIndex));
        return;
    }
    {
        std::vector<char> tail(static_cast<size_t>(tailLength) + 1);
        size_t n = index.read(tail.data(), static_cast<size_t>(tailLength));
        if (n != static_cast<size_t>(tailLength)) {
            reporter.showError(couldNotRead(ArchivePaths::entryIndex));
            return;
        }
        index.close();
        if (!scratch.write(tail.data(), n) || !scratch.close()) {
            reporter.showError(couldNotWrite(ArchivePaths::scratchCopy));
            return;
        }
    }

    // Phase 3: rebuild the text category, then put the tail back behind it.
    index = File::open(ArchivePaths::entryIndex, OpenMode::Write);
    if (!index.isOpen()) {
        reporter.showError(kIndexOpenFailed);
        return;
    }
    File list = File::open(ArchivePaths::textList, OpenMode::Read);
    if (!list.isOpen()) {
        reporter.showError(couldNotOpen(ArchivePaths::textList));
        return;
    }
    File blob = File::open(ArchivePaths::textBlob, OpenMode::Write);
    if (!blob.isOpen()) {
        reporter.showError(couldNotOpen(ArchivePaths::textBlob));
        return;
    }
    if (!writeWord(index, 0)) {
        reporter.showError(couldNotWrite(ArchivePaths::entryIndex));
        return;
    }
    int64_t newTextCount = 0;
    if (!packMembers(reporter, index, list, blob, Category::Text, ArchivePaths::textList,
                     ArchivePaths::textBlob, plan.texts, shapeCount, newTextCount))
        return;
    if (!blob.close()) {
        reporter.showError(couldNotWrite(ArchivePaths::textBlob));
        return;
    }
    list.close();
    scratch = File::open(ArchivePaths::scratchCopy, OpenMode::Read);
    if (!scratch.isOpen()) {
        reporter.showError(couldNotOpen(ArchivePaths::scratchCopy));
        return;
    }
    {
        MemberBuffer tail;
        int64_t tailBytes = 0;
        if (!appendWhole(reporter, ArchivePaths::scratchCopy, scratch, index, ArchivePaths::entryIndex, tail,
                         tailBytes))
            return;
    }
    scratch.close();
    if (!index.close()) {
        reporter.showError(couldNotWrite(ArchivePaths::entryIndex));
        return;
    }

    // Phase 4: shift the category ranges by the change of the text count.
    File table = File::open(ArchivePaths::categoryTable, OpenMode::ReadWrite);
    if (!table.isOpen()) {
        reporter.showError(couldNotOpen(ArchivePaths::categoryTable));
        return;
    }
    int64_t delta = newTextCount - textCount;
    for (CategoryRecord& r : categories.records) {
        r.first = static_cast<int32_t>(r.first + delta);
        r.end = static_cast<int32_t>(r.end + delta);
    }
    categories.records[kTextRecord].first = 0;
    for (int i = 0; i < kCategoryRecords; ++i) {
        const CategoryRecord& r = categories.records[i];
        int64_t at = 16 * i + 8;  // past the tag words, which stay as stored
        if (table.seek(at) != at || !writeWord(table, r.first) || !writeWord(table, r.end)) {
            reporter.showError(couldNotWrite(ArchivePaths::categoryTable));
            return;
        }
    }
    if (!table.close()) {
        reporter.showError(couldNotWrite(ArchivePaths::categoryTable));
        return;
    }

    // Phase 5: rebuild the shape category in place.
    index = File::open(ArchivePaths::entryIndex, OpenMode::ReadWrite);
    if (!index.isOpen()) {
        reporter.showError(kIndexOpenFailed);
        return;
    }
    list = File::open(ArchivePaths::shapeList, OpenMode::Read);
    if (!list.isOpen()) {
        reporter.showError(couldNotOpen(ArchivePaths::shapeList));
        return;
    }
    blob = File::open(ArchivePaths::shapeBlob, OpenMode::Write);
    if (!blob.isOpen()) {
        reporter.showError(couldNotOpen(ArchivePaths::shapeBlob));
        return;
    }
    if (index.seek(entryPosition(newTextCount)) != entryPosition(newTextCount)) {
        reporter.showError(couldNotWrite(ArchivePaths::entryIndex));
        return;
    }
    int64_t packedShapes = 0;
    if (!packMembers(reporter, index, list, blob, Category::Shape, ArchivePaths::shapeList,
                     ArchivePaths::shapeBlob, plan.shapes, shapeCount, packedShapes))
        return;
    if (!blob.close()) {
        reporter.showError(couldNotWrite(ArchivePaths::shapeBlob));
        return;
    }
    list.close();
    if (!index.close()) {
        reporter.showError(couldNotWrite(ArchivePaths::entryIndex));
        return;
    }

    reporter.finish();
}
