#include "member_writer.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "file.h"

namespace {

constexpr size_t kThreads = 2;
constexpr size_t kMostInFlight = 64;
constexpr size_t kMostBytesInFlight = size_t{4} << 20;
// The caller is woken once this many members at the front are done (or all
// of them), not for each one: a wake-up costs as much as a small member.
constexpr size_t kWakeAfter = 16;

// Paths that one file system might take for the same file get the same key:
// ASCII letters folded, and every byte past ASCII alike, since the platform
// may fold those too. Two keys may also meet by chance; that only costs a wait.
size_t conflictKeyOf(const std::string& path) {
    std::string folded = foldCase(path);
    for (char& c : folded)
        if (static_cast<unsigned char>(c) >= 0x80) c = '\x80';
    return std::hash<std::string>{}(folded);
}

MemberWriter::Outcome writeNew(const MemberWriter::Member& m) {
    try {
        File file = File::open(m.path, OpenMode::CreateNew);
        if (!file.isOpen()) return MemberWriter::Outcome::NotMade;
        bool complete = file.write(m.bytes.get(), m.size);
        return file.close() && complete ? MemberWriter::Outcome::Written : MemberWriter::Outcome::WriteFailed;
    } catch (...) {
        // Out of memory on this thread: the caller makes it the ordinary way.
        return MemberWriter::Outcome::NotMade;
    }
}

}  // namespace

MemberWriter::~MemberWriter() {
    std::unique_lock<std::mutex> lock(lock_);
    waitForAll(lock);
    stopping_ = true;
    workToDo_.notify_all();
    lock.unlock();
    for (std::thread& t : threads_) t.join();
}

bool MemberWriter::hasRoomFor(size_t n) const {
    std::lock_guard<std::mutex> hold(lock_);
    return members_.empty() || (members_.size() < kMostInFlight && bytesInFlight_ + n <= kMostBytesInFlight);
}

bool MemberWriter::holds(const std::string& path) const {
    size_t key = conflictKeyOf(path);
    std::lock_guard<std::mutex> hold(lock_);
    for (const Member& m : members_)
        if (m.conflictKey == key) return true;
    return false;
}

char* MemberWriter::reserve(size_t n) {
    if (!reserved_ || reservedSize_ < n) {
        reserved_.reset(new char[n == 0 ? 1 : n]);  // never zero-filled: every byte is read in
        reservedSize_ = n;
    }
    return reserved_.get();
}

void MemberWriter::add(std::string path, int percent) {
    Member m;
    m.conflictKey = conflictKeyOf(path);
    m.path = std::move(path);
    m.size = reservedSize_;
    m.bytes = std::move(reserved_);
    m.percent = percent;
    reservedSize_ = 0;
    if (threads_.empty())
        for (size_t i = 0; i < kThreads; ++i) threads_.emplace_back([this] { work(); });
    std::lock_guard<std::mutex> hold(lock_);
    bytesInFlight_ += m.size;
    members_.push_back(std::move(m));
    workToDo_.notify_one();
}

MemberWriter::Member& MemberWriter::oldest() {
    std::unique_lock<std::mutex> lock(lock_);
    if (members_.front().outcome == Outcome::Pending) {
        awaited_ = std::min(kWakeAfter, members_.size());
        memberDone_.wait(lock, [this] { return doneAtFront() >= awaited_; });
        awaited_ = 0;
    }
    return members_.front();
}

size_t MemberWriter::doneAtFront() const {
    size_t n = 0;
    while (n < members_.size() && n < awaited_ && members_[n].outcome != Outcome::Pending) ++n;
    return n;
}

void MemberWriter::dropOldest() {
    std::lock_guard<std::mutex> hold(lock_);
    bytesInFlight_ -= members_.front().size;
    members_.pop_front();
    --started_;
}

void MemberWriter::abandon() {
    std::unique_lock<std::mutex> lock(lock_);
    waitForAll(lock);
    for (size_t i = 1; i < members_.size(); ++i) {
        const Member& m = members_[i];
        if (m.outcome == Outcome::Written || m.outcome == Outcome::WriteFailed) removeFile(m.path);
    }
    members_.clear();
    bytesInFlight_ = 0;
    started_ = 0;
}

void MemberWriter::waitForAll(std::unique_lock<std::mutex>& lock) {
    awaited_ = members_.size();
    memberDone_.wait(lock, [this] { return doneAtFront() >= awaited_; });
    awaited_ = 0;
}

void MemberWriter::work() {
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
        workToDo_.wait(lock, [this] { return stopping_ || started_ < members_.size(); });
        if (stopping_) return;
        // References into a deque survive additions at its end, and a
        // member stays until its outcome is known.
        Member& m = members_[started_++];
        lock.unlock();
        Outcome outcome = writeNew(m);
        lock.lock();
        m.outcome = outcome;
        if (awaited_ > 0 && doneAtFront() >= awaited_) memberDone_.notify_all();
    }
}
