// Small members moved between memory and their loose files on threads of
// their own (two for the unpack, three for the repack), so that the
// opening, reading, writing and closing of one file overlaps the next:
// that is most of a job's time when members are many. Members come back in the order they went in, so that the job
// reports each as if it had moved it itself.
//
// Two fronts over one core: MemberWriter makes the unpack's member files
// from bytes in memory, MemberReader reads the repack's member files into
// memory.
//
// What keeps it safe between threads:
// - One job thread adds, takes and abandons; it is the only producer. The
//   count, bytes and keys of the members in flight change only with its
//   adds and takes, so it keeps them itself, outside the lock; so are the
//   members it has added and not yet handed over, and those it has taken
//   out and not yet handed back.
// - A worker takes a run of the oldest members nobody has started, moves
//   them without the lock, and then marks them settled under the lock; it
//   never touches a member again once it is settled. A job that waits for
//   the oldest does the same, as a worker, instead of sleeping.
// - Otherwise the job thread touches a member only after take() has handed
//   it over, by value, out of the queue. So every member belongs to one
//   thread at a time: its mover from start to settled, the queue's lock in
//   between, the job thread before the hand-over and after take().
// - take() waits for the oldest member; calling it on an empty queue is a
//   bug of the caller's.
#pragma once

#include <algorithm>
#include <atomic>
#include <cassert>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "archive/fileio/file.h"
#include "archive/fileio/file_paths.h"

namespace member_queue {

// Larger members are moved by the job, alone, so that memory holds at most
// one large member at a time.
constexpr size_t kLargest = size_t{1} << 20;
constexpr size_t kThreads = 2;
// The repack's readers, one more than the unpack's writers: opening,
// locking, reading and closing its members is most of a repack's time, all
// of it in the system, and a third reader beside the job took a tenth off
// a repack of 100,000 members (a fourth a twenty-fifth more, for a
// thirtieth more processor time). The writers were not measured with more.
constexpr size_t kReaders = 3;
// A category of fewer members is moved by the job itself, each in its turn:
// starting the workers and ending them costs more (some 0.5 ms here) than
// moving that many small members. The tests set it lower, to put a small
// set through the workers too.
size_t fewestQueued();
void setFewestQueued(size_t n);
constexpr size_t kMostInFlight = 128;
constexpr size_t kMostBytesInFlight = size_t{4} << 20;
// The job is woken once this many members at the front are settled (or all
// of them), not for each one: a wake-up and the switch of threads it brings
// cost more than a small member, and the workers go on with the other half.
constexpr size_t kWakeAfter = kMostInFlight / 2;
// Likewise members go to the workers, and idle ones are woken, this many at a
// time.
constexpr size_t kWakeWorkersAfter = 16;
// A worker takes up to this many members at a time.
constexpr size_t kRun = 8;

// Members in flight, oldest first, moved on workers threads by
// M::move(M&). M has a size_t size (its bytes in flight).
template <class M>
class Core {
public:
    // Unkeyed, for a job that knows no two of its paths name one file: holds()
    // is false, and no key is made.
    // ownFiles: each worker keeps the files it opens apart from the other
    // threads' (keepThisThreadsFilesApart), for members whose files the
    // workers open, move and close themselves, never one handed in.
    explicit Core(bool keyed = true, bool ownFiles = false, size_t workers = kThreads)
        : keyed_(keyed), ownFiles_(ownFiles), workers_(workers) {}
    // Waits for the members in flight; what they did stays done.
    ~Core() {
        std::unique_lock<std::mutex> lock(lock_);
        handOver();
        waitForFront(lock, slots_.size());
        stopping_ = true;
        workToDo_.notify_all();
        lock.unlock();
        for (std::thread& t : threads_) t.join();
    }
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    // These three ask only what the job thread itself keeps, without the
    // lock: the workers, who take it for every member, never wait for them.
    bool empty() const { return inFlight_ == 0; }
    // False while a member of n bytes would hold too much in flight: take
    // the oldest first.
    bool hasRoomFor(size_t n) const {
        return inFlight_ == 0 || (inFlight_ < kMostInFlight && bytes_ + n <= kMostBytesInFlight);
    }
    // True when a member in flight moves the file that path names.
    bool holds(const std::string& path) const { return keyed_ && keys_.count(keyOf(path)) > 0; }
    void add(M&& member) {  // moved in once, into its slot
        std::string key = keyed_ ? keyOf(member.path) : std::string();
        if (threads_.empty())
            for (size_t i = 0; i < workers_; ++i) threads_.emplace_back([this] { work(); });
        ++inFlight_;
        bytes_ += member.size;
        if (keyed_) keys_.insert(key);
        // The workers get a handful of members at a time, not each: the job
        // and a worker that meet at the lock cost one of them a sleep and a
        // wake-up, dearer than a small member (under Wine a round trip to
        // its server). Nor are they woken for each. A job that waits for
        // one hands over what it holds and wakes them itself.
        added_.push_back(spareSlot());
        Slot& s = *added_.back();
        s.member = std::move(member);
        s.key = std::move(key);
        s.settled = false;
        if (added_.size() < kWakeWorkersAfter) return;
        std::lock_guard<std::mutex> hold(lock_);
        handOver();
        if (idle_ > 0) workToDo_.notify_all();
    }
    // The oldest member, once its worker is done with it. Every settled
    // member at the front comes out under one lock, and waits in taken_.
    M take() {
        if (taken_.empty()) {
            std::unique_lock<std::mutex> lock(lock_);
            handOver();
            assert(!slots_.empty());
            if (!slots_.front()->settled) waitForFront(lock, std::min(kWakeAfter, slots_.size()));
            for (; settledAtFront_ > 0; --settledAtFront_, --started_) {
                taken_.push_back(std::move(slots_.front()));
                slots_.pop_front();
            }
        }
        std::unique_ptr<Slot> front = std::move(taken_.front());
        taken_.pop_front();
        M member = std::move(front->member);
        if (keyed_) keys_.erase(keys_.find(front->key));
        spares_.push_back(std::move(front));
        --inFlight_;
        bytes_ -= member.size;
        return member;
    }
    // Every member in flight, once all are settled.
    std::vector<M> takeAll() {
        std::unique_lock<std::mutex> lock(lock_);
        handOver();
        waitForFront(lock, slots_.size());
        std::vector<M> all;
        for (std::unique_ptr<Slot>& s : taken_) all.push_back(std::move(s->member));
        taken_.clear();
        for (std::unique_ptr<Slot>& s : slots_) all.push_back(std::move(s->member));
        slots_.clear();
        started_ = settledAtFront_ = 0;
        inFlight_ = bytes_ = 0;
        keys_.clear();
        return all;
    }

private:
    struct Slot {
        M member;  // a worker's from start to settled, else under lock_
        std::string key;
        bool settled = false;
    };

