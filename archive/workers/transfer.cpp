#include "transfer.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "archive/fileio/read_steps.h"

CopyResult transfer(File& source, File& target, MemberBuffer& buffer, size_t size) {
    constexpr size_t kOverlapFrom = size_t{4} << 20;  // a thread costs less than a few steps
    char* bytes = buffer.reserve(size + 1);
    auto inBuffer = [bytes](size_t at, size_t) { return bytes + at; };
    auto length = static_cast<int64_t>(size);
    if (size < kOverlapFrom) {
        ReadSteps r = readInSteps(source, length, inBuffer,
                                  [&target](size_t, const char* data, size_t n) { return target.write(data, n); });
        if (r.stopped) return CopyResult::WriteFailed;
        return r.done < length ? CopyResult::ReadFailed : CopyResult::Ok;
    }

    // A large member: the next step is read on a second thread while this
    // one is written, each step into its own place in the one buffer.
    std::mutex lock;
    std::condition_variable stepRead;
    size_t readUpTo = 0;
    bool readFailed = false;
    bool stop = false;
    std::thread reader([&] {
        ReadSteps r = readInSteps(source, length, inBuffer, [&](size_t at, const char*, size_t n) {
            std::lock_guard<std::mutex> hold(lock);
            readUpTo = at + n;
            stepRead.notify_one();
            return !stop;
        });
        std::lock_guard<std::mutex> hold(lock);
        readFailed = !r.stopped && r.done < length;
        stepRead.notify_one();
    });
    // The reader is stopped and joined on every way out, a throwing write
    // included: a thread still joinable at its end would end the process.
    struct StopReader {
        std::mutex& lock;
        bool& stop;
        std::thread& reader;
        ~StopReader() {
            {
                std::lock_guard<std::mutex> hold(lock);
                stop = true;
            }
            reader.join();
        }
    } stopReader{lock, stop, reader};
    for (size_t at = 0; at < size;) {
        size_t ready = 0;
        {
            std::unique_lock<std::mutex> hold(lock);
            stepRead.wait(hold, [&] { return readUpTo > at || readFailed; });
            ready = readUpTo;
        }
        size_t n = std::min(kReadStep, ready - std::min(ready, at));  // a step at a time, while it is cached
        if (n == 0) return CopyResult::ReadFailed;
        if (!target.write(bytes + at, n)) return CopyResult::WriteFailed;
        at += n;
    }
    return CopyResult::Ok;
}

CopyResult copyWholeFile(File& source, File& target, MemberBuffer& buffer, int64_t& size) {
    size = source.size();
    if (size < 0 || source.seek(0) != 0) return CopyResult::ReadFailed;
    CopyResult copied = transfer(source, target, buffer, static_cast<size_t>(size));
    if (copied != CopyResult::Ok) return copied;
    // A file that grew since its length was learnt (an editor saving in
    // place after the repack's checks) is copied as it is now, to its end:
    // never the prefix of what was looked at.
    int64_t grown = 0;
    copied = streamBytes(source, target, -1, &grown);
    size += grown;
    return copied;
}

CopyResult streamBytes(File& source, File& target, int64_t size, int64_t* copied) {
    // Not zero-filled: only the pages a read fills are touched (a look for
    // bytes past a file's end, which finds none, touches none).
    std::unique_ptr<char[]> step(
        new char[static_cast<size_t>(size < 0 ? int64_t{kReadStep} : std::min(int64_t{kReadStep}, size)) + 1]);
    int64_t written = 0;
    ReadSteps r = readInSteps(source, size, [&step](size_t, size_t) { return step.get(); },
                              [&](size_t, const char* data, size_t n) {
                                  if (!target.write(data, n)) return false;
                                  written += static_cast<int64_t>(n);
                                  return true;
                              });
    if (copied) *copied = written;
    if (r.stopped) return CopyResult::WriteFailed;
    return r.readFailed || (size >= 0 && r.done < size) ? CopyResult::ReadFailed : CopyResult::Ok;
}

namespace {

constexpr size_t kCompareStep = size_t{1} << 20;
static_assert(kCompareRoom == 2 * kCompareStep + 1, "two steps, the one with its byte more");

// Room for n bytes, this thread's own and kept for its next comparison:
// never zero-filled, since every byte looked at is read in first.
char* compareRoom(size_t n) {
    thread_local std::unique_ptr<char[]> room;
    thread_local size_t capacity = 0;
    if (capacity < n) {
        room.reset(new char[n]);
        capacity = n;
    }
    return room.get();
}

}  // namespace

