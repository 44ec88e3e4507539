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
//                      archive's bytes in steps, then one flush of the
//                      file system
//
// It trusts its input (sets our generator made and our unpack left) and
// checks nothing a tool must check: no locks, no look for other holders, no
// backup, no record. Names are taken as the bytes they are.
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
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

// The entries of category c (0 texts, 1 shapes), and its list as the unpack
// writes it.
std::vector<Entry> entriesOf(const std::string& index, const int64_t counts[2], int c, std::string& list) {
    int64_t first = c == 0 ? 0 : counts[0];
    std::vector<Entry> entries;
    for (int64_t k = 0; k < counts[c]; ++k) {
        entries.push_back(entryAt(index, first + k));
        list += entries.back().name + "\r\n";
    }
    return entries;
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
        std::string list;
        std::vector<Entry> entries = entriesOf(index, counts, c, list);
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

// The second unpack's floor. Each member's bytes, read from its blob in
// steps of at most a MiB, against its file read alongside: no length asked
// first (the last step asks one byte more, whose absence is the file's end),
// into two buffers per thread made once and never zero-filled, so that memory
// stays a few MiB whatever the members' sizes. Members are halved between two
// threads, large ones too.
constexpr size_t kCompareStep = size_t{1} << 20;

struct CompareBuffers {
    std::unique_ptr<char[]> archived{new char[kCompareStep]};
    std::unique_ptr<char[]> found{new char[kCompareStep + 1]};
};

bool holdsMember(intptr_t blob, const char* blobName, const Entry& e, const std::string& path, CompareBuffers& b) {
    intptr_t file = openForReading(path);
    auto size = static_cast<size_t>(e.size);
    bool same = true;
    size_t at = 0;
    do {
        size_t n = std::min(kCompareStep, size - at);
        readAt(blob, b.archived.get(), n, e.offset + static_cast<int64_t>(at), blobName);
        size_t ask = at + n == size ? n + 1 : n;
        same = readSome(file, b.found.get(), ask, path) == n && std::memcmp(b.found.get(), b.archived.get(), n) == 0;
        at += n;
    } while (same && at < size);
    closeFile(file);
    return same;
}

void compare() {
    std::string table = slurp("DATA/ext.idx"), index = slurp("DATA/zubdata.idx");
    const char* blobNames[2] = {"DATA/txt.zub", "DATA/shp.zub"};
    intptr_t blobs[2] = {openForReading(blobNames[0]), openForReading(blobNames[1])};
    int64_t counts[2] = {countOf(table, 0), countOf(table, 1)};
    const char* folders[2] = {"txt", "shp"};
    const char* lists[2] = {"txtlist.txt", "shplist.txt"};
    size_t differ = 0;
    for (int c : {1, 0}) {  // the shapes first, as the job goes
        std::string list;
        std::vector<Entry> entries = entriesOf(index, counts, c, list);
        if (slurp(lists[c]) != list) ++differ;
        std::string prefix = std::string(folders[c]) + "/", extension = std::string(".") + folders[c];
        CompareBuffers buffers[2];
        size_t differs[2] = {0, 0};  // members, by thread
        onTwoThreads(entries.size(), [&](size_t i, size_t thread) {
            const Entry& e = entries[i];
            if (!holdsMember(blobs[c], blobNames[c], e, prefix + e.name + extension, buffers[thread])) ++differs[thread];
        });
        differ += differs[0] + differs[1];
    }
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

// ---- The repack's floor -------------------------------------------------------
//
// The listed members are read into blob in list order on two threads. Both
// take blocks of members in turn; a block is read into pieces drawn from a
// pool, and this thread writes each block's pieces as soon as they are read
// and every block before is written. A piece holds many small members, or a
// part of a large one, so memory stays at the pool's few MiB whatever the
// members' sizes. Each member costs open, one read, close: the read asks
// for more than the piece's rest needs, and its short count is the member's
// length (no fstat). A piece is memory only the reads write into (nothing
// zero-filled), and a piece written is used again.
constexpr size_t kPiece = size_t{1} << 20;
constexpr size_t kLeast = size_t{64} << 10;  // room below which a piece is handed on
constexpr size_t kBlock = 128;               // members a thread takes at a time
constexpr size_t kWindow = 4;                // blocks in flight
constexpr size_t kQueued = 2;                // pieces a block reads ahead of the writer

struct Piece {
    std::unique_ptr<char[]> data;
    size_t used = 0;
};

struct Packing {
    Packing(const std::vector<std::string>& listed, std::vector<int32_t>& found, NewFile& to)
        : paths(listed), sizes(found), blob(to) {}
    const std::vector<std::string>& paths;
    std::vector<int32_t>& sizes;
    NewFile& blob;
    size_t blocks = 0;
    size_t next = 0, written = 0;  // the next block to read, the blocks written
    std::deque<Piece> queued[kWindow];  // block b's read pieces at b % kWindow
    bool done[kWindow] = {};            // and whether all of it is read
    std::vector<Piece> spare;
    std::mutex lock;
    std::condition_variable changed;
};

Piece takeSpare(Packing& p) {
    std::lock_guard<std::mutex> hold(p.lock);
    if (p.spare.empty()) return Piece{std::unique_ptr<char[]>(new char[kPiece]), 0};  // not zero-filled
    Piece piece = std::move(p.spare.back());
    p.spare.pop_back();
    piece.used = 0;
    return piece;
}

// One step of the writer, under hold: the oldest unwritten block's next
// piece written, or that block counted written once it is all read; false
// when neither can be done yet.
bool writeStep(Packing& p, std::unique_lock<std::mutex>& hold) {
    if (p.written >= p.blocks) return false;
    size_t slot = p.written % kWindow;
    if (!p.queued[slot].empty()) {
        Piece piece = std::move(p.queued[slot].front());
        p.queued[slot].pop_front();
        p.changed.notify_all();  // room in the block's queue
        hold.unlock();
        p.blob.put(piece.data.get(), piece.used);
        hold.lock();
        p.spare.push_back(std::move(piece));
        return true;
    }
    if (!p.done[slot]) return false;
    p.done[slot] = false;
    ++p.written;
    p.changed.notify_all();
    return true;
}

// Queues a read piece of block b; waits while the block has kQueued queued,
// the writer meanwhile writing what it can.
void handOn(Packing& p, size_t b, Piece piece, bool writer, bool last) {
    std::unique_lock<std::mutex> hold(p.lock);
    std::deque<Piece>& queue = p.queued[b % kWindow];
    while (queue.size() >= kQueued)
        if (!writer || !writeStep(p, hold)) p.changed.wait(hold);
    if (piece.used > 0)
        queue.push_back(std::move(piece));
    else
        p.spare.push_back(std::move(piece));
    if (last) p.done[b % kWindow] = true;
    p.changed.notify_all();
}

void readBlock(Packing& p, size_t b, bool writer) {
    Piece piece = takeSpare(p);
    for (size_t i = b * kBlock; i < std::min(p.paths.size(), (b + 1) * kBlock); ++i) {
        intptr_t file = openForReading(p.paths[i]);
        size_t size = 0;
        for (;;) {
            if (kPiece - piece.used < kLeast) {
                handOn(p, b, std::move(piece), writer, false);
                piece = takeSpare(p);
            }
            size_t room = kPiece - piece.used;
            size_t n = readSome(file, piece.data.get() + piece.used, room, p.paths[i]);
            piece.used += n;
            size += n;
            if (n < room) break;
        }
        closeFile(file);
        p.sizes[i] = static_cast<int32_t>(size);
    }
    handOn(p, b, std::move(piece), writer, true);
}

// The members' sizes land in sizes. The other thread takes every block it
// can; this one only a block behind the oldest unwritten, so that the one
// the writer waits for is never held up by this thread's own reading (16
// large members make one block, read on the other thread while this one
// writes).
void packOnTwoThreads(const std::vector<std::string>& paths, std::vector<int32_t>& sizes, NewFile& blob) {
    sizes.assign(paths.size(), 0);
    Packing p{paths, sizes, blob};
    p.blocks = (paths.size() + kBlock - 1) / kBlock;
    std::thread other([&] {
        std::unique_lock<std::mutex> hold(p.lock);
        for (;;) {
            p.changed.wait(hold, [&] { return p.next >= p.blocks || p.next < p.written + kWindow; });
            if (p.next >= p.blocks) return;
            size_t b = p.next++;
            hold.unlock();
            readBlock(p, b, false);
            hold.lock();
        }
    });
    std::unique_lock<std::mutex> hold(p.lock);
    while (p.written < p.blocks) {
        if (writeStep(p, hold)) continue;
        if (p.next < p.blocks && p.next > p.written && p.next < p.written + kWindow) {
            size_t b = p.next++;
            hold.unlock();
            readBlock(p, b, true);
            hold.lock();
        } else {
            p.changed.wait(hold);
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
    if (!known || argc > 3) {
        std::fprintf(stderr, "usage: floor unpack|repack|compare DIR\n");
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