    // The members added since the last hand-over go to the workers; lock_ is held.
    void handOver() {
        for (std::unique_ptr<Slot>& s : added_) slots_.push_back(std::move(s));
        added_.clear();
    }

    // A slot for the next member: one that an earlier member left, or new.
    // A member goes in and out of its slot once, and the queues between
    // move a pointer: moved slot by slot, a member (a File, two names, its
    // bytes) cost a third of the job's share of the hand-off, and each
    // slot in a deque of them a block of its own, taken and given back.
    std::unique_ptr<Slot> spareSlot() {
        if (spares_.empty()) return std::make_unique<Slot>();
        std::unique_ptr<Slot> s = std::move(spares_.back());
        spares_.pop_back();
        return s;
    }

    // Until n members at the front are settled. Rather than sleep while
    // members wait that nobody has started, the job moves them itself, as a
    // third worker: a sleep and its wake-up cost more than they do, and the
    // processors are the job's to use.
    void waitForFront(std::unique_lock<std::mutex>& lock, size_t n) {
        if (idle_ > 0 && started_ < slots_.size()) workToDo_.notify_all();
        awaited_ = n;
        while (settledAtFront_ < awaited_) {
            if (started_ < slots_.size())
                moveRun(lock);
            else
                memberDone_.wait(lock, [this] { return settledAtFront_ >= awaited_; });
        }
        awaited_ = 0;
    }

    void work() {
        if (ownFiles_) keepThisThreadsFilesApart();
        std::unique_lock<std::mutex> lock(lock_);
        for (;;) {
            while (!stopping_ && started_ >= slots_.size()) {
                ++idle_;
                workToDo_.wait(lock);
                --idle_;
            }
            if (stopping_) return;
            moveRun(lock);
        }
    }

