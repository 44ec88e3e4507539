/*
 * Holds the sentences the tools show: fixed ones as constants, and those with names, counts or
 * paths put together by functions that return the text and print nothing. A failure's text is
 * built in layers: a first line that names the file, then a line from reasonFor that turns a
 * FileProblem into the cause and the remedy. withReason and memberFailure join them. An empty
 * string means there is nothing to say, and no line is added for it. Who holds a file has to be
 * looked up before, as it is read here from the problem's detail.
 */
#include "messages.h"

#include <cstddef>

#include <algorithm>

#include "archive/platform/codepage.h"
#include "archive/fileio/file_holders.h"
#include "archive/fileio/file_paths.h"
#include "archive/platform/letter_case.h"
#include "archive/platform/shown_path.h"

const char* const kIndexOpenFailed = "Could not open zubdata.idx !";
const char* const kTableTooShort = "ext.idx is damaged: it holds fewer than 6 category records!";
const char* const kRangeBackwards = "ext.idx is damaged: a category ends before it begins!";
const char* const kIndexTooShort = "zubdata.idx is damaged: it is too short for the entries that ext.idx counts!";

const char* const kNotAFileNameReason =
    "The name cannot be a file name: it holds \\, / or : or a control character, or names a device.";
const char* const kChecking = "Checking the lists and files...";

// Starts with the plain kChecking line, so progress only lengthens it: 3 of 10 texts gives
// "Checking the lists and files... 3 of 10 texts".
std::string checkingProgress(size_t done, size_t of, Category category) {
    return std::string(kChecking) + " " + std::to_string(done) + " of " + std::to_string(of) +
           (category == Category::Text ? " texts" : " shapes");
}
const char* const kFinishingRepack = "Finishing the interrupted repack...";
const char* const kUndoingRepack = "Undoing the interrupted repack...";
// toolNamed also gives this line, and those for a running unpack and restore, as the reason below
// another message, so each must read well in both places.
const char* const kRepackRunning = "A repack is still running: wait until it has finished!";
const char* const kUnpackUnfinished = "The last unpack did not finish: run zubunpack again!";
const char* const kUnpackRunning = "An unpack is still running: wait until it has finished!";
const char* const kMarkFailed =
    "Could not make zubunpack.unfinished, the mark that keeps the repack away from an unpack not yet done!";
const char* const kMarkNotRemoved =
    "Could not remove zubunpack.unfinished, the mark that keeps the repack away from an unpack not yet done!";
const char* const kKeptChangesBack =
    "They are changes not yet repacked: to have them in the game, copy them back into place before the next repack.";
const char* const kNeverUnpacked = "This folder was never unpacked: run zubunpack first, which writes the lists.";
const char* const kRestoreRunning = "A restore is still running: wait until it has finished!";
const char* const kUnpackNotOnDisk = "Could not write the unpacked files to the disk!";
const char* const kRestoring = "Restoring the game's own archive set...";
const char* const kNothingToRestore =
    "There is nothing to restore: no game's own archive set is kept here.\n"
    "The first zubrepack in this folder keeps it in zub-original.";

std::string keptFileChanged(const std::string& keptPath) {
    return "The kept archive set is not as it was kept: " + keptPath +
           " has changed!\nNothing was restored. Put the file back as it was, or restore the game's files "
           "with the store's check of them.";
}

const char* const kGamesOwnKept = "The game's own archive set is kept in zub-original.";
const char* const kGamesOwnKeptAnew =
    "The archive set had changed since the last repack (a game update?): it is kept in zub-original as the game's "
    "own now.";
const char* const kGamesOwnNoLongerKept =
    "The game's own archive set is no longer kept here: zub-original is gone, and DATA holds the set the tools "
    "wrote, which is not kept as the game's own. To have the game's own set again, let the game's store check the "
    "game's files (it puts them back); the next zubrepack then keeps it.";
const char* const kKeptNoteRebuilt =
    "The kept set's note zub-original\\sums.txt was damaged: it is written anew from the kept files, which make a "
    "whole archive set.";
const char* const kKeptNoteDamaged =
    "The kept set's note zub-original\\sums.txt is damaged, and the files in zub-original\\DATA do not make a "
    "whole archive set!\nNothing was changed: the tools neither use nor replace a kept set they cannot vouch for. "
    "Move zub-original out of the game's folder to keep what it holds, then run the tool again.";
