#include "unpack_job.h"

#include <algorithm>
#include <string>

#include "archive/archive.h"
#include "archive/member_queue.h"

namespace {

// Writes the names of count entries, from entry first on, as a name list.
// False once a failure has been shown.
bool writeList(JobReporter& reporter, EntryIndex& index, int64_t first, int64_t count,
               const char* listPath) {
    File list = File::open(listPath, OpenMode::Create);
    if (!list.isOpen()) {
        reporter.showError(couldNotOpen(listPath));
        return false;
    }
    index.seek(entryPosition(first));
    IndexEntry entry;
    for (int64_t i = 0; i < count; ++i) {
        if (!readIndexEntry(index, entry)) {
            reporter.showError(couldNotRead(ArchivePaths::entryIndex));
            return false;
        }
        if (!writeNameLine(list, entry.name)) {
            reporter.showError(couldNotWrite(listPath));
            return false;
        }
    }
    if (!list.close()) {
        reporter.showError(couldNotWrite(listPath));
        return false;
    }
    return true;
}

// Every entry of the category must describe bytes that its blob holds;
// checked before the first member file is made.
bool checkRanges(JobReporter& reporter, EntryIndex& index, int64_t first, int64_t count,
                 Category category, const char* blobPath, int64_t blobLength) {
    index.seek(entryPosition(first));
    IndexEntry entry;
    for (int64_t i = 0; i < count; ++i) {
        if (!readIndexEntry(index, entry)) {
            reporter.showError(couldNotRead(ArchivePaths::entryIndex));
            return false;
        }
        if (entry.size < 0 || entry.offset < 0 ||
            static_cast<int64_t>(entry.offset) + entry.size > blobLength) {
            reporter.showError("Member " + memberPath(category, entry.name) + " lies outside " +
                               baseName(blobPath) + "!");
            return false;
        }
    }
    return true;
}

// Shows what became of the oldest member in flight and lets it go; false
// once a failure has been shown. A member that could not be made anew (its
// file exists, or is in use) is written here the ordinary way, in its turn.
bool reportOldest(JobReporter& reporter, MemberQueue& queue, Category category, Gauge gauge) {
    MemberQueue::Member& m = queue.oldest();
    if (m.outcome == MemberQueue::Outcome::Left) {
        File member = File::open(m.path, OpenMode::Create);
        if (!member.isOpen()) {
            queue.abandon();
            reporter.showError(couldNotOpenMember(category));
            return false;
        }
        bool complete = member.write(m.bytes.get(), m.size);
        m.outcome = member.close() && complete ? MemberQueue::Outcome::Done
                                               : MemberQueue::Outcome::Failed;
    }
    reporter.setStatus("Unpacking..." + m.path);
    if (m.outcome == MemberQueue::Outcome::Failed) {
        std::string path = m.path;
        queue.abandon();
        reporter.showError(couldNotWrite(path));
        return false;
    }
    reporter.setGauge(gauge, static_cast<int>(m.progress));
    queue.dropOldest();
    return true;
}

bool reportAll(JobReporter& reporter, MemberQueue& queue, Category category, Gauge gauge) {
    while (!queue.empty())
        if (!reportOldest(reporter, queue, category, gauge)) return false;
    return true;
}

// Copies count members, from entry first on, out of the category's blob
// into loose files. False once a failure has been shown. Small members go
// to the queue's threads; a large one, a name that cannot be a file, a
// name still in flight and a failed read wait until everything before them
// is reported, and are then done here, just as the member loop always has.
bool unpackMembers(JobReporter& reporter, EntryIndex& index, int64_t first, int64_t count,
                   Category category, const char* blobPath, Gauge gauge, MemberBuffer& buffer) {
    File blob = File::open(blobPath, OpenMode::Read);
    if (!blob.isOpen()) {
        reporter.showError(couldNotOpen(blobPath));
        return false;
    }
    int64_t blobLength = blob.size();
    if (blobLength < 0) {
        reporter.showError(couldNotRead(blobPath));
        return false;
    }
    if (!checkRanges(reporter, index, first, count, category, blobPath, blobLength)) return false;

    const char* folder = categoryFolder(category);
    // A failure here shows up as the first member that cannot be created.
    if (!isDirectory(folder)) makeDirectory(folder);

    index.seek(entryPosition(first));
    IndexEntry entry;
    MemberQueue queue;
    for (int64_t i = 0; i < count; ++i) {
        if (!readIndexEntry(index, entry)) {
            if (!reportAll(reporter, queue, category, gauge)) return false;
            reporter.showError(couldNotRead(ArchivePaths::entryIndex));
            return false;
        }
        std::string path = memberPath(category, entry.name);
        int percent = static_cast<int>(100 * (i + 1) / count);
        auto size = static_cast<size_t>(entry.size);
        bool plain = isPlainMemberName(entry.name);

        if (plain && size <= MemberQueue::kLargest && !queue.holds(path)) {
            while (!queue.hasRoomFor(size))
                if (!reportOldest(reporter, queue, category, gauge)) return false;
            char* bytes = queue.reserve(size);
            if (blob.seek(entry.offset) == entry.offset && blob.read(bytes, size) == size) {
                queue.write(path, percent);
                continue;
            }
        }
        if (!reportAll(reporter, queue, category, gauge)) return false;

        File member;
        if (plain) member = File::open(path, OpenMode::Create);
        if (!member.isOpen()) {
            reporter.showError(couldNotOpenMember(category));
            return false;
        }
        reporter.setStatus("Unpacking..." + path);

        if (blob.seek(entry.offset) != entry.offset) {
            reporter.showError(couldNotRead(blobPath));
            return false;
        }
        CopyResult copied = transfer(blob, member, buffer, size);
        if (copied == CopyResult::ReadFailed) {
            reporter.showError(couldNotRead(blobPath));
            return false;
        }
        if (copied == CopyResult::WriteFailed || !member.close()) {
            reporter.showError(couldNotWrite(path));
            return false;
        }
        reporter.setGauge(gauge, percent);
    }
    return reportAll(reporter, queue, category, gauge);
}

}  // namespace