    // Moves a run of the oldest members nobody has started, with lock_ held
    // before and after but not while they move: twice a run, not twice a
    // member (each time the threads meet there, one sleeps and is woken,
    // dear in a virtual machine), and half of what waits at most, so that
    // the other worker has its share. Each slot lives apart from the
    // queues that point to it, and is not reused before it is settled and
    // taken.
    void moveRun(std::unique_lock<std::mutex>& lock) {
        size_t run = std::max<size_t>(1, std::min(kRun, (slots_.size() - started_) / workers_));
        Slot* mine[kRun];
        for (size_t i = 0; i < run; ++i) mine[i] = slots_[started_++].get();
        lock.unlock();
        for (size_t i = 0; i < run; ++i) M::move(mine[i]->member);
        lock.lock();
        for (size_t i = 0; i < run; ++i) mine[i]->settled = true;
        while (settledAtFront_ < slots_.size() && slots_[settledAtFront_]->settled) ++settledAtFront_;
        if (awaited_ > 0 && settledAtFront_ >= awaited_) memberDone_.notify_all();
    }

    // All guarded by lock_.
    std::deque<std::unique_ptr<Slot>> slots_;
    size_t started_ = 0;         // slots a worker has taken, from the front
    size_t settledAtFront_ = 0;  // settled slots at the front, none unsettled before them
    size_t awaited_ = 0;         // settled slots at the front the job waits for; 0 when it does not wait
    size_t idle_ = 0;            // workers waiting for a member
    bool stopping_ = false;
    mutable std::mutex lock_;
    std::condition_variable workToDo_;
    std::condition_variable memberDone_;
    // The job thread's only.
    std::vector<std::thread> threads_;
    std::vector<std::unique_ptr<Slot>> added_;  // not yet handed over to the workers
    std::deque<std::unique_ptr<Slot>> taken_;   // settled, out of slots_, not yet handed back by take()
    std::vector<std::unique_ptr<Slot>> spares_;  // taken, empty, for the next adds
    size_t inFlight_ = 0;  // members added and not yet taken
    size_t bytes_ = 0;     // their sizes
    const bool keyed_;
    const bool ownFiles_;
    const size_t workers_;
    std::unordered_multiset<std::string> keys_;  // empty unless keyed_
    // sameFileKey() of the path last asked about: holds() and the add() of
    // the same path that mostly follows need it once.
    // Both start empty, which is sameFileKey("").
    const std::string& keyOf(const std::string& path) const {
        if (path != keyedPath_) {
            keyedKey_ = sameFileKey(path);
            keyedPath_ = path;
        }
        return keyedKey_;
    }
    mutable std::string keyedPath_, keyedKey_;
};

}  // namespace member_queue

// A member file to be made from bytes in memory.
struct WrittenMember {
    enum class Outcome {
        Pending,
        Made,        // made anew, every byte in it
        Unchanged,   // a file of that name held exactly these bytes, and was left as it is
        NotMade,     // nothing touched: a file of that name exists in some letter case and holds
                     // other bytes, or the new file could not be made
        Incomplete,  // made anew, but not all of it reached the file
    };
    std::string path;                      // the member's file
    const std::string* madeIn = nullptr;  // the folder of the job's own its new file is made in; none: at path
    bool lookFirst = true;                 // a file may be at path already
    int64_t progress = 0;  // the job's, handed back
    std::unique_ptr<char[]> bytes;
    size_t size = 0;
    Outcome outcome = Outcome::Pending;
    FileProblem problem;  // why it is Incomplete, as the thread that wrote it found

    // Where its new file is made: path, or its name in madeIn, put
    // together only when it is made (most members of a second unpack are not).
    std::string made() const;

    static void move(WrittenMember& m);
    // Writes the bytes to file and closes it for the job's flush at its end
    // (File::closeForLaterFlush): Made, or Incomplete and why.
    void writeTo(File& file);
};

class MemberWriter {
public:
    static constexpr size_t kLargest = member_queue::kLargest;

    MemberWriter() = default;
    // With members still in flight (the job stops at a failure): abandons them.
    ~MemberWriter();
    MemberWriter(const MemberWriter&) = delete;
    MemberWriter& operator=(const MemberWriter&) = delete;

