// Every text the tools show for a failure, in one place, so that both jobs
// say the same thing about the same file. The style is the tools' own: a
// short sentence that names the file and ends with "!".
#pragma once

#include <cstdint>
#include <string>

#include "archive.h"

// "Could not open zubdata.idx !" has a blank before the "!". The tools have
// always written it that way and modders' guides quote it; the other files'
// messages have none.
extern const char* const kIndexOpenFailed;

// A file named as the user knows it: a member by its path ("Could not write
// shp\A.shp!"), any other file by its name ("Could not open ext.idx!").
std::string couldNotOpen(const std::string& path);
std::string couldNotRead(const std::string& path);
std::string couldNotWrite(const std::string& path);
// "Could not open txt file!" or "Could not open shp file!": a member that
// cannot be opened, or made, or whose name could leave its folder.
std::string couldNotOpenMember(Category category);

// The archive set is not one the tools can read.
extern const char* const kTableTooShort;
extern const char* const kRangeBackwards;
extern const char* const kIndexTooShort;
std::string memberOutsideBlob(const std::string& memberPath, const std::string& blobPath);

// A repack that the format cannot describe.
std::string memberTooLarge(const std::string& memberPath);
std::string blobTooLarge(const std::string& blobPath, const std::string& memberPath);
std::string tableCannotNumber(int64_t count, const char* what);  // what: "texts" or "shapes"
std::string notEnoughSpace(int64_t bytes);

// What a repack cut off earlier left, or an unpack.
extern const char* const kFinishingRepack;
extern const char* const kUndoingRepack;
extern const char* const kRepackRunning;
extern const char* const kUnpackUnfinished;
std::string cannotFinishRepack(const std::string& newVersionPath);
// The one line a repack stopped by Ctrl-C or SIGTERM ends with.
extern const char* const kStoppedAsItWas;
extern const char* const kStoppedComplete;

// A name list that is not one name a line, each ended by CR LF.
std::string lineTooLong(const std::string& listPath, int64_t line);
std::string lineWithoutCrLf(const std::string& listPath, int64_t line);
std::string notAFileName(const std::string& listPath, int64_t line, const std::string& name);