void UnpackJob::run(JobReporter& reporter) {
    // Phase 1: category table.
    CategoryTable categories;
    std::string problem = loadCategoryTable(categories);
    if (!problem.empty()) {
        reporter.showError(problem);
        return;
    }
    // A range whose end lies before its first holds nothing.
    int64_t textCount = std::max<int64_t>(0, categoryCount(categories.records[kTextRecord]));
    int64_t shapeCount = std::max<int64_t>(0, categoryCount(categories.records[kShapeRecord]));

    // Phase 2: shape list.
    File index = File::open(ArchivePaths::entryIndex, OpenMode::Read);
    if (!index.isOpen()) {
        reporter.showError("Could not open zubdata.idx !");
        return;
    }
    if (index.size() < entryPosition(textCount + shapeCount)) {
        reporter.showError("zubdata.idx is damaged: it is too short for the entries that ext.idx counts!");
        return;
    }
    if (!writeList(reporter, index, textCount, shapeCount, ArchivePaths::shapeList)) return;

    // Phase 3: shape members.
    // One buffer for the large members of both passes: a large buffer is
    // costly to get from the system.
    MemberBuffer buffer;
    if (!unpackMembers(reporter, index, textCount, shapeCount, Category::Shape,
                       ArchivePaths::shapeBlob, Gauge::Shape, buffer))
        return;
    index.close();

    // Phase 4: text list.
    index = File::open(ArchivePaths::entryIndex, OpenMode::Read);
    if (!index.isOpen()) {
        reporter.showError("Could not open zubdata.idx !");
        return;
    }
    if (!writeList(reporter, index, 0, textCount, ArchivePaths::textList)) return;

    // Phase 5: text members.
    if (!unpackMembers(reporter, index, 0, textCount, Category::Text, ArchivePaths::textBlob,
                       Gauge::Text, buffer))
        return;
    index.close();

    reporter.finish();
}