    bool empty() const { return core_.empty(); }
    bool hasRoomFor(size_t n) const { return core_.hasRoomFor(n); }
    // True when a member in flight goes to the file that path names; a
    // member to be written there must wait.
    bool holds(const std::string& path) const { return core_.holds(path); }
    // Room for exactly the n bytes of the next member, sent with write().
    char* reserve(size_t n);
    // Sends the reserved bytes to a new file (OpenMode::CreateNew) at path,
    // or of its name in the folder madeIn, which outlives the member, unless
    // a file at path holds them already (looked for only with lookFirst); a
    // file at path that holds other bytes is left to the job (NotMade).
    void write(std::string path, const std::string* madeIn, bool lookFirst, int64_t progress);
    WrittenMember take() { return core_.take(); }
    // After a failure: waits for the rest, removes the files they made (each
    // was made anew, so nothing that was there before is lost), and forgets
    // them.
    void abandon();

private:
    // The job thread's only.
    std::unique_ptr<char[]> reserved_;
    size_t reservedCapacity_ = 0;
    size_t reservedSize_ = 0;
    member_queue::Core<WrittenMember> core_;  // last: its workers stop first
};

// A member file to be read whole into memory.
struct ReadMember {
    enum class Outcome {
        Pending,
        InMemory,  // bytes hold the whole file, which is closed
        Left,      // to be packed the ordinary way: the file did not open, its length is not the
                   // one expected, a read failed or there was no memory for it; file still holds it
                   // if it was handed in
    };
    std::string path;
    std::string name;      // the job's, handed back
    int64_t progress = 0;  // the job's, handed back
    File file;
    std::unique_ptr<char[]> bytes;
    size_t size = 0;          // the length expected, counted in flight; 0 when none is
    bool sized = true;        // false: the length is the read's (see MemberReader::readWhole)
    size_t length = 0;        // the bytes read: InMemory
    // readWhole's: the reader's piece the member is read into, in bytes or,
    // for a member longer than a piece, here; and the reader's count of
    // the bytes of such members read and not yet taken.
    std::unique_ptr<char[]> piece;
    std::atomic<size_t>* heldBytes = nullptr;
    Outcome outcome = Outcome::Pending;

    static void move(ReadMember& m);
};

class MemberReader {
public:
    static constexpr size_t kLargest = member_queue::kLargest;

    // distinct: the job's checks found that no two of the paths it will read
    // name one file, so none need wait for another (holds() is false).
    // unsized: every member comes by readWhole(), whose file the worker opens
    // and closes itself, so the workers keep their files apart from the
    // job's: a repack of many members opens and closes a file for each, and
    // on a table of files shared between the threads those calls cost a
    // twentieth more.
    explicit MemberReader(bool distinct = false, bool unsized = false)
        : unsized_(unsized), core_(!distinct, unsized, member_queue::kReaders) {}

    bool empty() const { return core_.empty(); }
    bool hasRoomFor(size_t n) const { return core_.hasRoomFor(n); }
    // True when a member in flight reads the file that path names, which it
    // may hold open: another read of it must wait.
    bool holds(const std::string& path) const { return core_.holds(path); }
    // Reads the whole member at path, held open in file or opened there;
    // size is the length of the plain file the job's checks found.
    void read(std::string path, std::string name, File file, size_t size, int64_t progress);
    // Reads the whole member at path, of a length nobody looked up: a
    // worker opens it and reads it into a piece of kPiece bytes the job
    // hands on, one byte more asked for, so that a short read is its end;
    // one that fills the piece is read on up to kLargest into memory of
    // its own. A member that comes empty (a FIFO or a device would too),
    // does not open or read, or is larger than kLargest is left to the
    // job, closed, to be opened the ordinary way, as is one past a piece
    // that would hold more than kMostBytesInFlight in such members read and
    // not yet taken.
    void readWhole(std::string path, std::string name, int64_t progress);
    ReadMember take() {
        ReadMember m = core_.take();
        if (!m.sized && m.piece && m.outcome == ReadMember::Outcome::InMemory) heldBytes_ -= m.length;
        return m;
    }
    // A member taken and packed: its piece serves the next readWhole().
    // Pieces are made and freed on the job's thread (see read()), and so
    // many as are in flight at once are kept.
    void done(ReadMember& m);

    static constexpr size_t kPiece = size_t{32} << 10;

private:
    std::vector<std::unique_ptr<char[]>> pieces_;  // the job thread's only
    std::atomic<size_t> heldBytes_{0};
    [[maybe_unused]] const bool unsized_;  // asked only by an assertion
    member_queue::Core<ReadMember> core_;  // last: its workers stop first
};
