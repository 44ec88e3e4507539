// A seam for tests, as a database's test harness has one: every change the
// file layer makes on the disk passes here first, so that a test can make
// any single one fail, end the process right there, or write them all down
// to replay what a power cut could leave. Not used by the programs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "file.h"

struct FileChange {
    // CreateNew: made only if no file of that name is there; else the open
    // fails and nothing changes. FlushFileSystem: everything written so far
    // to the file system that holds path (and the others the call names)
    // is on the disk.
    // Link: to becomes a second name of the file at path.
    enum Kind { Create, CreateNew, Write, Flush, Replace, Remove, FlushFolder, Move, FlushFileSystem, Link };
    Kind kind;
    const std::string& path;  // as the caller named it; for Write and Flush, the path the file was opened by
    const std::string& to;    // Replace: the file that is replaced; Move and Link: the new name
    int64_t offset;           // Write: where in the file
    const char* data;         // Write: the bytes
    size_t size;
};

// Returns false to make the change fail as if the system had refused it.
// May be called on several threads at once.
using FileSeam = std::function<bool(const FileChange&)>;

// Called by a seam before it returns false: the cause the system would have
// given (a full disk, an I/O error), as lastFileProblem() then says it.
// Without it a refused change has none.
void refuseChangeAs(FileTrouble trouble, std::string detail = std::string());

// Set before the files it should see are opened; an empty seam removes it.
void setFileSeam(FileSeam seam);

// Reads, which change nothing, have a seam of their own: each read from the
// system of a file opened while it is set passes here first, by the path
// the file was opened by; false makes it fail as if the disk had refused
// it. May be called on several threads at once.
using ReadSeam = std::function<bool(const std::string& path)>;
void setReadSeam(ReadSeam seam);
