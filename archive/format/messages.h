// Every text the tools show for a failure, in one place, so that both jobs
// say the same thing about the same file. The style is the tools' own: a
// short sentence that names the file and ends with "!".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive.h"
#include "archive/fileio/file.h"
#include "archive/fileio/file_holders.h"
#include "archive/fileio/file_paths.h"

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

// Under a failure's message, lines that say what the user needs to act:
// why the file layer failed at path (problem), for a member also its path.
// The message itself stays the first line, as the tools have always shown
// it. A job that stops there says it by fail(message, path, problem)
// (failure.h), which looks up who holds a file in use first.
std::string withReason(const std::string& message, const std::string& path, const FileProblem& problem);
// "Could not open txt file!", the member's path, and why.
std::string memberFailure(Category category, const std::string& memberPath, const FileProblem& problem);
// Why a member whose name could leave its folder (or names a device) is refused.
extern const char* const kNotAFileNameReason;

// A folder the job would write into that leads to another place (see
// refuseFoldersElsewhere): "txt is a link to another folder: ...".
std::string folderElsewhere(const std::string& folder, FolderPlace place);

// Another program holds an archive file that a repack would replace.
std::string heldByOtherProgram(const FileHolder& holder);

// The archive set is not one the tools can read.
extern const char* const kTableTooShort;
extern const char* const kRangeBackwards;
extern const char* const kIndexTooShort;
std::string memberOutsideBlob(const std::string& memberPath, const std::string& blobPath);

// A repack that the format cannot describe.
std::string memberTooLarge(const std::string& memberPath);
std::string blobTooLarge(const std::string& blobPath, const std::string& memberPath);
// The new counts would move a range of record out of the table's 32 bits.
std::string tableCannotNumber(int record, int64_t texts, int64_t shapes);
// missing: the bytes the disk lacks for the job ("repack", "restore"), not all it needs.
std::string notEnoughSpace(const char* job, int64_t missing);

// The status line while a repack checks everything before its first write.
extern const char* const kChecking;
// The checks' status as they go: "Checking the lists and files... 12000 of
// 50000 texts".
std::string checkingProgress(size_t done, size_t of, Category category);

// What a repack cut off earlier left, or an unpack.
extern const char* const kFinishingRepack;
extern const char* const kUndoingRepack;
extern const char* const kRepackRunning;
extern const char* const kUnpackUnfinished;
extern const char* const kUnpackRunning;
// The unpack's mark, said by what it is for.
extern const char* const kMarkFailed;
extern const char* const kMarkNotRemoved;
// A repack in a folder that was never unpacked: no list, no loose files.
extern const char* const kNeverUnpacked;
// Said after the count of changed files a second unpack kept: how to have them back.
extern const char* const kKeptChangesBack;
// What a status line keeps of the notes above, which a box shows in full:
// "2 changed files kept in unpack-backup", "txtlist.txt no longer names 2
// texts".
std::string keptChangesBrief(int64_t count);
std::string unlistedBrief(const std::string& listPath, int64_t count);
// What the start of a tool does about an unpack cut off earlier.
extern const char* const kFinishingUnpack;
extern const char* const kUndoingUnpack;
// Under a file that an interrupted unpack cannot put in place now.
extern const char* const kFinishUnpackLater;
// Under the message of a failed unpack: what it had kept already ("2
// changed files kept in unpack-backup\...").
std::string keptBeforeFailure(const std::string& keptNote);
extern const char* const kRestoreRunning;
// The tool that holds an archive file or the commit record, said by what
// it is ("A restore is still running: ..."), as far as the system let the
// caller see who holds it (on Linux); a repack where it does not tell.
std::string toolAtWork(const FileHolder& holder);
// The final flush of an unpack failed: its files may not survive a power cut.
extern const char* const kUnpackNotOnDisk;
std::string cannotFinishRepack(const std::string& newVersionPath);
// Under a file of an interrupted repack that cannot be put in place now.
extern const char* const kFinishLater;
// The game's own archive set, kept in zub-original, said before "Done!".
extern const char* const kGamesOwnKept;
extern const char* const kGamesOwnKeptAnew;
// Some of the archive files (by their names, "txt.zub") had changed since
// the tools last wrote them: those are kept anew; all four say kGamesOwnKeptAnew.
std::string gamesOwnKeptAnew(const std::vector<std::string>& names);
// A repack with no kept set in a folder whose DATA holds what the tools
// wrote: it keeps nothing.
extern const char* const kGamesOwnNoLongerKept;
// A repack that finds archive files changed since the tools last unpacked
// or wrote them: the lists and loose files belong to the set before.
std::string setChangedSinceUnpacked(const std::vector<std::string>& names);
// An unpack that carried a mod over to a game update: what it kept of the
// modder's, and the conflicts by their names, the update's versions lying
// in updateVersions ("unpack-backup\20261218-080000\update").
std::string updateCarriedOver(int64_t changedKept, int64_t addedTexts, int64_t addedShapes,
                              const std::vector<std::string>& conflictNames, const std::string& updateVersions);
