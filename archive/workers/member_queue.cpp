#include "member_queue.h"

#include "archive/fileio/file_hints.h"
#include "archive/fileio/file_paths.h"
#include "transfer.h"

#include <atomic>
#include <cstring>
#include <new>

namespace member_queue {
namespace {
std::atomic<size_t> fewest{64};
}
size_t fewestQueued() { return fewest; }
void setFewestQueued(size_t n) { fewest = n; }
}  // namespace member_queue

void WrittenMember::writeTo(File& file) {
    bool complete = file.write(bytes.get(), size) && file.closeForLaterFlush();
    outcome = complete ? Outcome::Made : Outcome::Incomplete;
    if (!complete) problem = file.problem();
}

std::string WrittenMember::made() const {
    if (!madeIn) return path;
    size_t cut = path.find_last_of('\\');
    return *madeIn + "\\" + path.substr(cut == std::string::npos ? 0 : cut + 1);
}

// A file there that holds these very bytes stays as it is (a second unpack
// over files it left meets one for every member: it is looked for first
// where the folder's listing names one, and the new file made where not).
void WrittenMember::move(WrittenMember& m) {
    try {
        if (m.lookFirst) {
            // Only compared: one that differs is left to the job, which opens
            // it the ordinary way. An empty member is looked at, since a FIFO
            // or a device would read as empty too.
            File there = File::openIfListed(m.path, m.size == 0 ? OpenMode::Read : OpenMode::Compared);
            if (there.isOpen() || there.problem().trouble != FileTrouble::Missing) {
                bool same = there.isOpen() && holdsExactly(there, m.bytes.get(), m.size);
                m.outcome = same ? Outcome::Unchanged : Outcome::NotMade;
                return;
            }
            // Not listed, or gone since the listing was read: made anew.
        }
        std::string made = m.made();
        File file = File::open(made, OpenMode::CreateNew);
        // The job's own folder is made with its first file: a second
        // unpack that writes nothing changes nothing.
        if (!file.isOpen() && m.madeIn && file.problem().trouble == FileTrouble::FolderMissing &&
            makeFoldersFor(made))
            file = File::open(made, OpenMode::CreateNew);
        if (!file.isOpen()) {
            m.outcome = Outcome::NotMade;
            return;
        }
        m.writeTo(file);
    } catch (...) {
        // Out of memory on this thread. The file is made already, so it
        // counts as incomplete and goes when the job abandons the rest.
        m.outcome = Outcome::Incomplete;
    }
}

// The job's checks found a plain file of m.size bytes, so the open does not
// look again: one byte more is asked for, and a file that is no longer what
// they found reads short, long or not at all and is left to the job,
// closed, to be opened the ordinary way. Only an empty member is looked at,
// since a FIFO or a device would read as empty too.
namespace {

// This thread's room for the rest of a member longer than a piece, kept
// for its next one: never zero-filled, since only what a read brings in is
// copied out.
char* restOfMemberRoom() {
    thread_local std::unique_ptr<char[]> room(new char[member_queue::kLargest + 1]);
    return room.get();
}

// MemberReader::readWhole's member: one open, one read, one close for a
// member that fits its piece.
void readUnsized(ReadMember& m) {
    constexpr size_t kPiece = MemberReader::kPiece;
    m.file = File::open(m.path, OpenMode::ReadSeen);
    if (!m.file.isOpen()) {
        m.outcome = ReadMember::Outcome::Left;
        return;
    }
    size_t got = m.file.read(m.bytes.get(), kPiece + 1);
    size_t more = 0;
    char* rest = nullptr;
    if (got > kPiece && !m.file.failed()) {
        rest = restOfMemberRoom();
        more = m.file.read(rest, member_queue::kLargest + 1 - got);
    }
    size_t length = got + more;
    bool whole = !m.file.failed() && length > 0 && length <= member_queue::kLargest;
    m.file.close();
    if (!whole) {
        m.outcome = ReadMember::Outcome::Left;
        return;
    }
    if (rest) {
        if (m.heldBytes->fetch_add(length) + length > member_queue::kMostBytesInFlight) {
            m.heldBytes->fetch_sub(length);
            m.outcome = ReadMember::Outcome::Left;
            return;
        }
        std::unique_ptr<char[]> all;
        try {
            all.reset(new char[length]);
        } catch (const std::bad_alloc&) {
            m.heldBytes->fetch_sub(length);
            m.outcome = ReadMember::Outcome::Left;
            return;
        }
        std::memcpy(all.get(), m.bytes.get(), got);
        std::memcpy(all.get() + got, rest, more);
        m.piece = std::move(m.bytes);
        m.bytes = std::move(all);
    }
    m.length = length;
    m.outcome = ReadMember::Outcome::InMemory;
}

}  // namespace

