// Small members written to new files on two threads of their own, so that
// the making of one file overlaps the making of the next: making a file is
// most of an unpack's time. Outcomes come back in the order the members went
// in, so that the job reports each as if it had written it itself.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class MemberWriter {
public:
    // Larger members are written by the caller, alone, so that memory holds
    // at most one large member at a time.
    static constexpr size_t kLargest = size_t{1} << 20;

    enum class Outcome {
        Pending,
        Written,
        NotMade,      // nothing touched: it exists already (in any letter case) or could not be made
        WriteFailed,  // made anew, but not all of it reached the file
    };
    struct Member {
        std::string path;
        std::unique_ptr<char[]> bytes;
        size_t size = 0;
        int percent = 0;  // the caller's, handed back
        size_t conflictKey = 0;
        Outcome outcome = Outcome::Pending;
    };

    MemberWriter() = default;
    // Waits for the members in flight; their files stay as made.
    ~MemberWriter();
    MemberWriter(const MemberWriter&) = delete;
    MemberWriter& operator=(const MemberWriter&) = delete;

    // False while n more bytes would hold too much in flight: take the
    // oldest first.
    bool hasRoomFor(size_t n) const;
    // True when a member in flight goes to the same file as path could, in
    // some letter case; such a member must wait until those are done.
    bool holds(const std::string& path) const;
    // Room for the next member's n bytes, sent with add().
    char* reserve(size_t n);
    // Sends the reserved bytes to a new file at path (OpenMode::CreateNew).
    void add(std::string path, int percent);

    bool empty() const { return members_.empty(); }
    // The oldest member in flight, once its thread is done with it.
    Member& oldest();
    void dropOldest();
    // After the oldest failed: waits for the rest, removes the files they
    // made (each was made anew, so nothing that was there before is lost),
    // and forgets them all.
    void abandon();

private:
    void work();
    void waitForAll(std::unique_lock<std::mutex>& lock);
    size_t doneAtFront() const;  // up to awaited_

    std::deque<Member> members_;  // in flight, oldest first
    size_t bytesInFlight_ = 0;
    size_t started_ = 0;  // how many of members_ a thread has taken
    std::unique_ptr<char[]> reserved_;
    size_t reservedSize_ = 0;
    size_t awaited_ = 0;  // members at the front the caller waits for
    bool stopping_ = false;
    mutable std::mutex lock_;
    std::condition_variable workToDo_;
    std::condition_variable memberDone_;
    std::vector<std::thread> threads_;
};
