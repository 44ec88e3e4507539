// Threads kept for the whole run, for work that waits on the disk or runs
// beside the job: a thread's start and end cost 16 to 27 us here, and a
// repack of a thousand members asked for some fifteen of them, most in its
// commit, one after another on the job's thread.
//
// Calling sequence
//   KeptThread t(work);   // work() starts on a kept thread, or a new one
//                         // when every kept thread is busy
//   ...                   // the caller goes on meanwhile
//   t.join();             // returns once work() has returned
// A KeptThread that goes without join() joins in its destructor.
//
// Error handling
// As std::thread's: the constructor throws std::system_error when no thread
// can be had, and work() is then not run; work() must not throw.
//
// A thread keeps nothing of one piece of work for the next but what the
// work leaves in its thread-locals: work that changes what its thread is
// (its own table of files) wants a std::thread of its own.
//
// A fork() (the tests' children) ends the idle kept threads first, so that
// the child is made of one thread, as it was before threads were kept.
#pragma once

#include <functional>
#include <memory>

class KeptThread {
public:
    KeptThread() = default;
    explicit KeptThread(std::function<void()> work);
    ~KeptThread() { join(); }
    KeptThread(KeptThread&& other) noexcept = default;
    KeptThread& operator=(KeptThread&& other) noexcept;
    KeptThread(const KeptThread&) = delete;
    KeptThread& operator=(const KeptThread&) = delete;

    bool joinable() const { return run_ != nullptr; }
    void join();

    struct Run;

private:
    std::shared_ptr<Run> run_;
};

namespace sys {
// Calls before in the process that calls fork() before it forks, and
// inChild in the child it made (POSIX; a no-op elsewhere).
void aroundFork(void (*before)(), void (*inChild)());
}  // namespace sys
