// Moving bytes between files: a member whole through the member buffer
// (the reads a step ahead of the writes on a second thread when it is
// large), a file of any length in steps, and the check that a file holds
// exactly the bytes expected.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "archive/platform/buffer.h"
#include "archive/fileio/file.h"

enum class CopyResult { Ok, ReadFailed, WriteFailed };

// Moves size bytes from source's position to target's position. The member
// ends up whole in buffer, but goes over in steps, so that each write copies
// from memory that its read has just brought into the cache; for a large
// member the reads run on a second thread, a step ahead of the writes.
CopyResult transfer(File& source, File& target, MemberBuffer& buffer, size_t size);

// Copies size bytes from source's position to target's position, or with
// size -1 everything up to source's end; copied, when given, counts them.
// In steps: a gigabyte costs no gigabyte of memory.
CopyResult streamBytes(File& source, File& target, int64_t size, int64_t* copied = nullptr);

// Copies the whole of source, as it is when it is read (also when it grew
// since its length was learnt), to target's current position; size is the
// number of bytes copied.
CopyResult copyWholeFile(File& source, File& target, MemberBuffer& buffer, int64_t& size);

// True when file, from its position to its end, holds exactly size bytes and
// they are the ones expected gives: for each step, a pointer to the n bytes
// that belong at offset at, or nullptr when they cannot be had.
bool holdsExactly(File& file, size_t size, const std::function<const char*(size_t at, size_t n)>& expected);
bool holdsExactly(File& file, const char* bytes, size_t size);

// True when file, from its position to its end, holds exactly the size
// bytes that source holds from its position. A large one is halved: the
// second half is compared on a thread of its own through handles of its own
// (filePath and sourcePath opened again, OpenMode::Compared), so that each
// thread reads and compares in its own core's cache. Positions are left
// undefined.
bool holdsSameBytes(File& file, const std::string& filePath, File& source, const std::string& sourcePath,
                    size_t size);

// From this length on a comparison pays for a thread of its own.
constexpr size_t kComparedOnTwoThreadsFrom = size_t{4} << 20;

// The check of holdsSameBytes on the calling thread alone, in steps through
// room (kCompareRoom bytes) when given, else through this thread's own.
constexpr size_t kCompareRoom = (size_t{2} << 20) + 1;
bool holdsSameBytesHere(File& file, File& source, size_t size, char* room = nullptr);
// A second room of kCompareRoom bytes, kept by the calling thread, for a
// comparison it hands to a thread made for it.
char* lentCompareRoom();

// What a file holds against the bytes expected. CutShort, only when asked
// for with orCutShort: no longer than they are, and where it differs, zeros:
// what a write cut off by the end of its process or a power cut leaves (a
// prefix, an empty file, blocks never written back), which an editor does
// not. Without orCutShort the first difference ends the look.
enum class Holding { Exactly, CutShort, Other };
Holding holdingOf(File& file, size_t size, const std::function<const char*(size_t at, size_t n)>& expected,
                  bool orCutShort);
