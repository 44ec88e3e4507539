// Small members moved between memory and their loose files on two threads
// of their own, so that the opening, reading, writing and closing of one
// file overlaps the next: that is most of a job's time when members are
// many. Outcomes come back in the order the members went in, so that the
// job reports each as if it had moved it itself.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "file.h"

class MemberQueue {
public:
    // Larger members are moved by the caller, alone, so that memory holds
    // at most one large member at a time.
    static constexpr size_t kLargest = size_t{1} << 20;

    enum class Outcome {
        Pending,
        Done,
        // Left to the caller, to be moved the ordinary way. Written: nothing
        // was touched (the file exists in some letter case, or could not be
        // made). Read: the file did not open, its length is not the one
        // expected, or a read failed; file still holds it if it was handed in.
        Left,
        Failed,  // written: made anew, but not all of it reached the file
    };
    struct Member {
        bool reading = false;
        std::string path;
        std::string name;  // the caller's, handed back
        int64_t progress = 0;  // the caller's, handed back
        File file;
        std::unique_ptr<char[]> bytes;
        size_t size = 0;
        size_t conflictKey = 0;
        Outcome outcome = Outcome::Pending;
    };

    MemberQueue() = default;
    // Waits for the members in flight; the files made stay as made.
    ~MemberQueue();
    MemberQueue(const MemberQueue&) = delete;
    MemberQueue& operator=(const MemberQueue&) = delete;

    // False while n more bytes would hold too much in flight: take the
    // oldest first.
    bool hasRoomFor(size_t n) const;
    // True when a member in flight goes to the same file as path could, in
    // some letter case; a member to be written there must wait.
    bool holds(const std::string& path) const;
    // Room for the bytes of the next member to be written, sent with write().
    char* reserve(size_t n);
    // Sends the reserved bytes to a new file at path (OpenMode::CreateNew).
    void write(std::string path, int64_t progress);
    // Reads the whole member at path, held open in file or opened there;
    // size is the length of the plain file the caller's checks found.
    void read(std::string path, std::string name, File file, size_t size, int64_t progress);

    bool empty() const;
    // The oldest member in flight, once its thread is done with it.
    Member& oldest();
    void dropOldest();
    // After the oldest failed: waits for the rest, removes the files they
    // made (each was made anew, so nothing that was there before is lost),
    // and forgets them all.
    void abandon();

private:
    void add(Member m);
    void work();
    void waitForAll(std::unique_lock<std::mutex>& lock);
    void countDoneAtFront();

    std::deque<Member> members_;  // in flight, oldest first
    size_t bytesInFlight_ = 0;
    size_t started_ = 0;  // how many of members_ a thread has taken
    std::unique_ptr<char[]> reserved_;
    size_t reservedSize_ = 0;
    size_t awaited_ = 0;  // members at the front the caller waits for
    size_t doneAtFront_ = 0;  // members at the front whose outcome is known
    bool stopping_ = false;
    mutable std::mutex lock_;
    std::condition_variable workToDo_;
    std::condition_variable memberDone_;
    std::vector<std::thread> threads_;
};

// Runs step(i) for every i below count, on two threads when count is large,
// for checks that touch many members and keep their findings by i.
// Exceptions reach the caller.
void forEachMember(size_t count, const std::function<void(size_t)>& step);