const char* const kKeptNoteNotOurs =
    "The kept set in zub-original is not the one the tools kept: its note zub-original\\sums.txt says other "
    "files than the tools wrote!\nNothing was changed. Move zub-original out of the game's folder, then run the "
    "tool again.";

namespace {
// "ext.idx", "ext.idx and txt.zub", "ext.idx, zubdata.idx and txt.zub".
std::string namesInProse(const std::vector<std::string>& names) {
    // The first name gets nothing before it, the last " and ", those between a comma. The test for
    // the first comes before the one for the last, so a single name stays bare. No names give an
    // empty string, and the sentences built on it would then have a gap: callers pass at least
    // one.
    std::string out;
    for (size_t i = 0; i < names.size(); ++i)
        out += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return out;
}
}  // namespace

std::string gamesOwnKeptAnew(const std::vector<std::string>& names) {
    // Four names are the whole set, which is said as such and not listed. With fewer, the verb
    // follows the count: one name takes "it is", more take "they are".
    if (names.size() == 4) return kGamesOwnKeptAnew;
    return "The game's own " + namesInProse(names) + " had changed since the last repack (a game update?): " + (names.size() == 1 ? "it is" : "they are") +
           " kept in zub-original as the game's own now, in place of the old.";
}

std::string setChangedSinceUnpacked(const std::vector<std::string>& names) {
    // What to do stands in the first line, and the changed files below it, so the remedy is seen
    // even where there are four names.
    return "The archive set has changed since it was unpacked (a game update?): run zubunpack first, which carries "
           "your changes over to the new set.\nChanged in DATA: " +
           namesInProse(names) + ". Nothing was repacked.";
}

std::string restoreKeepsChanged(const std::vector<std::string>& names) {
    // With ext.idx alone the ending reads "it stays, and is kept in zub-original"; with two files
    // "they stay, and are kept". Both halves must switch on the same count.
    return namesInProse(names) + " in DATA had changed since the tools last wrote " + (names.size() == 1 ? "it" : "them") +
           " (a game update?): " + (names.size() == 1 ? "it stays, and is" : "they stay, and are") +
           " kept in zub-original as the game's own now.";
}

std::string restorePutsBackDamaged(const std::vector<std::string>& names) {
    // For txt.zub alone: "txt.zub in DATA was missing or damaged: the kept one is put back."
    return namesInProse(names) + " in DATA " + (names.size() == 1 ? "was" : "were") +
           " missing or damaged: the kept " + (names.size() == 1 ? "one is" : "ones are") + " put back.";
}

std::string gamesOwnKeptAnewBrief(const std::vector<std::string>& names) {
    // The brief forms end without a full stop, since keptBeforeFailure puts one after the note it
    // is given.
    if (names.size() == 4) return "The changed set is kept anew as the game's own";
    return "The changed " + namesInProse(names) + " kept anew as the game's own";
}

std::string restoreKeepsChangedBrief(const std::vector<std::string>& names) {
    return "The changed " + namesInProse(names) + " kept as the game's own";
}

const char* const kGamesOwnNoLongerKeptBrief = "The game's own set is no longer kept here";

const char* const kStoppedAsItWas = "The archive set is as it was.";
const char* const kStoppedComplete = "The repack is complete.";

namespace {
// Written in lower case because it is compared with a folded name; a capital letter here would
// never match.
const std::string kNewVersionTail = ".zubnew";

// The archive files by their names, everything else (a member, a backup)
// by its path; a repack's new version of a file by the file it stands for,
// which is the one the modder knows ("the new version of zubdata.idx
// (zubdata.idx.zubnew)").
std::string shownName(const std::string& path);

// "the new version of zubdata.idx (zubdata.idx.zubnew)", or "" when path
// is no new version; withFolder: "... of DATA\zubdata.idx (...)".
std::string newVersionName(const std::string& path, bool withFolder) {
    // The smaller of the two sizes keeps the subtraction from going below zero on a short path.
    // "DATA\zubdata.idx.zubnew" has 23 characters and the tail 7, so the cut is at 16. A cut of 0
    // means that nothing stands before the tail, and such a path is no new version.
    size_t cut = path.size() - std::min(path.size(), kNewVersionTail.size());
    if (cut == 0 || foldCase(path.substr(cut)) != kNewVersionTail) return "";
    std::string of = path.substr(0, cut);
    // shownName and this function call each other, hence the declaration above. It ends because
    // each round takes the tail off a path that gets shorter.
    return "the new version of " + (withFolder ? of : shownName(of)) + " (" + baseName(path) + ")";
}

std::string shownName(const std::string& path) {
    // Asked first, because a new version in DATA also begins with the folder tested below and
    // would otherwise be shown by its bare name.
    std::string newVersion = newVersionName(path, false);
    if (!newVersion.empty()) return newVersion;
    // Only a path that begins with DATA counts, in whatever case. "zub-original\DATA\txt.zub"
    // keeps its whole path, which tells the kept copy from the file the game uses. A path shorter
    // than five characters just fails the comparison.
    bool archiveFile = foldCase(path.substr(0, 5)) == "data\\";
    return archiveFile ? baseName(path) : path;
}

std::string onLine(const std::string& listPath, int64_t line) {
    // The number is printed as given, with nothing added, so the caller passes the line as the
    // modder should read it.
    return listPath + ", line " + std::to_string(line) + ": ";
}
}  // namespace

