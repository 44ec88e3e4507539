#include "member_queue.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <utility>

#include "file.h"

namespace {

constexpr size_t kThreads = 2;
constexpr size_t kMostInFlight = 128;
constexpr size_t kMostBytesInFlight = size_t{4} << 20;
// The caller is woken once this many members at the front are done (or all
// of them), not for each one: a wake-up and the switch of threads it brings
// cost more than a small member, and the threads go on with the other half.
constexpr size_t kWakeAfter = kMostInFlight / 2;

// Paths that one file system might take for the same file get the same key:
// ASCII letters folded, and every byte past ASCII alike, since the platform
// may fold those too. Two keys may also meet by chance; that only costs a wait.
size_t conflictKeyOf(const std::string& path) {
    std::string folded = foldCase(path);
    for (char& c : folded)
        if (static_cast<unsigned char>(c) >= 0x80) c = '\x80';
    return std::hash<std::string>{}(folded);
}

using Outcome = MemberQueue::Outcome;

Outcome writeNew(const MemberQueue::Member& m) {
    File file = File::open(m.path, OpenMode::CreateNew);
    if (!file.isOpen()) return Outcome::Left;
    bool complete = file.write(m.bytes.get(), m.size);
    return file.close() && complete ? Outcome::Done : Outcome::Failed;
}

// The caller's checks found a plain file of m.size bytes, so the open does
// not look again: one byte more is asked for, and a file that is no longer
// what they found reads short, long or not at all and is left to the
// caller, closed, to be opened the ordinary way. Only an empty member is
// looked at, since a FIFO or a device would read as empty too.
Outcome readWhole(MemberQueue::Member& m) {
    bool handedIn = m.file.isOpen();
    if (!handedIn) m.file = File::open(m.path, m.size == 0 ? OpenMode::Read : OpenMode::ReadSeen);
    if (!m.file.isOpen()) return Outcome::Left;
    m.bytes.reset(new char[m.size + 1]);
    if (m.file.read(m.bytes.get(), m.size + 1) != m.size || m.file.failed()) {
        if (!handedIn) m.file.close();
        return Outcome::Left;
    }
    m.file.close();
    return Outcome::Done;
}

Outcome moveMember(MemberQueue::Member& m) {
    try {
        return m.reading ? readWhole(m) : writeNew(m);
    } catch (...) {
        // Out of memory on this thread: the caller moves it the ordinary way.
        return Outcome::Left;
    }
}

}  // namespace

MemberQueue::~MemberQueue() {
    std::unique_lock<std::mutex> lock(lock_);
    waitForAll(lock);
    stopping_ = true;
    workToDo_.notify_all();
    lock.unlock();
    for (std::thread& t : threads_) t.join();
}

bool MemberQueue::hasRoomFor(size_t n) const {
    std::lock_guard<std::mutex> hold(lock_);
    return members_.empty() || (members_.size() < kMostInFlight && bytesInFlight_ + n <= kMostBytesInFlight);
}

bool MemberQueue::empty() const {
    std::lock_guard<std::mutex> hold(lock_);
    return members_.empty();
}

bool MemberQueue::holds(const std::string& path) const {
    size_t key = conflictKeyOf(path);
    std::lock_guard<std::mutex> hold(lock_);
    for (const Member& m : members_)
        if (m.conflictKey == key) return true;
    return false;
}

char* MemberQueue::reserve(size_t n) {
    if (!reserved_ || reservedSize_ < n) {
        reserved_.reset(new char[n == 0 ? 1 : n]);  // never zero-filled: every byte is read in
        reservedSize_ = n;
    }
    return reserved_.get();
}

void MemberQueue::write(std::string path, int64_t progress) {
    Member m;
    m.path = std::move(path);
    m.progress = progress;
    m.size = reservedSize_;
    m.bytes = std::move(reserved_);
    reservedSize_ = 0;
    add(std::move(m));
}

void MemberQueue::read(std::string path, std::string name, File file, size_t size, int64_t progress) {
    Member m;
    m.reading = true;
    m.path = std::move(path);
    m.name = std::move(name);
    m.progress = progress;
    m.file = std::move(file);
    m.size = size;
    add(std::move(m));
}

void MemberQueue::add(Member m) {
    m.conflictKey = conflictKeyOf(m.path);
    if (threads_.empty())
        for (size_t i = 0; i < kThreads; ++i) threads_.emplace_back([this] { work(); });
    std::lock_guard<std::mutex> hold(lock_);
    bytesInFlight_ += m.size;
    members_.push_back(std::move(m));
    workToDo_.notify_one();
}

MemberQueue::Member& MemberQueue::oldest() {
    std::unique_lock<std::mutex> lock(lock_);
    if (members_.front().outcome == Outcome::Pending) {
        awaited_ = std::min(kWakeAfter, members_.size());
        memberDone_.wait(lock, [this] { return doneAtFront_ >= awaited_; });
        awaited_ = 0;
    }
    return members_.front();
}

void MemberQueue::countDoneAtFront() {
    while (doneAtFront_ < members_.size() && members_[doneAtFront_].outcome != Outcome::Pending) ++doneAtFront_;
}

void MemberQueue::dropOldest() {
    std::lock_guard<std::mutex> hold(lock_);
    bytesInFlight_ -= members_.front().size;
    members_.pop_front();
    --started_;
    --doneAtFront_;  // the oldest is taken once its outcome is known
}

void MemberQueue::abandon() {
    std::unique_lock<std::mutex> lock(lock_);
    waitForAll(lock);
    for (size_t i = 1; i < members_.size(); ++i) {
        const Member& m = members_[i];
        if (!m.reading && (m.outcome == Outcome::Done || m.outcome == Outcome::Failed)) removeFile(m.path);
    }
    members_.clear();
    doneAtFront_ = 0;
    bytesInFlight_ = 0;
    started_ = 0;
}

void MemberQueue::waitForAll(std::unique_lock<std::mutex>& lock) {
    awaited_ = members_.size();
    memberDone_.wait(lock, [this] { return doneAtFront_ >= awaited_; });
    awaited_ = 0;
}

void MemberQueue::work() {
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
        workToDo_.wait(lock, [this] { return stopping_ || started_ < members_.size(); });
        if (stopping_) return;
        // References into a deque survive additions at its end, and a
        // member stays until its outcome is known.
        Member& m = members_[started_++];
        lock.unlock();
        Outcome outcome = moveMember(m);
        lock.lock();
        m.outcome = outcome;
        countDoneAtFront();
        if (awaited_ > 0 && doneAtFront_ >= awaited_) memberDone_.notify_all();
    }
}

void forEachMember(size_t count, const std::function<void(size_t)>& step) {
    constexpr size_t kChunk = 64;  // taken at a time, so that the threads rarely meet
    if (count <= kChunk) {
        for (size_t i = 0; i < count; ++i) step(i);
        return;
    }
    std::atomic<size_t> next{0};
    std::mutex failureLock;
    std::exception_ptr failure;
    auto run = [&] {
        try {
            for (size_t from = next.fetch_add(kChunk); from < count; from = next.fetch_add(kChunk))
                for (size_t i = from; i < std::min(from + kChunk, count); ++i) step(i);
        } catch (...) {
            std::lock_guard<std::mutex> hold(failureLock);
            if (!failure) failure = std::current_exception();
            next = count;
        }
    };
    std::thread helper(run);
    run();
    helper.join();
    if (failure) std::rethrow_exception(failure);
}
