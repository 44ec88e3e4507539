// The floor of each job: a bare program that makes only the system calls
// the job cannot avoid, on the same two threads, so that the benchmark can
// hold the tools against what the work itself costs on this machine.
//
//   floor unpack DIR   the archive set in DIR/DATA into DIR/txt, DIR/shp and
//                      the two lists, then one flush of the file system
//   floor repack DIR   the lists and loose files in DIR back into new
//                      versions of the four archive files, flushed, renamed
//                      over the old ones, and the folder flushed
//   floor compare DIR  what a second unpack must do over files it left:
//                      each list and member read and compared with the
//                      archive's bytes, then one flush of the file system
//
// With --large after DIR the repack reads one member at a time ahead, not
// blocks of 64, so that members of many MiB do not all sit in memory.
//
// It trusts its input (sets our generator made and our unpack left) and
// checks nothing a tool must check: no locks, no look for other holders, no
// backup, no record. Names are taken as the bytes they are.
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "floor_io.h"

namespace {

using namespace floorio;

int32_t wordAt(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
    return static_cast<int32_t>(v);
}

void putWord(std::string& bytes, size_t at, int32_t value) {
    auto v = static_cast<uint32_t>(value);
    for (size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (8 * i));
}

void appendWord(std::string& bytes, int32_t value) {
    bytes.append(4, '\0');
    putWord(bytes, bytes.size() - 4, value);
}

// Runs work(i, thread) for i in [0, count) on two threads, each a half;
// thread is 0 or 1, for the thread's own buffers.
template <class Work>
void onTwoThreads(size_t count, Work work) {
    std::thread other([&] {
        for (size_t i = count / 2; i < count; ++i) work(i, size_t{1});
    });
    for (size_t i = 0; i < count / 2; ++i) work(i, size_t{0});
    other.join();
}

struct Entry {
    std::string name;
    int32_t size;
    int32_t offset;
};

Entry entryAt(const std::string& index, int64_t k) {
    size_t at = 4 + 16 * static_cast<size_t>(k);
    std::string field = index.substr(at, 8);
    return {field.substr(0, field.find('\0')), wordAt(index, at + 8), wordAt(index, at + 12)};
}

int64_t countOf(const std::string& table, int record) {
    int64_t first = wordAt(table, 16 * static_cast<size_t>(record) + 8);
    int64_t end = wordAt(table, 16 * static_cast<size_t>(record) + 12);
    return end > first ? end - first : 0;
}

// The archive set as an unpack meets it, the shapes first as the job goes:
// for each category eachList(folder, list file, the list as the unpack
// writes it), then on two threads eachMember(thread, member path, its bytes),
// the bytes read from the blob by one pread into the thread's buffer.
template <class EachList, class EachMember>
void forEachArchived(EachList eachList, EachMember eachMember) {
    std::string table = slurp("DATA/ext.idx"), index = slurp("DATA/zubdata.idx");
    intptr_t blobs[2] = {openForReading("DATA/txt.zub"), openForReading("DATA/shp.zub")};
    int64_t counts[2] = {countOf(table, 0), countOf(table, 1)};
    const char* folders[2] = {"txt", "shp"};
    const char* lists[2] = {"txtlist.txt", "shplist.txt"};
    for (int c : {1, 0}) {
        int64_t first = c == 0 ? 0 : counts[0];
        std::string list;
        std::vector<Entry> entries;
        for (int64_t k = 0; k < counts[c]; ++k) {
            entries.push_back(entryAt(index, first + k));
            list += entries.back().name + "\r\n";
        }
        eachList(folders[c], lists[c], list);
        std::string extension = std::string(".") + folders[c];
        std::vector<char> buffers[2];
        onTwoThreads(entries.size(), [&](size_t i, size_t thread) {
            const Entry& e = entries[i];
            std::vector<char>& bytes = buffers[thread];
            bytes.resize(static_cast<size_t>(e.size));
            readAt(blobs[c], bytes.data(), bytes.size(), e.offset, folders[c]);
            eachMember(thread, std::string(folders[c]) + "/" + e.name + extension, bytes);
        });
    }
}

void unpack() {
    // Each member: open, write, close.
    forEachArchived(
        [](const char* folder, const char* listPath, const std::string& list) {
            makeFolder(folder);
            putMember(listPath, list.data(), list.size());
        },
        [](size_t, const std::string& path, const std::vector<char>& bytes) {
            putMember(path, bytes.data(), bytes.size());
        });
    flushMembers();
}

// True when the file at path holds exactly bytes: open, fstat, read, close.
bool holds(const std::string& path, const std::vector<char>& bytes, std::vector<char>& buffer) {
    buffer.clear();
    appendFile(path, buffer);
    return buffer == bytes;
}

void compare() {
    size_t differ = 0;
    size_t differs[2] = {0, 0};  // members, by thread
    std::vector<char> found[2];
    forEachArchived(
        [&](const char*, const char* listPath, const std::string& list) {
            if (slurp(listPath) != list) ++differ;
        },
        [&](size_t thread, const std::string& path, const std::vector<char>& bytes) {
            if (!holds(path, bytes, found[thread])) ++differs[thread];
        });
    differ += differs[0] + differs[1];
    if (differ != 0) {
        std::fprintf(stderr, "floor compare: %zu files differ from the archive\n", differ);
        std::exit(1);
    }
    flushMembers();
}

std::vector<std::string> namesIn(const std::string& list) {
    std::vector<std::string> names;
    for (size_t at = 0; at < list.size();) {
        size_t end = list.find("\r\n", at);
        names.push_back(list.substr(at, end - at));
        at = end + 2;
    }
    return names;
}

// Reads the listed members into blob in list order, on two threads: both
// read blocks of members, in turn, into a window of slots, and this thread
// writes each block as soon as it and every block before it are read. The
// members' sizes land in sizes.
bool largeMembers = false;

void packOnTwoThreads(const std::vector<std::string>& paths, std::vector<int32_t>& sizes, NewFile& blob) {
    constexpr size_t kWindow = 8;
    const size_t kBlock = largeMembers ? 1 : 64;
    const size_t window = largeMembers ? 2 : kWindow;
    size_t blocks = (paths.size() + kBlock - 1) / kBlock;
    std::vector<char> slots[kWindow];
    bool ready[kWindow] = {};
    size_t next = 0, written = 0;  // the next block to read, the blocks written
    std::mutex lock;
    std::condition_variable changed;
    sizes.assign(paths.size(), 0);

    auto readBlock = [&](size_t b) {
        std::vector<char>& bytes = slots[b % kWindow];
        bytes.clear();
        for (size_t i = b * kBlock; i < std::min(paths.size(), (b + 1) * kBlock); ++i)
        {
            size_t before = bytes.size();
            appendFile(paths[i], bytes);
            sizes[i] = static_cast<int32_t>(bytes.size() - before);
        }
        std::lock_guard<std::mutex> hold(lock);
        ready[b % kWindow] = true;
        changed.notify_all();
    };
    std::thread other([&] {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            changed.wait(hold, [&] { return next >= blocks || next < written + window; });
            if (next >= blocks) return;
            size_t b = next++;
            hold.unlock();
            readBlock(b);
            hold.lock();
        }
    });
    std::unique_lock<std::mutex> hold(lock);
    while (written < blocks) {
        if (ready[written % kWindow]) {
            // A slot is not read into again until it is written and freed.
            hold.unlock();
            blob.put(slots[written % kWindow].data(), slots[written % kWindow].size());
            hold.lock();
            ready[written % kWindow] = false;
            ++written;
            changed.notify_all();
        } else if (next < blocks && next < written + window) {
            size_t b = next++;
            hold.unlock();
            readBlock(b);
            hold.lock();
        } else {
            changed.wait(hold, [&] { return ready[written % kWindow]; });
        }
    }
    hold.unlock();
    other.join();
}