void ReadMember::move(ReadMember& m) {
    if (!m.sized) {
        try {
            readUnsized(m);
        } catch (...) {
            // Out of memory on this thread: the job packs it the ordinary way.
            m.file.close();
            m.outcome = Outcome::Left;
        }
        return;
    }
    bool handedIn = m.file.isOpen();
    try {
        if (!handedIn) m.file = File::open(m.path, m.size == 0 ? OpenMode::Read : OpenMode::ReadSeen);
        if (!m.file.isOpen()) {
            m.outcome = Outcome::Left;
            return;
        }
        if (!m.bytes) {  // no memory for it: packed the ordinary way
            if (!handedIn) m.file.close();
            m.outcome = Outcome::Left;
            return;
        }
        if (m.file.read(m.bytes.get(), m.size + 1) != m.size || m.file.failed()) {
            if (!handedIn) m.file.close();
            m.bytes.reset();
            m.outcome = Outcome::Left;
            return;
        }
        m.file.close();
        m.length = m.size;
        m.outcome = Outcome::InMemory;
    } catch (...) {
        // Out of memory on this thread: the job packs it the ordinary way.
        if (!handedIn) m.file.close();
        m.bytes.reset();
        m.outcome = Outcome::Left;
    }
}

char* MemberWriter::reserve(size_t n) {
    if (!reserved_ || reservedCapacity_ < n) {
        reserved_.reset(new char[n == 0 ? 1 : n]);  // never zero-filled: every byte is read in
        reservedCapacity_ = n;
    }
    reservedSize_ = n;
    return reserved_.get();
}

void MemberWriter::write(std::string path, const std::string* madeIn, bool lookFirst, int64_t progress) {
    WrittenMember m;
    m.path = std::move(path);
    m.madeIn = madeIn;
    m.lookFirst = lookFirst;
    m.progress = progress;
    m.size = reservedSize_;
    m.bytes = std::move(reserved_);
    reservedCapacity_ = reservedSize_ = 0;
    core_.add(std::move(m));
}

MemberWriter::~MemberWriter() {
    if (empty()) return;
    // On the way out of a failed job: a file that cannot be removed stays
    // under the unpack's mark, which the repack refuses.
    try {
        abandon();
    } catch (...) {
    }
}

void MemberWriter::abandon() {
    for (const WrittenMember& m : core_.takeAll())
        if (m.outcome == WrittenMember::Outcome::Made || m.outcome == WrittenMember::Outcome::Incomplete)
            removeFile(m.made());
}

void MemberReader::read(std::string path, std::string name, File file, size_t size, int64_t progress) {
    assert(!unsized_);  // a File handed in cannot go to workers whose files are their own
    ReadMember m;
    m.path = std::move(path);
    m.name = std::move(name);
    m.progress = progress;
    m.file = std::move(file);
    m.size = size;
    // Made here, and freed here once packed: memory that one thread takes
    // and another gives back makes the two wait for each other's heap.
    try {
        m.bytes.reset(new char[size + 1]);
    } catch (const std::bad_alloc&) {
    }
    core_.add(std::move(m));
}

void MemberReader::readWhole(std::string path, std::string name, int64_t progress) {
    ReadMember m;
    m.path = std::move(path);
    m.name = std::move(name);
    m.progress = progress;
    m.sized = false;
    m.heldBytes = &heldBytes_;
    if (pieces_.empty()) {
        m.bytes.reset(new char[kPiece + 1]);  // never zero-filled: only what a read brings in is used
    } else {
        m.bytes = std::move(pieces_.back());
        pieces_.pop_back();
    }
    core_.add(std::move(m));
}

void MemberReader::done(ReadMember& m) {
    if (m.sized) return;
    std::unique_ptr<char[]>& piece = m.piece ? m.piece : m.bytes;
    if (piece) pieces_.push_back(std::move(piece));
}
