// The few file calls the floor makes, one source per platform, so that the
// same floor runs natively and as a Windows program under Wine. Each call
// is the bare system call or the least the platform needs for it; any
// failure ends the program with the path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace floorio {

[[noreturn]] void die(const std::string& what);

// Makes path the working folder; false when it cannot.
bool enterFolder(const std::string& path);

// A file's bytes from offset from to its end, in memory nothing cleared
// first: open, length, read, close.
struct Bytes {
    std::unique_ptr<char[]> data;
    size_t size = 0;
};
Bytes readFile(const std::string& path, int64_t from = 0);
std::string slurp(const std::string& path);

// A file open for reads at offsets (the blobs), closed with the program.
intptr_t openForReading(const std::string& path);
void readAt(intptr_t file, char* data, size_t size, int64_t offset, const std::string& path);

void makeFolder(const std::string& path);

// A member file the unpack makes: create, write, close; on Windows also
// flushed as it is closed, since no user may flush a whole volume.
void putMember(const std::string& path, const char* data, size_t size);
// What makes every member durable at the end: one flush of the file system
// on POSIX, nothing more on Windows.
void flushMembers();

// A new version of an archive file, written as the bytes come, with the
// write-back started every 8 MiB where the system has a call for it.
class NewFile {
public:
    explicit NewFile(std::string path);
    void put(const char* data, size_t size);
    void flushAndClose();

private:
    std::string path_;
    intptr_t handle_;
    int64_t written_ = 0, writtenBack_ = 0;
};

// One read of up to size bytes at the file's position: what it read, 0 at
// the end. A read of a plain file that returns less than it asked for has
// met the end, so a caller that asks for more than the file holds learns
// its length without asking for it apart.
size_t readSome(intptr_t file, char* data, size_t size, const std::string& path);
void closeFile(intptr_t file);

// From now on this thread numbers the files it opens in a table of its own
// (the process's others closed in its copy), so that neither thread's opens,
// closes and reads meet the other's at a shared table; the tools' readers do
// the same. Nothing where the system has one table only.
void ownFileTable();

// Renames from over to, and flushes the folder that holds to where the
// system can (on Windows the rename writes through).
void replace(const std::string& from, const std::string& to);
void flushFolder(const std::string& path);

}  // namespace floorio