// These three differ in the verb alone and share shownName: "DATA\ext.idx" gives "Could not open
// ext.idx!", while a member is named with its folder.
std::string couldNotOpen(const std::string& path) { return "Could not open " + shownName(path) + "!"; }
std::string couldNotRead(const std::string& path) { return "Could not read " + shownName(path) + "!"; }
std::string couldNotWrite(const std::string& path) { return "Could not write " + shownName(path) + "!"; }

std::string couldNotOpenMember(Category category) {
    // Says only the kind of file; memberFailure puts the member's path on the line below.
    return std::string("Could not open ") + filesOf(category).folder + " file!";
}

std::string memberOutsideBlob(const std::string& memberPath, const std::string& blobPath) {
    // The member is named by its path and the blob by its bare name, as the archive files are in
    // the other messages.
    return "Member " + memberPath + " lies outside " + baseName(blobPath) + "!";
}

std::string memberTooLarge(const std::string& memberPath) {
    return memberPath + " is too large: a member must stay below 2 GiB!";
}

std::string blobTooLarge(const std::string& blobPath, const std::string& memberPath) {
    return baseName(blobPath) + " would grow past 2 GiB with " + memberPath + "!";
}

std::string tableCannotNumber(int record, int64_t texts, int64_t shapes) {
    return "ext.idx cannot number the entries of category record " + std::to_string(record) + " with " +
           std::to_string(texts) + " texts and " + std::to_string(shapes) + " shapes: its range would pass 2^31!";
}

std::string notEnoughSpace(const char* job, int64_t missing) {
    return std::string("Not enough disk space: the ") + job + " needs " + std::to_string(missing) + " more bytes!";
}

std::string lineTooLong(const std::string& listPath, int64_t line, const std::string& name) {
    // The name comes from a list and may hold control characters, so it goes through visibleName.
    // The 8 is written out here while lineHint counts by kNameBytes: the two must change together.
    return onLine(listPath, line) + "the name \"" + visibleName(name) + "\" is longer than 8 characters!";
}

std::string lineWithoutCrLf(const std::string& listPath, int64_t line) {
    return onLine(listPath, line) + "the line does not end with CR LF!";
}

std::string notAFileName(const std::string& listPath, int64_t line, const std::string& name) {
    return onLine(listPath, line) + "\"" + visibleName(name) + "\" cannot be a file name!";
}

const char* const kCrCrLfHint = "The list's lines end with CR CR LF: save it with Windows line ends (CR LF).";

const char* const kFinishingUnpack = "Finishing the interrupted unpack...";
const char* const kUndoingUnpack = "Undoing the interrupted unpack...";
const char* const kFinishUnpackLater =
    "Nothing is lost: once that is put right, run zubunpack again, which finishes the unpack.";

std::string keptChangesBrief(int64_t count) {
    // The brackets around the choice are needed, as + binds tighter than ?:. One gives "1 changed
    // file kept in unpack-backup", and zero takes the plural.
    return std::to_string(count) + (count == 1 ? " changed file kept in " : " changed files kept in ") +
           "unpack-backup";
}


std::string unlistedBrief(const std::string& listPath, int64_t count) {
    // The kind is told by the start of the list's name, in any letter case. A folder in front
    // would make a list of texts count as shapes, so listPath has to be the bare name.
    bool texts = foldCase(listPath).rfind("txt", 0) == 0;
    return listPath + " no longer names " + std::to_string(count) +
           (texts ? (count == 1 ? " text" : " texts") : (count == 1 ? " shape" : " shapes"));
}