// One conflict: the modder changed the member at path (or removed it from
// list) and the update changed it otherwise.
std::string carryOverConflict(const std::string& path, const std::string& updateVersion, bool removed,
                              const std::string& list);
// A member the update removed, whose file the modder had changed.
std::string removedByUpdate(const std::string& path, const std::string& list);
// The few words of each that fit a status line, for count such notes.
std::string carryOverConflictBrief(int64_t count);
std::string removedByUpdateBrief(int64_t count);
// The restore: files of DATA changed by someone else stay, as the game's
// own; files missing or damaged are put back.
std::string restoreKeepsChanged(const std::vector<std::string>& names);
std::string restorePutsBackDamaged(const std::vector<std::string>& names);
// The kept set's note, zub-original\sums.txt, damaged: written anew from
// the kept files, or (they do not make a whole set) refused; a note that is
// not the one the tools wrote is refused.
extern const char* const kKeptNoteRebuilt;
extern const char* const kKeptNoteDamaged;
extern const char* const kKeptNoteNotOurs;
// What a status line keeps of gamesOwnKeptAnew, restoreKeepsChanged and
// kGamesOwnNoLongerKept, which a box shows in full.
std::string gamesOwnKeptAnewBrief(const std::vector<std::string>& names);
std::string restoreKeepsChangedBrief(const std::vector<std::string>& names);
extern const char* const kGamesOwnNoLongerKeptBrief;
// The restore of the kept set.
extern const char* const kRestoring;
extern const char* const kNothingToRestore;
std::string keptFileChanged(const std::string& keptPath);
// The one line a repack stopped by Ctrl-C or SIGTERM ends with.
extern const char* const kStoppedAsItWas;
extern const char* const kStoppedComplete;

// A name list that is not one name a line (each ended by CR LF, LF, or the
// list's end).
std::string lineTooLong(const std::string& listPath, int64_t line, const std::string& name);
std::string lineWithoutCrLf(const std::string& listPath, int64_t line);
std::string notAFileName(const std::string& listPath, int64_t line, const std::string& name);
std::string listInUtf16(const std::string& listPath);
extern const char* const kCrCrLfHint;
// A list saved as UTF-8 names a character that the game's names cannot hold.
std::string notInWindows1252(const std::string& listPath, int64_t line, const std::string& utf8Name);
// What a faulty line of the category's list most likely is, for the line
// under the message: line is the line's start as read (up to its end or
// some bytes past the name's room). "" when nothing fits.
std::string lineHint(const std::string& line, Category category);
// What a listed name whose file is not there most likely is: an empty
// line, a name written with its extension, one with a space at its end, one
// saved as UTF-8, or (withExtensionTwice: the file of the name with its
// extension added once more exists) a file whose extension Windows hid
// while it was named. "" when nothing fits.
std::string memberNameHint(Category category, int64_t line, const std::string& name, bool withExtensionTwice);
// name as a message shows it: a control byte (which no name holds that can
// be a file) by its number, so that none cuts the message off.
std::string visibleName(const std::string& name);

// Names of the index or of a list that share one file, as Windows takes
// them: said on a line before "Done!".
std::string sharedFilesNote(int64_t count, const std::string& firstPath);
