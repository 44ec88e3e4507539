// The floor of each job: a bare program that makes only the system calls
// the job cannot avoid, on two threads (the repack's on as many as asked),
// so that the benchmark can hold the tools against what the work itself
// costs on this machine.
//
//   floor unpack DIR   the archive set in DIR/DATA into DIR/txt, DIR/shp and
//                      the two lists, then one flush of the file system
//   floor repack DIR [THREADS [ARCHIVE]]
//                      the lists and loose files in DIR back into new
//                      versions of the four archive files, flushed, renamed
//                      over the old ones, and the folder flushed; the archive
//                      files in the folder ARCHIVE if given (another set's
//                      DATA, so that the floor reads the very files a tool
//                      read and leaves that tool's set as it was)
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
#include <cstdlib>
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

// ---- The repack's floor -------------------------------------------------------
//
// The listed members of both categories, the texts' and then the shapes',
// are one run of blocks of up to kBlock members, each block within one
// category, so that nothing stops where one category ends and the next
// begins. Two threads take blocks in turn; a block is read into pieces drawn
// from a pool, and this thread writes each block's pieces into its
// category's blob as soon as they and every block before are read, then the
// block's records into the index, which is written as it comes like the
// blobs. A piece holds many small members, or a part of a large one, so
// memory stays at the pool's few MiB whatever the members' sizes; beside it
// only the two lists are held, read whole: a block marks where its names
// stand in its list, and a member's path is made in its reader's one buffer
// as it is opened. Each member costs open, one read, close: the read asks
// for more than the piece's rest needs, and its short count is the member's
// length (no fstat). A piece is memory only the reads write into (nothing
// zero-filled), and a piece written is used again.
constexpr size_t kPiece = size_t{1} << 20;
constexpr size_t kLeast = size_t{64} << 10;  // room below which a piece is handed on
constexpr size_t kBlock = 128;               // members a thread takes at a time
// Blocks in flight: two for each thread that reads (with four threads, a
// window of four left the readers waiting: 0.90 of two threads' time at
// 100,000 members where eight gave 0.62).
constexpr size_t kMostThreads = 8;
constexpr size_t kSlots = 2 * kMostThreads;
constexpr size_t kQueued = 2;                // pieces a block reads ahead of the writer

struct Piece {
    std::unique_ptr<char[]> data;
    size_t used = 0;
};

struct Category {
    const char* folder;
    Bytes list;           // as the file holds it
    size_t at = 0;        // where the next block's first name stands in list
    int32_t count = 0;    // members marked out into blocks
    int32_t offset = 0;   // where the next member written starts in the blob
};

// A block in flight, in slot number % window. Marked out under the lock,
// read by one reader, then written by this thread.
struct Block {
    int category = 0;
    size_t count = 0;
    uint32_t nameAt[kBlock];      // in the category's list
    uint32_t nameLength[kBlock];
    int32_t sizes[kBlock];        // by the reader
    std::deque<Piece> queued;     // read pieces not yet written
    bool done = false;            // all of it read
};