std::string keptBeforeFailure(const std::string& keptNote) { return "Before it stopped: " + keptNote + "."; }

std::string listInUtf16(const std::string& listPath) {
    return listPath + " is saved as Unicode (UTF-16): save it as ANSI!";
}

std::string notInWindows1252(const std::string& listPath, int64_t line, const std::string& utf8Name) {
    // The name is UTF-8 here. visibleName changes only bytes below 0x20 and 0x7F, so letters of
    // several bytes come through intact.
    return onLine(listPath, line) + "\"" + visibleName(utf8Name) +
           "\" holds a letter that the game's names cannot hold: save the list as ANSI!";
}

// Makes control characters in a name readable, so that a name which looks right but is not can be
// seen to be wrong. It goes by the string's length, so a NUL inside the name is shown and does not
// end it.
std::string visibleName(const std::string& name) {
    std::string shown;
    for (char c : name) {
        // As a plain char, which may be signed, a byte from 0x80 up could be negative: it would
        // fail the test below and give a wrong index into the hex digits.
        auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b != 0x7F) {
            shown += c;
            continue;
        }
        // The high four bits pick the first digit and the low four the second: 0x1B gives 1 and
        // 11, shown as "[0x1B]".
        static const char* const kHex = "0123456789ABCDEF";
        if (b == 0)
            shown += "[NUL]";
        else if (b == '\t')
            shown += "[TAB]";
        else
            shown += std::string("[0x") + kHex[b >> 4] + kHex[b & 15] + "]";
    }
    return shown;
}

namespace {
std::string folderOf(const std::string& path) {
    // Cuts at the first separator of either kind, so it gives the outermost folder, not the direct
    // parent: "zub-original\DATA\txt.zub" gives "zub-original".
    size_t cut = path.find_first_of("\\/");
    return cut == std::string::npos ? std::string(".") : path.substr(0, cut);
}

// What one of our tools, by its program's name, is said to be doing; null
// for another program.
const char* toolNamed(const std::string& program) {
    // Only the start is compared, so "zubrepack.exe" is recognised as well as "zubrepack". An
    // empty name, where no holder was found, matches none of the three.
    if (program.rfind("zubrepack", 0) == 0) return kRepackRunning;
    if (program.rfind("zubunpack", 0) == 0) return kUnpackRunning;
    if (program.rfind("zubrestore", 0) == 0) return kRestoreRunning;
    return nullptr;
}

// One of our tools is said by what it does; the program that holds the
// file was looked up by the caller that refused (seenAtRefusal, failure.h).
std::string inUseReason(const FileProblem& problem) {
    // For a file in use, detail holds the name of the program that has it. Where it is empty or
    // not one of our tools, the general sentence is used.
    if (const char* tool = toolNamed(problem.detail)) return tool;
    return "It is in use by another program: close that program and try again.";
}

// What detail means depends on the trouble: the holding program for InUse, the clashing names for
// Ambiguous, the system's words for Other. The switch has no default, so a compiler can warn when
// a new FileTrouble has no case.
std::string reasonFor(const std::string& path, const FileProblem& problem) {
    switch (problem.trouble) {
        case FileTrouble::None: return "";
        case FileTrouble::Missing: return "The file is not there.";
        case FileTrouble::FolderMissing: {
            std::string folder = folderOf(path);
            // A missing DATA most likely means the program was started in the wrong place, so the
            // folder it runs in is named. For another folder, saying that it is missing is enough.
            if (foldCase(folder) == "data")
                return "There is no DATA folder in " + workingFolder() +
                       ": start the program in the game's folder, the one that holds DATA.";
            return "There is no " + folder + " folder here.";
        }
        case FileTrouble::InUse: return inUseReason(problem);
        // Kept apart from Denied because the remedy differs: here the file's own attribute is to
        // be cleared, there the game has to be copied to another folder. seenAtRefusal tells the
        // two apart.
        case FileTrouble::WriteProtected:
            return "Access is denied: the file itself is write-protected (read-only): clear Read-only in its "
                   "Properties and try again.";
        case FileTrouble::Denied:
            return "Access is denied: the folder may be write-protected (as under Program Files); "
                   "copy the game to a folder of your own.";
        case FileTrouble::NotAFile: return "It is not a plain file.";
        case FileTrouble::Ambiguous:
            return "The names " + problem.detail + " differ only in letter case, and Windows takes them for one: "
                   "keep one of them.";
        case FileTrouble::NameRefused: return "The file system does not take this name.";
        case FileTrouble::DiskFull: return "The disk is full.";
        case FileTrouble::OtherVolume: return "It is on another volume.";
        // Without words from the system nothing is said, and the message stays without a reason
        // line.
        case FileTrouble::Other: return problem.detail.empty() ? "" : "The system says: " + problem.detail;
    }
    return "";
}

std::string below(std::string message, const std::string& line) {
    // An empty line adds no line break either. This lets reasonFor answer "" for a trouble it has
    // nothing to say about.
    if (!line.empty()) message += "\n" + line;
    return message;
}

bool endsWithFolded(const std::string& text, const std::string& tail) {
    // Only text is folded, so tail must already be in lower case. The size test comes first
    // because the subtraction would wrap around for a text shorter than tail.
    return text.size() >= tail.size() && foldCase(text.substr(text.size() - tail.size())) == tail;
}
}  // namespace

