#include "transfer.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

CopyResult transfer(File& source, File& target, MemberBuffer& buffer, size_t size) {
    constexpr size_t kStep = size_t{256} * 1024;     // well inside a core's cache
    constexpr size_t kOverlapFrom = size_t{4} << 20;  // a thread costs less than a few steps
    char* bytes = buffer.reserve(size + 1);
    if (size < kOverlapFrom) {
        for (size_t at = 0; at < size; at += kStep) {
            size_t n = std::min(kStep, size - at);
            if (source.read(bytes + at, n) != n) return CopyResult::ReadFailed;
            if (!target.write(bytes + at, n)) return CopyResult::WriteFailed;
        }
        return CopyResult::Ok;
    }

    // A large member: the next step is read on a second thread while this
    // one is written, each step into its own place in the one buffer.
    std::mutex lock;
    std::condition_variable stepRead;
    size_t readUpTo = 0;
    bool readFailed = false;
    bool stop = false;
    std::thread reader([&] {
        for (size_t at = 0; at < size; at += kStep) {
            size_t n = std::min(kStep, size - at);
            bool ok = source.read(bytes + at, n) == n;
            std::lock_guard<std::mutex> hold(lock);
            if (ok) readUpTo = at + n;
            readFailed = !ok;
            stepRead.notify_one();
            if (!ok || stop) return;
        }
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
        size_t n = std::min(kStep, ready - std::min(ready, at));  // a step at a time, while it is cached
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
    constexpr int64_t kStep = int64_t{256} * 1024;
    // Not zero-filled: only the pages a read fills are touched (a look for
    // bytes past a file's end, which finds none, touches none).
    std::unique_ptr<char[]> step(new char[static_cast<size_t>(size < 0 ? kStep : std::min(kStep, size)) + 1]);
    int64_t done = 0;
    CopyResult result = CopyResult::Ok;
    while (size < 0 || done < size) {
        auto want = static_cast<size_t>(size < 0 ? kStep : std::min(kStep, size - done));
        size_t got = source.read(step.get(), want);
        if (got == 0) {
            if (source.failed() || size >= 0) result = CopyResult::ReadFailed;
            break;
        }
        if (!target.write(step.get(), got)) {
            result = CopyResult::WriteFailed;
            break;
        }
        done += static_cast<int64_t>(got);
    }
    if (copied) *copied = done;
    return result;
}

Holding holdingOf(File& file, size_t size, const std::function<const char*(size_t at, size_t n)>& expected,
                  bool orCutShort) {
    constexpr size_t kStep = size_t{64} * 1024;
    std::vector<char> held(std::min(kStep, size) + 1);
    const Holding differs = orCutShort ? Holding::CutShort : Holding::Other;
    bool exact = true;
    for (size_t at = 0; at < size; at += kStep) {
        size_t n = std::min(kStep, size - at);
        const char* want = expected(at, n);
        // The last step asks one byte more: that it does not come is the
        // end, learnt by the same read.
        size_t ask = at + n == size ? n + 1 : n;
        if (!want) return Holding::Other;
        size_t got = file.read(held.data(), ask);
        if (got > n || file.failed()) return Holding::Other;
        if (std::memcmp(held.data(), want, got) != 0) {
            if (!orCutShort) return Holding::Other;
            for (size_t i = 0; i < got; ++i)
                if (held[i] != want[i] && held[i] != 0) return Holding::Other;
            exact = false;
        }
        if (got < n) return differs;  // it ends early
    }
    if (size == 0 && file.read(held.data(), 1) != 0) return Holding::Other;
    if (file.failed()) return Holding::Other;
    return exact ? Holding::Exactly : differs;
}

bool holdsExactly(File& file, size_t size, const std::function<const char*(size_t at, size_t n)>& expected) {
    return holdingOf(file, size, expected, false) == Holding::Exactly;
}

bool holdsExactly(File& file, const char* bytes, size_t size) {
    return holdsExactly(file, size, [bytes](size_t at, size_t) { return bytes + at; });
}