struct Packing {
    Category categories[2];
    NewFile* blobs;
    NewFile* index;
    std::string records;          // the index's records not yet written (this thread's)
    int category = 0;             // the next block's
    size_t blocks = 0;            // in all, as the lists' line ends count them
    size_t next = 0, written = 0; // the next block to mark out, the blocks written
    size_t threads = 2;           // that read, this one among them
    size_t window = 4;            // blocks in flight, at most kSlots
    Block slots[kSlots];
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

// Under the lock: whether any member is left to mark out into a block.
bool leftToMark(Packing& p) {
    while (p.category < 2 && p.categories[p.category].at >= p.categories[p.category].list.size) ++p.category;
    return p.category < 2;
}

// Under the lock, with leftToMark true: the next block marked out of the
// current category's list (names end in CR LF); its number.
size_t markOut(Packing& p) {
    Category& c = p.categories[p.category];
    Block& block = p.slots[p.next % p.window];
    block.category = p.category;
    block.count = 0;
    while (block.count < kBlock && c.at < c.list.size) {
        auto cr = static_cast<const char*>(std::memchr(c.list.data.get() + c.at, '\r', c.list.size - c.at));
        size_t end = cr ? static_cast<size_t>(cr - c.list.data.get()) : c.list.size;
        block.nameAt[block.count] = static_cast<uint32_t>(c.at);
        block.nameLength[block.count] = static_cast<uint32_t>(end - c.at);
        ++block.count;
        c.at = end + 2;
    }
    c.count += static_cast<int32_t>(block.count);
    return p.next++;
}

// The written block's records (a name field of 8 bytes, the size, the
// offset) to the index, under the lock; false when the records held have
// reached a piece's size and are to be written.
bool addRecords(Packing& p, const Block& block) {
    Category& c = p.categories[block.category];
    for (size_t i = 0; i < block.count; ++i) {
        size_t length = std::min<size_t>(block.nameLength[i], 8);
        p.records.append(c.list.data.get() + block.nameAt[i], length);
        p.records.append(8 - length, '\0');
        appendWord(p.records, block.sizes[i]);
        appendWord(p.records, c.offset);
        c.offset += block.sizes[i];
    }
    return p.records.size() < kPiece;
}

// One step of the writer, under hold: the oldest unwritten block's next
// piece written, or that block's records once it is all read; false when
// neither can be done yet.
bool writeStep(Packing& p, std::unique_lock<std::mutex>& hold) {
    if (p.written >= p.next) return false;
    Block& block = p.slots[p.written % p.window];
    if (!block.queued.empty()) {
        Piece piece = std::move(block.queued.front());
        block.queued.pop_front();
        p.changed.notify_all();  // room in the block's queue
        hold.unlock();
        p.blobs[block.category].put(piece.data.get(), piece.used);
        hold.lock();
        p.spare.push_back(std::move(piece));
        return true;
    }
    if (!block.done) return false;
    block.done = false;
    bool room = addRecords(p, block);
    ++p.written;
    p.changed.notify_all();
    if (!room) {
        hold.unlock();
        p.index->put(p.records.data(), p.records.size());
        p.records.clear();
        hold.lock();
    }
    return true;
}

// Queues a read piece of block b; waits while the block has kQueued queued,
// the writer meanwhile writing what it can.
void handOn(Packing& p, size_t b, Piece piece, bool writer, bool last) {
    std::unique_lock<std::mutex> hold(p.lock);
    Block& block = p.slots[b % p.window];
    while (block.queued.size() >= kQueued)
        if (!writer || !writeStep(p, hold)) p.changed.wait(hold);
    if (piece.used > 0)
        block.queued.push_back(std::move(piece));
    else
        p.spare.push_back(std::move(piece));
    if (last) block.done = true;
    p.changed.notify_all();
}

void readBlock(Packing& p, size_t b, bool writer, std::string& path) {
    Block& block = p.slots[b % p.window];
    const Category& c = p.categories[block.category];
    Piece piece = takeSpare(p);
    for (size_t i = 0; i < block.count; ++i) {
        path.assign(c.folder).append("/").append(c.list.data.get() + block.nameAt[i], block.nameLength[i]);
        path.append(".").append(c.folder);
        intptr_t file = openForReading(path);
        size_t size = 0;
        for (;;) {
            if (kPiece - piece.used < kLeast) {
                handOn(p, b, std::move(piece), writer, false);
                piece = takeSpare(p);
            }
            size_t room = kPiece - piece.used;
            size_t n = readSome(file, piece.data.get() + piece.used, room, path);
            piece.used += n;
            size += n;
            if (n < room) break;
        }
        closeFile(file);
        block.sizes[i] = static_cast<int32_t>(size);
    }
    handOn(p, b, std::move(piece), writer, true);
}

// Both categories' members into their blobs and their records into index.
// The other threads take every block they can; this one only a block behind
// the oldest unwritten, so that the one the writer waits for is never held
// up by this thread's own reading, and never the last, which would leave the
// others idle while this one reads it alone (16 large members make a block
// of each category, read on another thread while this one writes).
void packOnThreads(Packing& p) {
    auto read = [&p] {
        ownFileTable();
        std::string path;
        std::unique_lock<std::mutex> hold(p.lock);
        for (;;) {
            p.changed.wait(hold, [&] { return !leftToMark(p) || p.next < p.written + p.window; });
            if (!leftToMark(p)) return;
            size_t b = markOut(p);
            hold.unlock();
            readBlock(p, b, false, path);
            hold.lock();
        }
    };
    std::vector<std::thread> others;
    for (size_t i = 1; i < p.threads; ++i) others.emplace_back(read);
    std::string path;
    std::unique_lock<std::mutex> hold(p.lock);
    while (leftToMark(p) || p.written < p.next) {
        if (writeStep(p, hold)) continue;
        if (leftToMark(p) && p.next > p.written && p.next < p.written + p.window && p.next + 1 < p.blocks) {
            size_t b = markOut(p);
            hold.unlock();
            readBlock(p, b, true, path);
            hold.lock();
        } else {
            p.changed.wait(hold);
        }
    }
    hold.unlock();
    for (std::thread& t : others) t.join();
}

void repack(size_t threads, const std::string& archive) {
    std::string targets[4] = {archive + "/ext.idx", archive + "/zubdata.idx", archive + "/txt.zub",
                              archive + "/shp.zub"};
    std::string table = slurp(targets[0]);
    int64_t oldCounts[2] = {countOf(table, 0), countOf(table, 1)};
    NewFile blobs[2] = {NewFile(targets[2] + ".floor"), NewFile(targets[3] + ".floor")};
    NewFile index{targets[1] + ".floor"};
    Packing p;
    p.threads = threads;
    p.window = std::max<size_t>(4, 2 * threads);
    p.categories[0].folder = "txt";
    p.categories[0].list = readFile("txtlist.txt");
    p.categories[1].folder = "shp";
    p.categories[1].list = readFile("shplist.txt");
    for (const Category& c : p.categories) {
        size_t names = static_cast<size_t>(std::count(c.list.data.get(), c.list.data.get() + c.list.size, '\r'));
        p.blocks += (names + kBlock - 1) / kBlock;
    }
    p.blobs = blobs;
    p.index = &index;
    p.records.reserve(kPiece + kBlock * 16);
    p.records.append(4, '\0');  // the header word 0
    packOnThreads(p);
    // The records of the categories after these two, as they were.
    Bytes rest = readFile(targets[1], 4 + 16 * (oldCounts[0] + oldCounts[1]));
    p.records.append(rest.data.get(), rest.size);
    index.put(p.records.data(), p.records.size());
    // The ranges as the repack shifts them.
    int32_t newCounts[2] = {p.categories[0].count, p.categories[1].count};
    auto texts = static_cast<int32_t>(newCounts[0] - oldCounts[0]);
    auto shapes = static_cast<int32_t>(newCounts[1] - oldCounts[1]);
    for (size_t r = 1; r < 6; ++r) {
        putWord(table, 16 * r + 8, wordAt(table, 16 * r + 8) + texts + (r == 1 ? 0 : shapes));
        putWord(table, 16 * r + 12, wordAt(table, 16 * r + 12) + texts + shapes);
    }
    putWord(table, 8, 0);
    putWord(table, 12, newCounts[0]);

    NewFile newTable{targets[0] + ".floor"};
    newTable.put(table.data(), table.size());
    NewFile* written[4] = {&newTable, &index, &blobs[0], &blobs[1]};
    for (NewFile* f : written) f->flushAndClose();
    for (const std::string& t : targets) replace(t + ".floor", t);
    flushFolder(archive);
}

}  // namespace

int main(int argc, char** argv) {
    std::string job = argc >= 3 ? argv[1] : "";
    bool known = job == "unpack" || job == "repack" || job == "compare";
    // The repack's floor may read on more threads, to be held against a
    // repack that reads on more.
    size_t threads = 2;
    if (known && job == "repack" && argc >= 4) threads = std::strtoul(argv[3], nullptr, 10);
    std::string archive = job == "repack" && argc == 5 ? argv[4] : "DATA";
    if (!known || argc > (job == "repack" ? 5 : 3) || threads < 1 || threads > kMostThreads) {
        std::fprintf(stderr,
                     "usage: floor unpack|compare DIR, or floor repack DIR [THREADS, 1 to 8; 2 unless given [ARCHIVE]]\n");
        return 2;
    }
    if (!enterFolder(argv[2])) die(argv[2]);
    if (job == "unpack")
        unpack();
    else if (job == "repack")
        repack(threads, archive);
    else
        compare();
    return 0;
}