std::string toolAtWork(const FileHolder& holder) {
    const char* tool = toolNamed(holder.program);
    // A holder whose program is none of the three is reported as a running repack, so the caller
    // gets a sentence in every case.
    return tool ? tool : kRepackRunning;
}

std::string withReason(const std::string& message, const std::string& path, const FileProblem& problem) {
    return below(message, reasonFor(path, problem));
}

std::string memberFailure(Category category, const std::string& memberPath, const FileProblem& problem) {
    // Three lines where there is a reason: "Could not open txt file!", then the member's path,
    // then for instance "The file is not there."
    return below(couldNotOpenMember(category) + "\n" + memberPath, reasonFor(memberPath, problem));
}

std::string folderElsewhere(const std::string& folder, FolderPlace place) {
    // Whatever is not Mounted is called a link, so this is to be called only for a folder found to
    // be elsewhere.
    std::string what = place == FolderPlace::Mounted ? " is another volume or folder mounted here"
                                                     : " is a link to another folder";
    return folder + what + ": the tools write only inside the game's folder; make " + folder +
           " a folder of its own.";
}

std::string heldByOtherProgram(const FileHolder& holder) {
    return shownPath(holder.path) + " is open in " + holder.program + " (pid " + std::to_string(holder.pid) +
           "): close the game first!";
}

namespace {
// ".txt" or ".shp", as memberPath gives the member files.
std::string extensionOf(Category category) { return std::string(".") + filesOf(category).folder; }
}  // namespace

std::string lineHint(const std::string& line, Category category) {
    // Takes off the line end, if there is one; without it the search finds nothing and the whole
    // line is the name.
    std::string name = line.substr(0, line.find_first_of("\r\n"));
    std::string extension = extensionOf(category);
    // The hint is given only where the name would fit once shortened, since otherwise the modder
    // would follow it and be refused again. "SWORD.TXT" has 9 characters, and without the 4 of the
    // extension 5 remain. The name is given back in its own letter case.
    if (endsWithFolded(name, extension) && name.size() - extension.size() <= kNameBytes)
        return "Write the name without its extension: " + name.substr(0, name.size() - extension.size());
    return "";
}

// Gives the first hint that fits, or "" where none does. The order matters: the test for a blank
// name has to come before the look at the last character, which an empty string does not have.
std::string memberNameHint(Category category, int64_t line, const std::string& name, bool withExtensionTwice) {
    std::string where = std::string(filesOf(category).list) + ", line " + std::to_string(line);
    std::string extension = extensionOf(category);
    std::string ansi;
    if (name.empty()) return where + " is blank: remove it.";
    // The name must be longer than the extension: for ".txt" alone the advice would end in an
    // empty name.
    if (endsWithFolded(name, extension) && name.size() > extension.size())
        return where + ": write the name without its extension: " + name.substr(0, name.size() - extension.size());
    // The caller has found that the file carries its extension twice: for the name SWORD it is
    // SWORD.txt.txt, and the advice is to rename it to SWORD.txt.
    if (withExtensionTwice)
        return "Windows hides the extension: the file is named " + name + extension + extension +
               "; rename it to " + name + extension + ".";
    if (name.back() == ' ') return where + ": the name ends with a space: remove it.";
    // ansi is filled by the conversion and used only where that worked. An e with an acute accent
    // is the bytes C3 A9 in UTF-8 and the single byte E9 in Windows-1252, so a name saved as UTF-8
    // no longer matches its file.
    if (isUtf8BeyondAscii(name) && windows1252FromUtf8(name, ansi))
        return where + ": the list seems saved as UTF-8 (the name reads " + ansi + " in ANSI): save it as ANSI.";
    return "";
}