void repack() {
    std::string table = slurp("DATA/ext.idx"), index = slurp("DATA/zubdata.idx");
    int64_t oldCounts[2] = {countOf(table, 0), countOf(table, 1)};
    const char* folders[2] = {"txt", "shp"};
    const char* lists[2] = {"txtlist.txt", "shplist.txt"};
    const char* targets[4] = {"DATA/ext.idx", "DATA/zubdata.idx", "DATA/txt.zub", "DATA/shp.zub"};
    NewFile blobs[2] = {NewFile(std::string(targets[2]) + ".floor"), NewFile(std::string(targets[3]) + ".floor")};
    std::string newIndex(4, '\0');  // the header word 0
    int64_t newCounts[2] = {0, 0};
    for (int c : {0, 1}) {
        std::vector<std::string> names = namesIn(slurp(lists[c]));
        std::vector<std::string> paths;
        for (const std::string& n : names) paths.push_back(std::string(folders[c]) + "/" + n + "." + folders[c]);
        std::vector<int32_t> sizes;
        packOnTwoThreads(paths, sizes, blobs[c]);
        int32_t offset = 0;
        for (size_t i = 0; i < names.size(); ++i) {
            std::string field = names[i].substr(0, 8);
            field.resize(8, '\0');
            newIndex += field;
            appendWord(newIndex, sizes[i]);
            appendWord(newIndex, offset);
            offset += sizes[i];
        }
        newCounts[c] = static_cast<int64_t>(names.size());
    }
    newIndex += index.substr(4 + 16 * static_cast<size_t>(oldCounts[0] + oldCounts[1]));
    // The ranges as the repack shifts them.
    auto texts = static_cast<int32_t>(newCounts[0] - oldCounts[0]);
    auto shapes = static_cast<int32_t>(newCounts[1] - oldCounts[1]);
    for (size_t r = 1; r < 6; ++r) {
        putWord(table, 16 * r + 8, wordAt(table, 16 * r + 8) + texts + (r == 1 ? 0 : shapes));
        putWord(table, 16 * r + 12, wordAt(table, 16 * r + 12) + texts + shapes);
    }
    putWord(table, 8, 0);
    putWord(table, 12, static_cast<int32_t>(newCounts[0]));

    NewFile small[2] = {NewFile(std::string(targets[0]) + ".floor"), NewFile(std::string(targets[1]) + ".floor")};
    small[0].put(table.data(), table.size());
    small[1].put(newIndex.data(), newIndex.size());
    for (NewFile* f : {&small[0], &small[1], &blobs[0], &blobs[1]}) f->flushAndClose();
    for (const char* t : targets) replace(std::string(t) + ".floor", t);
    flushFolder("DATA");
}

}  // namespace

int main(int argc, char** argv) {
    std::string job = argc >= 3 ? argv[1] : "";
    bool known = job == "unpack" || job == "repack" || job == "compare";
    largeMembers = argc == 4 && std::strcmp(argv[3], "--large") == 0;
    if (!known || argc > 4 || (argc == 4 && !largeMembers)) {
        std::fprintf(stderr, "usage: floor unpack|repack|compare DIR [--large]\n");
        return 2;
    }
    if (!enterFolder(argv[2])) die(argv[2]);
    if (job == "unpack")
        unpack();
    else if (job == "repack")
        repack();
    else
        compare();
    return 0;
}
