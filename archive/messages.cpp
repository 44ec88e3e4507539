/*
 * Builds failure and progress texts as plain values: fixed ones are constants, the rest are put
 * together from the caller's path, count or line number. Nothing here opens a file, checks a limit
 * or throws an error of its own; the caller has already decided what went wrong. Paths pass
 * through one of two helpers, one choosing how much of a path to show, the other putting a list's
 * name and line in front.
 */
#include "messages.h"

// A namespace-scope const is private to its source file by default; the extern declarations in the
// header are what let other files link to these.
const char* const kIndexOpenFailed = "Could not open zubdata.idx !";
const char* const kTableTooShort = "ext.idx is damaged: it holds fewer than 6 category records!";
const char* const kRangeBackwards = "ext.idx is damaged: a category ends before it begins!";
const char* const kIndexTooShort = "zubdata.idx is damaged: it is too short for the entries that ext.idx counts!";

const char* const kFinishingRepack = "Finishing the interrupted repack...";
const char* const kUndoingRepack = "Undoing the interrupted repack...";
const char* const kRepackRunning = "A repack is still running: wait until it has finished!";
const char* const kUnpackUnfinished = "The last unpack did not finish: run zubunpack again!";
const char* const kStoppedAsItWas = "The archive set is as it was.";
const char* const kStoppedComplete = "The repack is complete.";

namespace {
std::string shownName(const std::string& path) {
    // rfind with position 0 can match only at the start, so this is a prefix test. It is exact:
    // "shp\A.shp" stays whole, but "SHP\A.shp" or "shp/A.shp" goes through baseName.
    bool member = path.rfind("txt\\", 0) == 0 || path.rfind("shp\\", 0) == 0;
    return member ? path : baseName(path);
}

std::string onLine(const std::string& listPath, int64_t line) {
    // The number is printed as given, so the caller chooses where counting starts.
    return listPath + ", line " + std::to_string(line) + ": ";
}
}  // namespace

std::string couldNotOpen(const std::string& path) { return "Could not open " + shownName(path) + "!"; }
std::string couldNotRead(const std::string& path) { return "Could not read " + shownName(path) + "!"; }
std::string couldNotWrite(const std::string& path) { return "Could not write " + shownName(path) + "!"; }

std::string couldNotOpenMember(Category category) {
    // Starting from a std::string makes each + join text, even where folder is a plain char
    // pointer.
    return std::string("Could not open ") + filesOf(category).folder + " file!";
}

std::string memberOutsideBlob(const std::string& memberPath, const std::string& blobPath) {
    return "Member " + memberPath + " lies outside " + baseName(blobPath) + "!";
}

std::string memberTooLarge(const std::string& memberPath) {
    return memberPath + " is too large: a member must stay below 2 GiB!";
}

std::string blobTooLarge(const std::string& blobPath, const std::string& memberPath) {
    return baseName(blobPath) + " would grow past 2 GiB with " + memberPath + "!";
}

std::string tableCannotNumber(int64_t count, const char* what) {
    // what must not be null; 70000 and "texts" give "ext.idx cannot number 70000 texts!".
    return "ext.idx cannot number " + std::to_string(count) + " " + what + "!";
}

std::string notEnoughSpace(int64_t bytes) {
    return "Not enough disk space: the repack needs " + std::to_string(bytes) + " more bytes!";
}

std::string lineTooLong(const std::string& listPath, int64_t line) {
    return onLine(listPath, line) + "a name has at most 8 characters!";
}

std::string lineWithoutCrLf(const std::string& listPath, int64_t line) {
    return onLine(listPath, line) + "the line does not end with CR LF!";
}

std::string notAFileName(const std::string& listPath, int64_t line, const std::string& name) {
    // The quotes keep an empty name or stray blanks visible.
    return onLine(listPath, line) + "\"" + name + "\" cannot be a file name!";
}

std::string cannotFinishRepack(const std::string& newVersionPath) {
    return "The interrupted repack cannot be finished: " + baseName(newVersionPath) +
           " is missing or not as it was written!";
}
