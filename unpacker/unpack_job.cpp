#include "unpack_job.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "archive/commit/unpack_commit.h"
#include "archive/fileio/checksum.h"
#include "archive/fileio/file_hints.h"
#include "archive/fileio/file_paths.h"
#include "archive/fileio/same_file.h"
#include "archive/platform/shown_path.h"
#include "archive/format/archive.h"
#include "archive/format/base_set.h"
#include "archive/format/failure.h"
#include "archive/format/kept_set.h"
#include "archive/format/messages.h"
#include "archive/workers/member_queue.h"
#include "archive/workers/transfer.h"
#include "backup.h"
#include "carry_over.h"
#include "jobs/job_steps.h"

namespace {

// Names that share one file (one name listed twice, or two that differ
// only in letter case: one file, as on Windows), counted for the note.
struct SharedNames {
    int64_t count = 0;
    std::string first;  // the first name that shares the file of an earlier one
};

// A list that names fewer members than the one it replaces, which is kept:
// noted once the commit has kept it.
struct Unlisted {
    const char* listPath;
    const char* folder;
    std::vector<std::string> gone;
};

// What the unpack keeps beside the archive's members.
struct Keeping {
    UnpackCommit commit;
    UnpackBackup backup{commit};
    SharedNames shared;
    std::vector<Unlisted> unlisted;
    // By category (Text, Shape): the carry-over of a mod to a game update,
    // where this unpack is one.
    const CarryPlan* carry[2] = {};
    // The game's own members, where this unpack notes them: by entry, each
    // from the bytes the pass has in memory where it can.
    std::vector<BaseMember>* noting[2] = {};
    std::vector<char> noted[2];
    int listsMerged = 0;  // modder's lists kept by the carry-over, merged into the new ones
};

// What the member pass does with each entry, by its number in the category.
enum EntryTurn : char {
    Write,          // its name's only entry: kept first if changed, then written
    Superseded,     // a later entry writes its name's file: nothing to do
    LastOfName,     // the last of a name's entries, whose file is kept if changed: written
    LastUnchanged,  // the same, whose file holds its bytes already: nothing to do
};

void seekIndex(EntryIndex& index, int64_t entry) {
    if (index.seek(entryPosition(entry)) != entryPosition(entry)) fail(couldNotRead(ArchivePaths::entryIndex));
}

// The names of the list at listPath, which a second unpack keeps, that
// the new one does not hold (a text added and not yet repacked).
std::vector<std::string> unlistedNames(const char* listPath, const std::string& newLines) {
    std::unordered_set<std::string> listed;
    for (size_t at = 0; at < newLines.size();) {
        size_t end = newLines.find("\r\n", at);
        listed.insert(newLines.substr(at, end - at));
        at = end + 2;
    }
    std::vector<std::string> gone;
    for (const std::string& name : namesIn(listPath))
        if (listed.insert(name).second) gone.push_back(name);  // each name once
    return gone;
}

// Their files stay, but the next repack packs only what the lists name.
JobNote unlistedNote(const Unlisted& u, const std::string& backupFolder) {
    const std::vector<std::string>& gone = u.gone;
    std::string keptList = backupFolder + "\\" + u.listPath, folder = u.folder, listPath = u.listPath;
    std::string names;
    size_t shown = std::min<size_t>(gone.size(), 3);
    for (size_t i = 0; i < shown; ++i) names += (i == 0 ? "" : i + 1 == gone.size() ? " and " : ", ") + gone[i];
    if (gone.size() > shown) names += " and " + std::to_string(gone.size() - shown) + " more";
    return JobNote::heeded(std::string(listPath) + " no longer names " + names + ": " +
                               (gone.size() == 1 ? "its file stays" : "their files stay") + " in " +
                               shownPath(folder + "\\") +
                               ", but the next repack packs only what the list names; the list as it was is in " +
                               shownPath(keptList) + ".",
                           unlistedBrief(listPath, static_cast<int64_t>(gone.size())));
}

// Writes the names of count entries, from entry first on, as a name list;
// an edited list is kept first, and what it named that the new one does not
// is noted.
void writeList(EntryIndex& index, int64_t first, int64_t count, const char* listPath, Keeping& keeping,
               const CarryPlan* carry) {
    UnpackBackup& backup = keeping.backup;
    std::string lines;
    seekIndex(index, first);
    IndexEntry entry;
    for (int64_t i = 0; i < count && !carry; ++i) {
        if (!readIndexEntry(index, entry)) fail(couldNotRead(ArchivePaths::entryIndex));
        lines += entry.name + "\r\n";
    }
    // The update's order with the modder's additions and removals: the
    // names the update removed are told by the carry-over's notes.
    if (carry) lines = carry->lines;
    Found found = backup.foundAt(listPath, lines.data(), lines.size());
    if (found.is == Finding::Same) return;
    if (found.is == Finding::Unreadable) fail(couldNotOpen(listPath), listPath, found.why);
    // A list the carry-over merged is kept as it was, though nothing in it
    // needs copying back.
    if (found.is == Finding::Other && carry) ++keeping.listsMerged;
    if (found.is == Finding::Other && !carry) {
        const char* folder = listPath == std::string(ArchivePaths::textList) ? "txt" : "shp";
        std::vector<std::string> gone = unlistedNames(listPath, lines);
        if (!gone.empty()) keeping.unlisted.push_back({listPath, folder, gone});
    }
    std::string staged = keeping.commit.stagedPathOf(listPath);
    File list = openOrFail(staged, OpenMode::Create, couldNotOpen(listPath));
    if (!list.write(lines.data(), lines.size()) || !list.closeForLaterFlush()) {
        FileProblem problem = list.problem();
        list.close();
        removeFile(staged);
        fail(couldNotWrite(listPath), listPath, problem);
    }
    keeping.commit.staged(listPath);
}

// Every entry of the category must describe bytes that its blob holds;
// checked before the first member file is made.
void checkRanges(EntryIndex& index, int64_t first, int64_t count, const CategoryFiles& files,
                 int64_t blobLength) {
    seekIndex(index, first);
    IndexEntry entry;
    for (int64_t i = 0; i < count; ++i) {
        if (!readIndexEntry(index, entry)) fail(couldNotRead(ArchivePaths::entryIndex));
        if (entry.size < 0 || entry.offset < 0 || static_cast<int64_t>(entry.offset) + entry.size > blobLength)
            fail(memberOutsideBlob(memberPath(files.category, entry.name), files.blob));
    }
}

// A member whose file has two spellings in its folder (a case-sensitive
// disk), which Windows would take for one: found before the first file is
// written, for both categories.
void refuseSpellingTwins(EntryIndex& index, int64_t first, int64_t count, const CategoryFiles& files) {
    if (!holdsSpellingTwins(files.folder)) return;
    seekIndex(index, first);
    IndexEntry entry;
    for (int64_t i = 0; i < count; ++i) {
        if (!readIndexEntry(index, entry)) fail(couldNotRead(ArchivePaths::entryIndex));
        std::string path = memberPath(files.category, entry.name);
        if (isPlainMemberName(entry.name) && spellingsClash(path))
            failMember(files.category, path, lastFileProblem());
    }
}

// What the member pass does with each entry. A name the category holds
// more than once gets its file once, with its last member's bytes, under
// its first entry's spelling; a loose file that holds other bytes is kept
// before the first member is written.
struct Turns {
    std::vector<char> of;                                // EntryTurn by the entry's number
    std::map<uint32_t, std::string> pathOfLast;  // a LastOfName entry's file, in entry order
    const std::string& pathFor(int64_t entry, const std::string& own) const {
        auto it = of[static_cast<size_t>(entry)] == LastOfName ? pathOfLast.find(static_cast<uint32_t>(entry))
                                                                 : pathOfLast.end();
        return it == pathOfLast.end() ? own : it->second;
    }
};

// Which entry writes which name's file, and the names that share a file,
// counted for the note.
Turns turnsOf(EntryIndex& index, int64_t first, int64_t count, const CategoryFiles& files, SharedNames& shared) {
    IndexEntry entry;
    auto entryAt = [&](int64_t i) -> const IndexEntry& {
        seekIndex(index, first + i);
        if (!readIndexEntry(index, entry)) fail(couldNotRead(ArchivePaths::entryIndex));
        return entry;
    };
    // Every file of the category lies in one folder under one extension, and
    // a key is made letter by letter: two names' keys tell their files'.
    std::vector<uint32_t> firstOf = firstOfSameFile(static_cast<size_t>(count), [&](size_t i) {
        return sameFileKey(entryAt(static_cast<int64_t>(i)).name);
    });
    std::vector<uint32_t> lastOf(firstOf.size());  // by a name's first entry: its last
    for (uint32_t i = 0; i < firstOf.size(); ++i) lastOf[firstOf[i]] = i;

    Turns turns;
    turns.of.assign(firstOf.size(), Write);
    for (uint32_t i = 0; i < firstOf.size(); ++i) {
        uint32_t firstEntry = firstOf[i];
        if (lastOf[firstEntry] == firstEntry) continue;  // its name's only entry
        if (firstEntry != i && shared.count++ == 0) shared.first = memberPath(files.category, entryAt(i).name);
        if (lastOf[firstEntry] != i) {
            turns.of[i] = Superseded;
            continue;
        }
        turns.of[i] = LastOfName;
        std::string path = memberPath(files.category, entryAt(firstEntry).name);
        if (isPlainMemberName(entryAt(i).name)) turns.pathOfLast[i] = path;
    }
    return turns;
}

// The backup pass of the names the category holds more than once, before
// the first member is written: a loose file that holds other bytes than its
// name's last entry is marked to go into unpack-backup with the commit; one
// that holds them already makes that entry LastUnchanged.
void backUpChangedFilesOfRepeatedNames(Turns& turns, EntryIndex& index, int64_t first, const CategoryFiles& files,
                                       File& blob, Keeping& keeping) {
    if (keeping.commit.isWhole(files.folder)) return;  // nothing there yet
    IndexEntry last;
    for (const auto& [i, path] : turns.pathOfLast) {
        seekIndex(index, first + i);
        if (!readIndexEntry(index, last)) fail(couldNotRead(ArchivePaths::entryIndex));
        if (blob.seek(last.offset) != last.offset) fail(couldNotRead(files.blob));
        Found found = keeping.backup.foundAt(path, blob, files.blob, static_cast<size_t>(last.size));
        if (found.is == Finding::Unreadable) failMember(files.category, path, found.why);
        if (found.is == Finding::Same) turns.of[i] = LastUnchanged;
    }
}

// One category's pass: where its members go and what it reports.
struct Pass {
    const CategoryFiles& files;
    Gauge gauge;
    JobReporter& reporter;
    Keeping& keeping;
    int category() const { return files.category == Category::Text ? 0 : 1; }
};

// What the carry-over does with an entry written in its own turn.
char carryOf(const Pass& pass, int64_t entry, char turn) {
    const CarryPlan* plan = pass.keeping.carry[pass.category()];
    if (!plan || turn != Write) return Ordinary;
    char carry = plan->of[static_cast<size_t>(entry)];
    // With no category folder there is no modder's file beside which the
    // update's version could wait: it is written in the folder, unlisted.
    if (carry == Conflict && pass.keeping.commit.isWhole(pass.files.folder)) return Ordinary;
    return carry;
}

std::string madeFor(const Pass& pass, char carry, const std::string& path) {
    UnpackCommit& commit = pass.keeping.commit;
    return carry == Conflict ? commit.updateStagedPathOf(path) : commit.stagedPathOf(path);
}

void stagedFor(const Pass& pass, char carry, const std::string& path) {
    UnpackCommit& commit = pass.keeping.commit;
    if (carry == Conflict) commit.stagedUpdate(path);
    else if (carry == Take) commit.stagedOver(path);
    else commit.staged(path);
}

void noteMember(const Pass& pass, int64_t entry, const std::string& name, const char* bytes, size_t size) {
    int c = pass.category();
    if (!pass.keeping.noting[c]) return;
    (*pass.keeping.noting[c])[static_cast<size_t>(entry)] = {name, static_cast<int64_t>(size), crc32cUpdate(0, bytes, size)};
    pass.keeping.noted[c][static_cast<size_t>(entry)] = 1;
}

// The members the pass had no bytes of in memory (a large one, one whose
// file held them already, a name written by a later entry), read now.
void noteTheRest(const Pass& pass, EntryIndex& index, int64_t first, File& blob) {
    int c = pass.category();
    if (!pass.keeping.noting[c]) return;
    std::vector<BaseMember>& members = *pass.keeping.noting[c];
    for (size_t i = 0; i < members.size(); ++i)
        if (!pass.keeping.noted[c][i])
            members[i] = membersOf(index, first + static_cast<int64_t>(i), 1, pass.files, blob).front();
}

int percentAfter(int64_t entry, size_t count) {
    return static_cast<int>(100 * (entry + 1) / static_cast<int64_t>(count));
}

// The new file at made, in a folder of the unpack's own, which is made with
// its first file.
File createStaged(const std::string& made) {
    File file = File::open(made, OpenMode::Create);
    if (!file.isOpen() && file.problem().trouble == FileTrouble::FolderMissing && makeFoldersFor(made))
        file = File::open(made, OpenMode::Create);
    return file;
}

// A member done by the job alone, whose bytes are still in the blob.
struct Alone {
    File& blob;
    MemberBuffer& buffer;
    int64_t offset;
    bool plain;  // its name can be a file's
    const Found* found = nullptr;  // its look, made beside another's, where it was
};

// One member's step, for one the queue moved (its outcome says what became
// of it) and for one done here alone (Pending): where its file may hold its
// bytes already, the look, which keeps one that holds others; its new file
// made and written, unless the queue made it; shown; staged; the gauge
// moved. A member the queue could not make anew (NotMade: its file exists,
// or is in use) is written here the ordinary way, in its turn.
void unpackOne(const Pass& pass, const Turns& turns, WrittenMember& m, const Alone* alone) {
    using Outcome = WrittenMember::Outcome;
    const Category category = pass.files.category;
    char turn = turns.of[static_cast<size_t>(m.progress)];
    char carry = carryOf(pass, m.progress, turn);
    bool plain = !alone || alone->plain;
    // Where its new file is made, put together only when one is (most
    // members of a second unpack and of a carry-over get none).
    auto made = [&] { return alone ? madeFor(pass, carry, m.path) : m.made(); };
    File member;
    if (m.outcome == Outcome::Pending || m.outcome == Outcome::NotMade) {
        // Its file holds these bytes already, or will, or the modder's stays.
        bool settled = turn == Superseded || turn == LastUnchanged || carry == Keep;
        if (plain && turn == Write && carry == Ordinary && (!alone || m.lookFirst)) {
            UnpackBackup& backup = pass.keeping.backup;
            if (alone && !alone->found && alone->blob.seek(alone->offset) != alone->offset)
                fail(couldNotRead(pass.files.blob));
            Found found = alone && alone->found ? backup.counted(*alone->found)
                          : alone               ? backup.foundAt(m.path, alone->blob, pass.files.blob, m.size)
                                                : backup.foundAt(m.path, m.bytes.get(), m.size);
            if (found.is == Finding::Unreadable) failMember(category, m.path, found.why);
            settled = found.is == Finding::Same;
        }
        if (plain && settled) m.outcome = Outcome::Unchanged;
        if (m.outcome != Outcome::Unchanged) {
            if (plain) member = createStaged(made());
            if (!member.isOpen() && !plain)
                fail(couldNotOpenMember(category) + "\n" + m.path + "\n" + kNotAFileNameReason);
            if (!member.isOpen()) failMember(category, m.path, member.problem());
        }
    }
    pass.reporter.setStatus("Unpacking..." + m.path);
    bool readFailed = false;
    if (member.isOpen() && !alone) m.writeTo(member);
    if (member.isOpen() && alone) {
        // A large member's blocks go to the disk while it and the next are
        // copied, not all in the job's flush at its end.
        member.writeBackEarly();
        CopyResult copied = alone->blob.seek(alone->offset) != alone->offset
                                ? CopyResult::ReadFailed
                                : transfer(alone->blob, member, alone->buffer, m.size);
        readFailed = copied == CopyResult::ReadFailed;
        m.outcome = copied == CopyResult::Ok && member.closeForLaterFlush() ? Outcome::Made : Outcome::Incomplete;
        if (m.outcome == Outcome::Incomplete) m.problem = member.problem();
    }
    if (m.outcome == Outcome::Incomplete) {
        member.close();
        removeFile(made());  // never put in place
        if (readFailed) fail(couldNotRead(pass.files.blob));
        fail(couldNotWrite(m.path), m.path, m.problem);
    }
    if (m.outcome == Outcome::Made) stagedFor(pass, carry, m.path);
    pass.reporter.setGauge(pass.gauge, percentAfter(m.progress, turns.of.size()));
}

// The members in flight on the queue's threads, and the settled ones met
// behind them: a member whose file needs nothing (it holds its bytes
// already, or will, or the modder's stays) is only shown, in its turn, once
// those before it are taken. Were the queue emptied for each, it would move
// one member at a time: a carry-over's every hundredth member goes to it,
// among settled ones.
struct PassQueue {
    MemberWriter queue;
    std::deque<WrittenMember> settled;  // in entry order, each after the queue's members before it
    // Enough to keep the queue's runs whole, little beside its own bytes.
    static constexpr size_t kMostSettled = 4096;
    bool stagingMade = false;  // the folder the new files are made in
};

void showSettledBefore(const Pass& pass, const Turns& turns, PassQueue& flight, int64_t entry) {
    while (!flight.settled.empty() && flight.settled.front().progress < entry) {
        unpackOne(pass, turns, flight.settled.front(), nullptr);
        flight.settled.pop_front();
    }
}

// Takes the oldest member in flight through its step. A failure stops the
// job; the queue then removes the files of the members after it.
void unpackOldest(const Pass& pass, PassQueue& flight, const Turns& turns) {
    WrittenMember m = flight.queue.take();  // progress: its entry's number
    showSettledBefore(pass, turns, flight, m.progress);
    unpackOne(pass, turns, m, nullptr);
}

void unpackQueued(const Pass& pass, PassQueue& flight, const Turns& turns) {
    while (!flight.queue.empty()) unpackOldest(pass, flight, turns);
    showSettledBefore(pass, turns, flight, INT64_MAX);
}

// Copies count members, from entry first on, out of the category's blob
// into loose files. Small members go to the queue's threads; a large one,
// a name that cannot be a file, a name still in flight and a failed read
// wait until everything before them is done, and are then done here, as
// are all members of a short category. An entry whose name a later one
// writes again is only shown.
void unpackMembers(const Pass& pass, EntryIndex& index, int64_t first, int64_t count, MemberBuffer& buffer) {
    const CategoryFiles& files = pass.files;
    File blob = openOrFail(files.blob, OpenMode::Read, couldNotOpen(files.blob));
    int64_t blobLength = blob.size();
    if (blobLength < 0) fail(couldNotRead(files.blob));
    checkRanges(index, first, count, files, blobLength);
    // A failure here shows up as the first member that cannot be created.
    UnpackCommit& commit = pass.keeping.commit;
    commit.stageFolder(files.folder);
    bool lookFirst = !commit.isWhole(files.folder);
    const std::string stagingFolder = commit.stagingFolderOf(files.folder);  // outlives the queue
    Turns turns = turnsOf(index, first, count, files, pass.keeping.shared);
    backUpChangedFilesOfRepeatedNames(turns, index, first, files, blob, pass.keeping);

    // Whether an entry's file is looked at against its bytes in the blob, a
    // large one: a run of such in a row is looked at together, on both
    // threads, each member whole, as a member pays for a thread of its own
    // only when both threads keep to one member. A run is a few members
    // long, so that the gauge and a stop request wait for no more.
    auto comparedWhole = [&](int64_t i, const IndexEntry& e) {
        char turn = turns.of[static_cast<size_t>(i)];
        return lookFirst && turn == Write && carryOf(pass, i, turn) == Ordinary && isPlainMemberName(e.name) &&
               static_cast<size_t>(e.size) >= kComparedOnTwoThreadsFrom;
    };
    constexpr int64_t kLookedTogether = 8;
    std::vector<UnpackBackup::Look> looks;
    int64_t lookedFrom = 0, lookedTo = 0;  // the entries whose looks looks holds, in order

    seekIndex(index, first);
    IndexEntry entry;
    PassQueue flight;
    MemberWriter& queue = flight.queue;
    bool queued = count >= static_cast<int64_t>(member_queue::fewestQueued());
    for (int64_t i = 0; i < count; ++i) {
        if (!readIndexEntry(index, entry)) {
            unpackQueued(pass, flight, turns);
            fail(couldNotRead(ArchivePaths::entryIndex));
        }
        char turn = turns.of[static_cast<size_t>(i)];
        std::string path = turns.pathFor(i, memberPath(files.category, entry.name));
        auto size = static_cast<size_t>(entry.size);
        bool plain = isPlainMemberName(entry.name);
        char carry = carryOf(pass, i, turn);
        // Its file holds these bytes already, or will, or the modder's stays.
        bool settled = turn == Superseded || turn == LastUnchanged || carry == Keep;
        // A conflict's update's version, rare, is written in its turn under a
        // name of its own.
        if (queued && plain && !settled && carry != Conflict && size <= MemberWriter::kLargest && !queue.holds(path)) {
            while (!queue.hasRoomFor(size)) unpackOldest(pass, flight, turns);
            char* bytes = queue.reserve(size);
            if (blob.seek(entry.offset) == entry.offset && blob.read(bytes, size) == size) {
                noteMember(pass, i, entry.name, bytes, size);
                bool looked = lookFirst && turn == Write && carry == Ordinary;
                // The folder of new files is made here, before the first that is
                // surely written, not by whichever worker comes first: two at
                // once would both find it missing, and the one that loses
                // leaves its member to this thread.
                if (!looked && !flight.stagingMade) flight.stagingMade = makeFoldersFor(stagingFolder + "\\");
                queue.write(path, &stagingFolder, looked, i);
                continue;
            }
        }
        if (plain && settled && (!queue.empty() || !flight.settled.empty()) &&
            flight.settled.size() < PassQueue::kMostSettled) {
            flight.settled.emplace_back();
            flight.settled.back().path = std::move(path);
            flight.settled.back().progress = i;
            continue;
        }
        unpackQueued(pass, flight, turns);
        WrittenMember alone;
        alone.path = std::move(path);
        alone.lookFirst = lookFirst;
        alone.progress = i;
        alone.size = size;
        Alone from{blob, buffer, entry.offset, plain};
        if (i > lookedFrom && i < lookedTo) {
            const UnpackBackup::Look& look = looks[static_cast<size_t>(i - lookedFrom)];
            if (look.looked) from.found = &look.found;
        } else if (i + 1 < count && comparedWhole(i, entry)) {
            looks.assign(1, {alone.path, entry.offset, size, {}});
            IndexEntry next;
            seekIndex(index, first + i + 1);
            for (int64_t j = i + 1; j < count && j - i < kLookedTogether; ++j) {
                if (!readIndexEntry(index, next) || !comparedWhole(j, next)) break;
                looks.push_back({turns.pathFor(j, memberPath(files.category, next.name)), next.offset,
                                 static_cast<size_t>(next.size), {}});
            }
            seekIndex(index, first + i + 1);
            if (looks.size() > 1) {
                pass.keeping.backup.lookAtAll(looks, blob, files.blob);
                lookedFrom = i;
                lookedTo = i + static_cast<int64_t>(looks.size());
                if (looks[0].looked) from.found = &looks[0].found;
            }
        }
        unpackOne(pass, turns, alone, &from);
    }
    unpackQueued(pass, flight, turns);
    noteTheRest(pass, index, first, blob);
}

// Phases 2 to 5: each category's list, then its members.
void unpackBoth(JobReporter& reporter, File& index, const IndexLayout& layout, Keeping& keeping) {
    // Phase 2: shape list.
    writeList(index, layout.texts, layout.shapes, ArchivePaths::shapeList, keeping, keeping.carry[1]);

    // Phase 3: shape members.
    // One buffer for the large members of both passes: a large buffer is
    // costly to get from the system.
    MemberBuffer buffer;
    unpackMembers({filesOf(Category::Shape), Gauge::Shape, reporter, keeping}, index, layout.texts, layout.shapes,
                  buffer);
    // The index is let go between the categories and opened again, so that
    // the passes stay the two separate runs over the index they have always
    // been: what another program may do in between is what it always could.
    index.close();
    // The shapes go to the disk while the texts are written; a few are not
    // worth a thread and a flush of their own, which a small set's run would
    // wait for at its end.
    std::optional<BackgroundFlush> shapesToDisk;
    if (layout.shapes >= static_cast<int64_t>(member_queue::fewestQueued()))
        shapesToDisk.emplace(std::vector<std::string>{keeping.commit.stagingFolderOf(filesOf(Category::Shape).folder)});

    // Phase 4: text list.
    index = openOrFail(ArchivePaths::entryIndex, OpenMode::Read, kIndexOpenFailed);
    writeList(index, 0, layout.texts, ArchivePaths::textList, keeping, keeping.carry[0]);

    // Phase 5: text members.
    unpackMembers({filesOf(Category::Text), Gauge::Text, reporter, keeping}, index, 0, layout.texts, buffer);
    index.close();
}

// What the unpack takes apart, for the set record: each archive file's sum
// (read only where it was written since the tools last had it) and whether
// it is the game's own. A file as the tools last left it keeps what it was;
// one changed by someone else since is the game's own, as is everything in
// a folder the tools know nothing of.
SetRecord recordOfWhatIsUnpacked(File& table, File& index, KnownSet& known) {
    known = readKnownSet(false);
    SetRecord record = known.record;
    for (int i = 0; i < kArchiveFileCount; ++i) {
        const char* path = kArchiveFiles[i];
        File opened;
        File* file = i == 0 ? &table : i == 1 ? &index : &opened;
        // A blob that cannot be opened stops its own pass, with its message,
        // in the order the unpack has always met its files.
        if (i > 1) opened = File::open(path, OpenMode::Read);
        FileSum last = known.knowsLast ? known.record.last.files[i] : FileSum{};
        FileSum now = file->isOpen() ? currentSum(*file, last) : FileSum{};
        if (file->isOpen() && now.length < 0) fail(couldNotRead(path), path, file->problem());
        record.gamesOwn[i] = !known.knowsLast || holdsGamesOwn(known.record, i, now);
        record.last.files[i] = now;
    }
    record.unpacked = record.last;
    std::copy(std::begin(record.gamesOwn), std::end(record.gamesOwn), record.unpackedOwn);
    if (table.seek(0) != 0 || index.seek(0) != 0) fail(couldNotRead(ArchivePaths::entryIndex));
    return record;
}

// A game update over what the lists belong to: a file of DATA that someone
// else wrote since the tools last had it (not a restore or a repack of
// theirs), and that the lists were not taken from. Both categories carry
// the mod over then, also one whose files the update left as they were.
bool isUpdate(const KnownSet& known, const SetRecord& now) {
    if (!known.hasRecord) return false;
    for (int i = 0; i < kArchiveFileCount; ++i)
        if (now.last.files[i] != known.record.last.files[i] && !listsBelongTo(known.record, i, now.last.files[i]))
            return true;
    return false;
}

bool categoryIsGamesOwn(const SetRecord& now, int category) {
    for (int w = 0; w < kCategoryFileCount; ++w)
        if (!now.gamesOwn[categoryFileOf(category, w)]) return false;
    return true;
}

// The base to be, per category, and what this unpack does for it.
struct BaseWork {
    BaseSet base;                   // as read; changed where a category is noted anew
    bool renewed = false;
    CarryPlan plans[2];
    std::vector<BaseMember> noted[2];  // filled by the pass
    bool noting[2] = {};
};

// Decides, per category, whether the unpack carries a mod over (a game
// update with a base known) and whether it notes the game's own members
// anew (its files are the game's own, and not the ones the base was taken
// from); plans the carry-over.
// An unpack that carried a mod over and was cut off after its record,
// before its mark went: its loose files are whole, and are the modder's on
// top of the update, which the base is.
bool carryOverLeftItsMark(const BaseSet& base, const KnownSet& known, const SetRecord& now) {
    if (!base.carried || !known.hasRecord || readableFileLength(ArchivePaths::unpackMark) < 0) return false;
    for (int c = 0; c < 2; ++c)
        for (int w = 0; w < kCategoryFileCount; ++w)
            if (!base.categories[c].known || base.categories[c].of[w] != now.last.files[categoryFileOf(c, w)])
                return false;
    return known.record.unpacked == now.last;
}

void planBase(BaseWork& work, const KnownSet& known, const SetRecord& now, File& index, const IndexLayout& layout,
              Keeping& keeping) {
    // Its "of" lines first: most unpacks need no member of it.
    work.base = readBaseSet({false, false});
    // A base or record that is there but cannot be read now would make
    // this unpack take the update for no update: it stops instead.
    if (work.base.unreadable) fail(couldNotRead(kBaseRecord), kBaseRecord, lastFileProblem());
    if (!known.hasRecord && readableFileLength(kSetRecord) >= 0) {
        // Whole now: the first read failed.
        SetRecord again;
        if (readSetRecord(again)) fail(couldNotRead(kSetRecord), kSetRecord, lastFileProblem());
        File record = File::open(kSetRecord, OpenMode::Read);
        std::string bytes(static_cast<size_t>(std::max<int64_t>(record.size(), 0)), '\0');
        if (!record.isOpen() || record.read(&bytes[0], bytes.size()) != bytes.size())
            fail(couldNotRead(kSetRecord), kSetRecord, record.problem());
    }
    bool carry = isUpdate(known, now) || carryOverLeftItsMark(work.base, known, now);
    // An unpack that carries nothing over says so once, so that its own
    // cut-off is done again as what it was.
    bool wasCarried = work.base.carried;
    if (work.base.carried != carry) work.renewed = work.base.categories[0].known || work.base.categories[1].known;
    work.base.carried = carry;
    auto stale = [&](int c) {
        const BaseCategory& cat = work.base.categories[c];
        bool is = !cat.known;
        for (int w = 0; w < kCategoryFileCount; ++w) is = is || cat.of[w] != now.last.files[categoryFileOf(c, w)];
        return is;
    };
    // Its files are the game's own, and not the ones the base was taken from.
    bool noted[2] = {categoryIsGamesOwn(now, 0) && stale(0), categoryIsGamesOwn(now, 1) && stale(1)};
    // The members of a category the carry-over plans by, or that a base
    // written anew keeps as they were, read now.
    bool rewritten = work.renewed || noted[0] || noted[1];
    bool members[2];
    for (int c = 0; c < 2; ++c) members[c] = work.base.categories[c].known && (carry || (rewritten && !noted[c]));
    if (members[0] || members[1]) {
        BaseSet whole = readBaseSet(members);
        bool same = !whole.unreadable && whole.carried == wasCarried;
        for (int c = 0; c < 2; ++c) {
            const BaseCategory &had = work.base.categories[c], &got = whole.categories[c];
            same = same && got.known == had.known && std::equal(std::begin(got.of), std::end(got.of), had.of);
        }
        // Changed since its first read: no update is taken from it.
        if (!same) fail(couldNotRead(kBaseRecord), kBaseRecord, lastFileProblem());
        for (int c = 0; c < 2; ++c) work.base.categories[c].members = std::move(whole.categories[c].members);
    }
    // Both categories' carry-overs planned at once. A blob that cannot be
    // opened stops the job after the plans of the categories before it, in
    // the order they have always been met.
    File blobs[2];
    std::vector<CarryRequest> requests;
    std::vector<int> planned;  // the category of each request
    std::exception_ptr unopened;
    for (int c = 0; c < 2; ++c) {
        const CategoryFiles& files = filesOf(c == 0 ? Category::Text : Category::Shape);
        if (!work.base.categories[c].known || !carry) continue;
        try {
            blobs[c] = openOrFail(files.blob, OpenMode::Read, couldNotOpen(files.blob));
        } catch (...) {
            unopened = std::current_exception();
            break;
        }
        requests.push_back({c == 0 ? 0 : layout.texts, c == 0 ? layout.texts : layout.shapes, &files, &blobs[c],
                            &work.base.categories[c]});
        planned.push_back(c);
    }
    std::vector<CarryPlan> plans = planCarryOvers(index, requests);
    if (unopened) std::rethrow_exception(unopened);
    for (size_t i = 0; i < plans.size(); ++i) work.plans[planned[i]] = std::move(plans[i]);
    for (int c = 0; c < 2; ++c) {
        BaseCategory& cat = work.base.categories[c];
        int64_t count = c == 0 ? layout.texts : layout.shapes;
        if (cat.known && carry) {
            keeping.carry[c] = &work.plans[c];
            // The update's members, which the pass needs none of, become the
            // base or go.
            if (noted[c]) {
                cat.members = std::move(work.plans[c].update);
                work.renewed = true;
            }
            std::vector<BaseMember>().swap(work.plans[c].update);
        } else if (noted[c]) {
            work.noting[c] = true;
            work.noted[c].assign(static_cast<size_t>(count), BaseMember{});
            keeping.noting[c] = &work.noted[c];
            keeping.noted[c].assign(static_cast<size_t>(count), 0);
        }
        if (noted[c]) {
            cat.known = true;
            for (int w = 0; w < kCategoryFileCount; ++w) cat.of[w] = now.last.files[categoryFileOf(c, w)];
            cat.of[0].stamp = cat.of[1].stamp = cat.of[2].stamp = FileStamp{};
        }
    }
}

// What the carry-over did, said once it is on the disk; conflicts, and
// changed files whose names the update removed, need the modder's eyes.
void tellCarryOver(JobReporter& reporter, const Keeping& keeping) {
    if (!keeping.carry[0] && !keeping.carry[1]) return;
    int64_t changedKept = 0, added[2] = {};
    std::vector<std::string> names;
    int64_t conflicts = 0, leftByUpdate = 0;
    for (int c = 0; c < 2; ++c)
        if (const CarryPlan* plan = keeping.carry[c]) {
            conflicts += static_cast<int64_t>(plan->conflicts.size());
            leftByUpdate += static_cast<int64_t>(plan->leftByUpdate.size());
            changedKept += plan->changedKept;
            added[c] = plan->addedKept;
            for (const CarryConflict& k : plan->conflicts) names.push_back(k.name);
        }
    std::string versions = keeping.commit.backupFolder().empty() ? "txt\\ and shp\\"
                                                                 : keeping.commit.backupFolder() + "\\update";
    reporter.note(updateCarriedOver(changedKept, added[0], added[1], names, versions));
    for (int c = 0; c < 2; ++c)
        if (const CarryPlan* plan = keeping.carry[c]) {
            const char* list = filesOf(c == 0 ? Category::Text : Category::Shape).list;
            bool whole = keeping.commit.backupFolder().empty();
            // Heeded: a box that stays until OK, since a conflict told by a
            // status line that closes after a second is a result reported
            // as plain success.
            for (const CarryConflict& k : plan->conflicts)
                reporter.note(JobNote::heeded(
                    carryOverConflict(k.path, whole ? k.path : keeping.commit.updateKeptPathOf(k.path), k.removed, list),
                    carryOverConflictBrief(conflicts)));
            for (const std::string& path : plan->leftByUpdate)
                reporter.note(JobNote::heeded(removedByUpdate(path, list), removedByUpdateBrief(leftByUpdate)));
        }
}

// The mark reaches the disk with the unpack's first flush, before the set
// record and its commit's record can: no file at a member's name changes
// before then.
File madeMark() { return openOrFail(ArchivePaths::unpackMark, OpenMode::Create, kMarkFailed); }

// What an unpack wrote before a failure is put in place on the way out,
// as an unpack always left it; a commit that fails too leaves the modder's
// files as they were, or its record for the next start. What it kept is
// said below the failure's message.
struct CommitOnTheWayOut {
    JobReporter& reporter;
    Keeping& keeping;
    const std::vector<std::string>& written;
    int unwinding = std::uncaught_exceptions();  // as many as when the step began
    ~CommitOnTheWayOut() {
        if (std::uncaught_exceptions() == unwinding) return;  // the step went through
        try {
            keeping.commit.commit(written);
        } catch (...) {  // the failure on its way out is the one to show
        }
        if (keeping.backup.kept() > 0) reporter.addBelowFailure(keptBeforeFailure(keeping.backup.note()));
    }
};

void unpack(JobReporter& reporter) {
    // The lists, the mark and the set record go into the working folder
    // itself; a new folder under unpack-backup is made by the job, never one
    // found there.
    startJob(reporter, kUnpackFolders);

    // Phase 1: category table. Held to the end: a repack, which must have
    // it from its checks on, cannot then commit between the table read here
    // and the index read below, nor between the two passes over the index.
    CategoryTable categories;
    File table = openOrFail(ArchivePaths::categoryTable, OpenMode::Read, couldNotOpen(ArchivePaths::categoryTable));
    if (!readCategoryTable(table, categories)) fail(kTableTooShort);
    // A range whose end lies before its first holds nothing.
    IndexLayout layout = layoutOf(categories);
    layout.texts = std::max<int64_t>(0, layout.texts);
    layout.shapes = std::max<int64_t>(0, layout.shapes);

    // The index, held for the shapes' pass.
    File index = openOrFail(ArchivePaths::entryIndex, OpenMode::Read, kIndexOpenFailed);
    if (index.size() < layout.restAt()) fail(kIndexTooShort);
    refuseSpellingTwins(index, layout.texts, layout.shapes, filesOf(Category::Shape));
    refuseSpellingTwins(index, 0, layout.texts, filesOf(Category::Text));
    // On the disk before anything the unpack puts in place, and removed only
    // once everything it wrote is in place and on the disk too: a folder
    // whose unpack did not finish (undone by the next start, or put in
    // place only up to a failure) must not be packed.
    // Held to the end, so that another tool tells this unpack at work from
    // one cut off.
    KnownSet known;
    SetRecord unpacked = recordOfWhatIsUnpacked(table, index, known);
    Keeping keeping;
    BaseWork work;
    planBase(work, known, unpacked, index, layout, keeping);
    File mark = madeMark();
    // The lists, both folders and their new files: the file systems that
    // the commit flushes.
    std::vector<std::string> written = {ArchivePaths::unpackMark, ArchivePaths::textList, ArchivePaths::shapeList,
                                        filesOf(Category::Text).folder, filesOf(Category::Shape).folder};
    {
        CommitOnTheWayOut onFailure{reporter, keeping, written};
        unpackBoth(reporter, index, layout, keeping);
    }

    // The game's own members, and what the lists and loose files were
    // taken from (so that a repack never packs them over a set changed
    // since), put in place by the commit with the files they speak of: a
    // cut-off leaves the old records with the modder's files as they were,
    // or the new ones with the unpack's whole. Then every list, member file
    // and kept file, and the names of all of them, on the disk by the
    // commit before the mark goes; the mark's removal on it before "Done!".
    for (int c = 0; c < 2; ++c)
        if (work.noting[c]) {
            work.base.categories[c].members = std::move(work.noted[c]);
            work.renewed = true;
        }
    if (work.renewed)
        keeping.commit.stageRecord(kBaseRecord, [&work](File& file) { return writeBaseSet(file, work.base); });
    keeping.commit.stageRecord(kSetRecord, setRecordText(unpacked));
    keeping.commit.commit(written);
    mark.close();  // Windows removes no file that is open
    if (!removeFile(ArchivePaths::unpackMark) || !flushFolderOf(ArchivePaths::unpackMark))
        fail(kMarkNotRemoved, ArchivePaths::unpackMark, lastFileProblem());
    if (keeping.shared.count > 0) reporter.note(sharedFilesNote(keeping.shared.count, keeping.shared.first));
    if (keeping.backup.kept() > 0) {
        reporter.note(JobNote::heeded(keeping.backup.note(), keptChangesBrief(keeping.backup.kept())));
        if (keeping.backup.kept() > keeping.listsMerged) reporter.note(JobNote::heeded(kKeptChangesBack, ""));
    }
    for (const Unlisted& u : keeping.unlisted)
        if (keeping.backup.kept() > 0) reporter.note(unlistedNote(u, keeping.backup.folder()));
    tellCarryOver(reporter, keeping);
    reporter.finish();
}

}  // namespace

void UnpackJob::run(JobReporter& reporter) { runToEnd(reporter, unpack); }