std::string sharedFilesNote(int64_t count, const std::string& firstPath) {
    return std::to_string(count) + (count == 1 ? " name shares its file" : " names share their file") +
           " with another name (letter case does not count), first " + shownPath(firstPath) + ".";
}

const char* const kFinishLater =
    "The interrupted repack is finished by the next start that may replace the file: put that right, then "
    "start the program again.";

std::string cannotFinishRepack(const std::string& newVersionPath) {
    // By its folder too: DATA and zub-original\\DATA hold new versions of the same names.
    std::string shown = newVersionName(newVersionPath, true);
    // A path without the .zubnew tail gives an empty shown, and is then named as it stands.
    return "The interrupted repack cannot be finished: " + (shown.empty() ? newVersionPath : shown) +
           " is missing or not as it was written!\n"
           "Nothing was changed. Put that file back as it was; or delete DATA\\zubrepack.commit and the "
           ".zubnew files in DATA and zub-original\\DATA, then have the game's own files back (zubrestore, or the store's check of "
           "the game's files) and repack.";
}

namespace {
std::string counted(int64_t n, const char* one, const char* many) {
    // Only exactly 1 takes the singular, so 0 reads "0 conflicts".
    return std::to_string(n) + " " + (n == 1 ? one : many);
}
}  // namespace

std::string updateCarriedOver(int64_t changedKept, int64_t addedTexts, int64_t addedShapes,
                              const std::vector<std::string>& conflictNames, const std::string& updateVersions) {
    // The number of changed files is told even when it is 0; the parts after it appear only where
    // they count something. 2 changed files and 1 added text give "2 changed files kept, 1 added
    // text kept."
    std::string told = "The game update was carried over: " + counted(changedKept, "changed file kept", "changed files kept");
    if (addedTexts > 0) told += ", " + counted(addedTexts, "added text kept", "added texts kept");
    if (addedShapes > 0) told += ", " + counted(addedShapes, "added shape kept", "added shapes kept");
    if (!conflictNames.empty()) {
        std::vector<std::string> shown(
            conflictNames.begin(), conflictNames.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(conflictNames.size(), 3)));
        // The remainder is added as if it were one more name, so namesInProse puts "and" before
        // it: five conflicts read "a, b, c and 2 more". The count in front of the names still
        // comes from the full list.
        if (conflictNames.size() > shown.size()) shown.push_back(std::to_string(conflictNames.size() - shown.size()) + " more");
        told += ", " + counted(static_cast<int64_t>(conflictNames.size()), "conflict", "conflicts") + ": " +
                namesInProse(shown) + ", the update's " + (conflictNames.size() == 1 ? "version" : "versions") + " in " +
                updateVersions;
    }
    return told + ".";
}

std::string carryOverConflict(const std::string& path, const std::string& updateVersion, bool removed,
                              const std::string& list) {
    // The two conflicts leave different things behind: a removed member stays out of the list,
    // while a changed one keeps the modder's file. In both cases the update's version is only set
    // aside, and the text says where.
    if (removed)
        return "Conflict: " + path + ", which you removed from " + list +
               ", was changed by the update: it stays removed; the update's version is in " + updateVersion + ".";
    return "Conflict: " + path + " was changed by you and by the update: your file stays in place; the update's version is in " +
           updateVersion + ". Put the update's changes into your file if you want them.";
}

std::string removedByUpdate(const std::string& path, const std::string& list) {
    // The name leaves the list but the file is not deleted, so both are said: otherwise the modder
    // would find a loose file that the list no longer names.
    return "The update removed " + path + ", which you had changed: its name leaves " + list +
           " as the update says, and your file stays in place.";
}

std::string carryOverConflictBrief(int64_t count) {
    return counted(count, "conflict", "conflicts") + ": the update's " + (count == 1 ? "version" : "versions") +
           " kept in unpack-backup";
}

std::string removedByUpdateBrief(int64_t count) {
    // The verb comes after the words about the update and still follows the count: "1 changed file
    // the update removed stays", "2 changed files the update removed stay".
    return counted(count, "changed file", "changed files") + " the update removed " + (count == 1 ? "stays" : "stay");
}
