#include "kept_threads.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

struct KeptThread::Run {
    std::function<void()> work;
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;  // guarded by lock
};

namespace {

// The kept threads and the work waiting for them. Never destroyed: a kept
// thread waits on it until the process ends.
struct Pool {
    std::mutex lock;
    std::condition_variable workToDo;
    // All guarded by lock.
    std::deque<std::shared_ptr<KeptThread::Run>> waiting;
    std::vector<std::thread> threads;
    size_t idle = 0;      // threads waiting for work
    bool ending = false;  // the idle threads end, for a fork()
};

std::atomic<Pool*> current{nullptr};

void serve(Pool* p) {
    std::unique_lock<std::mutex> hold(p->lock);
    for (;;) {
        ++p->idle;
        p->workToDo.wait(hold, [p] { return p->ending || !p->waiting.empty(); });
        --p->idle;
        if (p->waiting.empty()) return;
        std::shared_ptr<KeptThread::Run> run = std::move(p->waiting.front());
        p->waiting.pop_front();
        hold.unlock();
        run->work();
        run->work = nullptr;  // what it holds goes now, not at the next piece of work
        {
            std::lock_guard<std::mutex> told(run->lock);
            run->done = true;
        }
        run->ended.notify_all();
        run.reset();
        hold.lock();
    }
}

// Before a fork(): the idle threads end and are joined, so that the child
// starts with this one thread alone (a thread sanitizer refuses to start
// any in a child of a process of several). Where some are at work, none is
// ended: the child then forgets them.
void endIdleThreads() {
    Pool* p = current.load();
    if (!p) return;
    std::vector<std::thread> ending;
    {
        std::lock_guard<std::mutex> hold(p->lock);
        if (p->idle < p->threads.size() || !p->waiting.empty()) return;
        p->ending = true;
        ending.swap(p->threads);
    }
    p->workToDo.notify_all();
    for (std::thread& t : ending) t.join();
    std::lock_guard<std::mutex> hold(p->lock);
    p->ending = false;
}

// In a forked child: the parent's threads are not here, and their lock may
// have been held at the fork; where any were left, the child starts anew.
void forgetThreadsLeft() {
    Pool* p = current.load();
    if (p && !p->threads.empty()) current.store(new Pool);
}

Pool& pool() {
    static bool hooked = [] {
        current.store(new Pool);
        sys::aroundFork(endIdleThreads, forgetThreadsLeft);
        return true;
    }();
    (void)hooked;
    return *current.load();
}

}  // namespace

KeptThread::KeptThread(std::function<void()> work) : run_(std::make_shared<Run>()) {
    run_->work = std::move(work);
    Pool& p = pool();
    {
        std::lock_guard<std::mutex> hold(p.lock);
        p.waiting.push_back(run_);
        // Every piece of work waiting has a thread of its own to take it,
        // so that none waits behind another, however long that one takes.
        if (p.waiting.size() > p.idle) {
            try {
                p.threads.emplace_back(serve, &p);
            } catch (...) {  // no thread, or no room to note one: work not handed over
                p.waiting.pop_back();
                run_.reset();
                throw;
            }
        }
    }
    p.workToDo.notify_one();
}

KeptThread& KeptThread::operator=(KeptThread&& other) noexcept {
    if (this != &other) {
        join();
        run_ = std::move(other.run_);
    }
    return *this;
}

void KeptThread::join() {
    if (!run_) return;
    std::unique_lock<std::mutex> hold(run_->lock);
    run_->ended.wait(hold, [this] { return run_->done; });
    hold.unlock();
    run_.reset();
}