Holding holdingOf(File& file, size_t size, const std::function<const char*(size_t at, size_t n)>& expected,
                  bool orCutShort) {
    char* held = compareRoom(std::min(kLookStep, size + 1));
    const Holding differs = orCutShort ? Holding::CutShort : Holding::Other;
    bool exact = true;
    // One byte more than expected is asked for: that it does not come is
    // the end, learnt by the last step's own read.
    auto length = static_cast<int64_t>(size);
    ReadSteps r = readInSteps(file, length + 1, [held](size_t, size_t) { return held; },
                              [&](size_t at, const char* data, size_t got) {
                                  size_t n = std::min(got, size - std::min(size, at));
                                  if (n < got) return false;  // longer than expected
                                  const char* want = expected(at, n);
                                  if (!want) return false;
                                  if (std::memcmp(data, want, n) == 0) return true;
                                  if (!orCutShort) return false;
                                  for (size_t i = 0; i < n; ++i)
                                      if (data[i] != want[i] && data[i] != 0) return false;
                                  exact = false;
                                  return true;
                              }, kLookStep);
    if (r.stopped || r.readFailed) return Holding::Other;
    if (r.done < length) return differs;  // it ends early
    return exact ? Holding::Exactly : differs;
}

bool holdsExactly(File& file, size_t size, const std::function<const char*(size_t at, size_t n)>& expected) {
    return holdingOf(file, size, expected, false) == Holding::Exactly;
}

bool holdsExactly(File& file, const char* bytes, size_t size) {
    return holdsExactly(file, size, [bytes](size_t at, size_t) { return bytes + at; });
}

namespace {

// Whether n bytes of file match n of source, from their positions, in steps
// through a and b (kCompareStep each, b one byte more); with atEnd the file
// must end there, which the last step's byte more, not coming, shows.
bool spanHolds(File& file, File& source, size_t n, bool atEnd, char* a, char* b) {
    for (size_t at = 0;; at += kCompareStep) {
        size_t step = std::min(kCompareStep, n - at);
        bool last = at + step == n;
        size_t ask = last && atEnd ? step + 1 : step;
        if (source.read(a, step) != step) return false;
        if (file.read(b, ask) != step || file.failed() || std::memcmp(a, b, step) != 0) return false;
        if (last) return true;
    }
}

// Two steps' room, the one with its byte more; kept by the thread that asks.
char* twoSteps() { return compareRoom(2 * kCompareStep + 1); }

}  // namespace

char* lentCompareRoom() {
    // Memory new from the system costs a fault per page at first touch: the
    // room of a thread made for one comparison is kept by the one that made it.
    thread_local std::unique_ptr<char[]> lent(new char[kCompareRoom]);
    return lent.get();
}

bool holdsSameBytesHere(File& file, File& source, size_t size, char* room) {
    if (!room) room = twoSteps();
    return spanHolds(file, source, size, true, room, room + kCompareStep);
}

bool holdsSameBytes(File& file, const std::string& filePath, File& source, const std::string& sourcePath,
                    size_t size) {
    if (size < kComparedOnTwoThreadsFrom) return holdsSameBytesHere(file, source, size);
    char* room = lentCompareRoom();  // a thread_local named on the other thread would be that thread's
    const size_t half = size / 2 / kCompareStep * kCompareStep;  // whole steps for the first
    const int64_t fileAt = file.position() + static_cast<int64_t>(half);
    const int64_t sourceAt = source.position() + static_cast<int64_t>(half);
    enum { NotOpened, Holds, Differs } second = NotOpened;
    std::thread other([&] {
        try {
            File f = File::open(filePath, OpenMode::Compared), s = File::open(sourcePath, OpenMode::Compared);
            if (!f.isOpen() || !s.isOpen() || f.seek(fileAt) != fileAt || s.seek(sourceAt) != sourceAt) return;
            second = holdsSameBytesHere(f, s, size - half, room) ? Holds : Differs;
        } catch (...) {
            // No memory for the handles: this thread does the half itself.
        }
    });
    bool first = spanHolds(file, source, half, false, twoSteps(), twoSteps() + kCompareStep);
    other.join();
    // Where the system refuses a second opening (Windows may, while ours
    // are open), the second half follows the first here.
    if (first && second == NotOpened) return holdsSameBytesHere(file, source, size - half);
    return first && second == Holds;
}
