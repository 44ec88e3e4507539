// The file layer: open modes, exclusivity, the mapping of the archive set's
// names onto a case-sensitive file system, and the buffer behind File.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "archive/fileio/file.h"
#include "archive/fileio/file_hints.h"
#include "archive/fileio/file_paths.h"
#include "archive/fileio/file_seam.h"
#include "archive/platform/kept_threads.h"
#include "support/workdir.h"

namespace fs = std::filesystem;

TEST(OpenModes, MissingFilesAndFoldersFailCreateMakesOrEmpties) {
    WorkDir dir;
    struct Case {
        OpenMode mode;
        bool opensMissing;
    } cases[] = {{OpenMode::Read, false}, {OpenMode::Write, false}, {OpenMode::ReadWrite, false},
                 {OpenMode::Create, true}};
    for (const Case& c : cases) {
        fs::remove("m.bin");
        EXPECT_EQ(File::open("m.bin", c.mode).isOpen(), c.opensMissing);
        EXPECT_FALSE(File::open("nofolder\\m.bin", c.mode).isOpen());
    }
    writeFile("m.bin", "old bytes");
    File created = File::open("m.bin", OpenMode::Create);
    ASSERT_TRUE(created.isOpen());
    EXPECT_EQ(created.size(), 0);
}

TEST(OpenModes, WritingDoesNotTruncate) {
    WorkDir dir;
    std::string old(100, 'o');
    writeFile("f.bin", old);
    for (OpenMode mode : {OpenMode::Write, OpenMode::ReadWrite}) {
        File f = File::open("f.bin", mode);
        ASSERT_TRUE(f.write(std::string(60, 'n').data(), 60));
        ASSERT_TRUE(f.close());
        EXPECT_EQ(readFile("f.bin"), std::string(60, 'n') + std::string(40, 'o'));
    }
}

TEST(OpenModes, FoldersAndLinksAreNotFiles) {
    WorkDir dir;
    fs::create_directory("d");
    for (OpenMode mode : {OpenMode::Read, OpenMode::Write, OpenMode::Create})
        EXPECT_FALSE(File::open("d", mode).isOpen());
    // Create never writes through a link, wherever it points.
    writeFile("target", "keep");
    fs::create_symlink("target", "link");
    EXPECT_FALSE(File::open("link", OpenMode::Create).isOpen());
    EXPECT_EQ(readFile("target"), "keep");
}

// Each File keeps why it failed, whatever fails after it on this thread
// or another: a caller reads it when it reports, not right after the call.
TEST(FailureReasons, EachRefusedOpenKeepsItsOwnReason) {
    WorkDir dir;
    fs::create_directory("txt");
    writeFile("txt/held.txt", "held");
    File holder = File::open("txt\\held.txt", OpenMode::Read);
    ASSERT_TRUE(holder.isOpen());
    struct {
        const char* path;
        OpenMode mode;
        FileTrouble trouble;
    } cases[] = {
        {"txt\\none.txt", OpenMode::Read, FileTrouble::Missing},
        {"shp\\a.shp", OpenMode::Create, FileTrouble::FolderMissing},
        {"txt\\held.txt", OpenMode::Write, FileTrouble::InUse},
        {"txt", OpenMode::Read, FileTrouble::NotAFile},
    };
    std::vector<File> refused;
    for (const auto& c : cases) {
        refused.push_back(File::open(c.path, c.mode));
        EXPECT_FALSE(refused.back().isOpen()) << c.path;
    }
    std::thread([] { File::open("elsewhere\\x.txt", OpenMode::Read); }).join();
    EXPECT_TRUE(File::open("txt\\new.txt", OpenMode::Create).isOpen());
    for (size_t i = 0; i < refused.size(); ++i)
        EXPECT_EQ(refused[i].problem().trouble, cases[i].trouble) << cases[i].path;
    EXPECT_EQ(holder.problem().trouble, FileTrouble::None);
}

TEST(FailureReasons, TheFirstFailureIsKeptThroughFlushMoveAndClose) {
    WorkDir dir;
    setFileSeam([](const FileChange& c) {
        if (c.kind == FileChange::Write) refuseChangeAs(FileTrouble::DiskFull);
        if (c.kind == FileChange::Flush) refuseChangeAs(FileTrouble::Other, "an I/O error");
        return c.kind != FileChange::Write && c.kind != FileChange::Flush;
    });
    File file = File::open("a.bin", OpenMode::Create);
    std::vector<char> bytes(size_t{1} << 17, 'x');  // past the buffer: straight to the system
    EXPECT_FALSE(file.write(bytes.data(), bytes.size()));
    EXPECT_FALSE(file.flush());
    File moved = std::move(file);
    EXPECT_FALSE(moved.close());
    setFileSeam({});
    EXPECT_EQ(moved.problem().trouble, FileTrouble::DiskFull);
    EXPECT_EQ(file.problem().trouble, FileTrouble::None);
}

// A flush started puts what is buffered to the system: a write refused
// then is this File's failure, which the flush after it reports.
TEST(FailureReasons, AWriteRefusedWhenAFlushIsStartedFailsTheFlush) {
    WorkDir dir;
    File file = File::open("a.bin", OpenMode::Create);
    ASSERT_TRUE(file.write("buffered", 8));
    setFileSeam([](const FileChange& c) {
        if (c.kind == FileChange::Write) refuseChangeAs(FileTrouble::DiskFull);
        return c.kind != FileChange::Write;
    });
    file.startFlush();
    setFileSeam({});
    EXPECT_TRUE(file.failed());
    EXPECT_FALSE(file.flush());
    EXPECT_EQ(file.problem().trouble, FileTrouble::DiskFull);
}

namespace {
// Folders a, b and c, each with a file x (a also with z), and a seam that
// notes the path of every change it is asked for and refuses those of
// refused with "an I/O error".
void foldersUnderASeamThatRefuses(const std::string& refused, std::vector<std::string>& seen) {
    for (const char* path : {"a/x", "a/z", "b/x", "c/x"}) writeFile(path, "");
    setFileSeam([&seen, refused](const FileChange& c) {
        seen.push_back(c.path);
        if (c.path == refused) refuseChangeAs(FileTrouble::Other, "an I/O error");
        return c.path != refused;
    });
}
}  // namespace

// Folders flushed at once pass the seam one by one in the order given, and
// the first that fails, by the seam or by the system on another thread,
// gives its reason.
TEST(FailureReasons, FoldersFlushedAtOnceSayWhyTheFirstThatFailedDid) {
    WorkDir dir;
    std::vector<std::string> seen;
    foldersUnderASeamThatRefuses("c\\x", seen);
    EXPECT_TRUE(flushEachFolderOf({"a\\x", "b\\x"}));
    EXPECT_FALSE(flushEachFolderOf({"b\\x", "c\\x", "a\\x"}));
    EXPECT_EQ(lastFileProblem().detail, "an I/O error");
    setFileSeam({});
    EXPECT_EQ(seen, (std::vector<std::string>{"a\\x", "b\\x", "b\\x", "c\\x"}));

    EXPECT_TRUE(flushEachFolderOf({}));
    for (const std::vector<std::string>& paths :
         {std::vector<std::string>{"a\\x", "missing\\x", "b\\x"}, std::vector<std::string>{"missing\\x", "a\\x"}}) {
        EXPECT_FALSE(flushEachFolderOf(paths)) << paths[1];
        EXPECT_EQ(lastFileProblem().trouble, FileTrouble::FolderMissing) << paths[1];
    }
}

// A folder flush that goes on beside later changes passes the seam when it
// is made, before them; a refusal there or a failure on its thread is said
// by finish(), with its reason.
TEST(FailureReasons, AFolderFlushBesideLaterChangesPassesTheSeamFirst) {
    WorkDir dir;
    std::vector<std::string> seen;
    foldersUnderASeamThatRefuses("b\\x", seen);
    {
        FolderFlush flush({"a\\x"});
        EXPECT_TRUE(removeFile("a\\z"));
        EXPECT_TRUE(flush.finish());
    }
    {
        FolderFlush flush({"a\\y", "b\\x", "c\\x"});
        EXPECT_FALSE(flush.finish());
        EXPECT_EQ(lastFileProblem().detail, "an I/O error");
    }
    setFileSeam({});
    EXPECT_EQ(seen, (std::vector<std::string>{"a\\x", "a\\z", "a\\y", "b\\x"}));

    FolderFlush missing({"a\\x", "missing\\x"});
    noteProblem(FileTrouble::None);  // what the caller does meanwhile does not hide it
    EXPECT_FALSE(missing.finish());
    EXPECT_EQ(lastFileProblem().trouble, FileTrouble::FolderMissing);
}

// Files replaced at once pass the seam in the order given; those before the
// first it refuses are made, none after it; a replacement the system
// cannot make (a source gone) is named with its reason.
TEST(FailureReasons, FilesReplacedAtOnceNameTheFirstThatFailed) {
    struct Case {
        const char* refused;  // the source the seam refuses, or none
        int failedAt;
        const char* made;  // for a, b and c: 1 where it replaced its target
    } cases[] = {{nullptr, -1, "111"}, {"a", 0, "000"}, {"b", 1, "100"}, {"c", 2, "110"}};
    for (const Case& c : cases) {
        WorkDir dir;
        for (const char* name : {"a", "b", "c"}) {
            writeFile(name, std::string("new ") + name);
            writeFile(std::string(name) + ".old", "old");
        }
        std::vector<std::string> seen;
        setFileSeam([&seen, &c](const FileChange& change) {
            seen.push_back(change.path);
            bool refuse = c.refused && change.path == c.refused;
            if (refuse) refuseChangeAs(FileTrouble::Other, "an I/O error");
            return !refuse;
        });
        int failedAt = replaceEachAtOnce({{"a", "a.old"}, {"b", "b.old"}, {"c", "c.old"}});
        setFileSeam({});
        std::string name = c.refused ? c.refused : "none";
        EXPECT_EQ(failedAt, c.failedAt) << name;
        std::string made;
        for (const char* n : {"a", "b", "c"}) made += readFile(std::string(n) + ".old") == std::string("new ") + n ? '1' : '0';
        EXPECT_EQ(made, c.made) << name;
        std::vector<std::string> order{"a", "b", "c"};
        order.resize(c.failedAt < 0 ? order.size() : static_cast<size_t>(c.failedAt) + 1);
        EXPECT_EQ(seen, order) << name;
        if (c.refused) {
            EXPECT_EQ(lastFileProblem().detail, "an I/O error") << name;
        }
    }
    WorkDir dir;
    writeFile("a", "new");
    EXPECT_EQ(replaceEachAtOnce({{"a", "a.old"}, {"gone", "gone.old"}}), 1);
    EXPECT_NE(lastFileProblem().trouble, FileTrouble::None);
    EXPECT_EQ(readFile("a.old"), "new");
    EXPECT_EQ(replaceEachAtOnce({}), -1);
}

// Files and folders flushed at once: what each file has buffered reaches
// the system first; each passes the seam in the order given, files before
// folders, and none past the first refused; its place comes back with its
// reason, and a file refused is failed() as after its own flush().
TEST(FailureReasons, FilesAndFoldersFlushedAtOnceNameTheFirstThatFailed) {
    struct Case {
        const char* refused;  // the path whose flush the seam refuses, or none
        int failedAt;
    } cases[] = {
        {nullptr, -1},
        {"one.bin", 0},
        {"two.bin", 1},
        {"a\\x", 2},
        {"b\\x", 3},
    };
    for (const Case& c : cases) {
        WorkDir dir;
        writeFile("a/x", "");
        writeFile("b/x", "");
        std::vector<std::string> seen;
        // In place before the opens: a file opened under a seam names itself to it.
        setFileSeam([&seen, &c](const FileChange& change) {
            bool flushing = change.kind == FileChange::Flush || change.kind == FileChange::FlushFolder;
            if (flushing) seen.push_back(change.path);
            bool refuse = flushing && c.refused && change.path == c.refused;
            if (refuse) refuseChangeAs(FileTrouble::Other, "an I/O error");
            return !refuse;
        });
        File one = File::open("one.bin", OpenMode::Create);
        File two = File::open("two.bin", OpenMode::Create);
        ASSERT_TRUE(one.write("first", 5) && two.write("second", 6));
        int failedAt = File::flushAllAtOnce({&one, &two}, {"a\\x", "b\\x"});
        setFileSeam({});
        std::string name = c.refused ? c.refused : "none";
        EXPECT_EQ(failedAt, c.failedAt) << name;
        EXPECT_EQ(readFile("one.bin"), "first") << name;
        EXPECT_EQ(readFile("two.bin"), c.failedAt == 0 ? "" : "second") << name;  // none asked for past a refusal
        EXPECT_EQ(one.failed(), c.failedAt == 0) << name;
        EXPECT_EQ(two.failed(), c.failedAt == 1) << name;
        if (c.refused) {
            EXPECT_EQ(lastFileProblem().detail, "an I/O error") << name;
        }
        std::vector<std::string> order{"one.bin", "two.bin", "a\\x", "b\\x"};
        order.resize(c.failedAt < 0 ? order.size() : static_cast<size_t>(c.failedAt) + 1);
        EXPECT_EQ(seen, order) << name;
    }
    // A folder the system cannot flush, found on a thread of its own.
    WorkDir dir;
    writeFile("a/x", "");
    File one = File::open("one.bin", OpenMode::Create);
    EXPECT_EQ(File::flushAllAtOnce({&one}, {"a\\x", "missing\\x"}), 2);
    EXPECT_EQ(lastFileProblem().trouble, FileTrouble::FolderMissing);
    EXPECT_FALSE(one.failed());
}

TEST(Exclusive, SecondOpenFailsInThisAndAnotherProcess) {
    WorkDir dir;
    writeFile("f.bin", "x");
    {
        File first = File::open("f.bin", OpenMode::Read);
        ASSERT_TRUE(first.isOpen());
        for (OpenMode mode : {OpenMode::Read, OpenMode::Write, OpenMode::ReadWrite, OpenMode::Create})
            EXPECT_FALSE(File::open("f.bin", mode).isOpen());

        pid_t child = fork();
        if (child == 0) _exit(File::open("f.bin", OpenMode::Read).isOpen() ? 1 : 0);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_EQ(WEXITSTATUS(status), 0) << "another process opened a held file";
    }
    EXPECT_TRUE(File::open("f.bin", OpenMode::Read).isOpen());
    EXPECT_EQ(readFile("f.bin"), "x") << "a refused Create must not empty the file";
}

// A thread that keeps its files apart from the process's holds none of
// the files opened before (a copy of one would keep its lock after the
// process closed it), and what it opens itself is held against every
// other thread as any open is.
TEST(Exclusive, AThreadThatKeepsItsFilesApartHoldsOnlyItsOwn) {
    WorkDir dir;
    writeFile("before.bin", "b");
    writeFile("own.bin", "o");
    File before = File::open("before.bin", OpenMode::Read);
    ASSERT_TRUE(before.isOpen());
    std::promise<bool> apart;
    std::promise<void> checked;
    std::thread thread([&apart, done = checked.get_future()] {
        bool kept = keepThisThreadsFilesApart();
        File own = File::open("own.bin", OpenMode::Read);
        char c = 0;
        apart.set_value(kept && own.read(&c, 1) == 1 && c == 'o');
        done.wait();
    });
    bool kept = apart.get_future().get();
    before.close();
    bool freed = File::open("before.bin", OpenMode::Read).isOpen();
    bool ownHeld = !File::open("own.bin", OpenMode::Read).isOpen();
    checked.set_value();
    thread.join();
    if (!kept) GTEST_SKIP() << "one table of files per process here";
    EXPECT_TRUE(freed) << "the thread kept a copy of a file the process closed";
    EXPECT_TRUE(ownHeld) << "a file the thread opened is not held against the others";
}

// Another opening of a held file is seen, in this process or another, or
// a mapping whose descriptor is closed (as a game that maps its data
// keeps it); once none is left, the held one is the only one again.
TEST(Exclusive, AnotherOpeningOrMappingIsSeenUntilItEnds) {
    WorkDir dir;
    writeFile("f.bin", std::string(4096, 'x'));
    // Whether this file system can tell at all, asked of a file of its own.
    writeFile("probe.bin", "p");
    int probe = ::open("probe.bin", O_RDWR);
    bool tells = fcntl(probe, F_SETLEASE, F_WRLCK) == 0;
    ::close(probe);
    if (!tells) GTEST_SKIP() << "this file system grants no leases";
    File held = File::open("f.bin", OpenMode::ReadWrite);
    ASSERT_TRUE(held.isOpen());
    ASSERT_TRUE(held.isOnlyOpening());
    struct Case {
        const char* what;
        std::function<std::function<void()>()> take;  // returns what ends it
    } cases[] = {
        {"opened here",
         [] {
             int fd = ::open("f.bin", O_RDONLY);
             return [fd] { ::close(fd); };
         }},
        {"mapped here, its descriptor closed",
         [] {
             int fd = ::open("f.bin", O_RDONLY);
             void* at = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
             ::close(fd);
             return [at] { munmap(at, 4096); };
         }},
        {"opened by another process",
         [] {
             int ready[2];
             EXPECT_EQ(pipe(ready), 0);
             pid_t child = fork();
             if (child == 0) {
                 int fd = ::open("f.bin", O_RDONLY);
                 if (fd < 0 || write(ready[1], "r", 1) != 1) _exit(1);
                 pause();
                 _exit(0);
             }
             char c = 0;
             EXPECT_EQ(read(ready[0], &c, 1), 1);
             ::close(ready[0]);
             ::close(ready[1]);
             return [child] {
                 kill(child, SIGKILL);
                 waitpid(child, nullptr, 0);
             };
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::function<void()> end = c.take();
        EXPECT_FALSE(held.isOnlyOpening());
        end();
        EXPECT_TRUE(held.isOnlyOpening());
    }
}

TEST(Paths, BackslashesAndAnyLetterCaseFindExistingFiles) {
    WorkDir dir;
    writeFile("DATA/ext.idx", "table");
    writeFile("Shp/Abc.SHP", "shape");
    for (const char* path : {"Data\\ext.idx", "DATA\\ext.idx", "data\\EXT.IDX", "Data/ext.idx"}) {
        File f = File::open(path, OpenMode::Read);
        ASSERT_TRUE(f.isOpen()) << path;
        EXPECT_EQ(f.size(), 5);
    }
    EXPECT_TRUE(isDirectory("shp"));
    EXPECT_TRUE(makeDirectory("SHP"));
    EXPECT_FALSE(exists("shp")) << "an existing folder of another case is used, not doubled";

    // Create reuses the existing spelling of the folder and of the file.
    {
        File f = File::open("shp\\abc.shp", OpenMode::Create);
        ASSERT_TRUE(f.write("new", 3));
        File g = File::open("shp\\New.shp", OpenMode::Create);
        ASSERT_TRUE(g.isOpen());
    }
    EXPECT_EQ(readFile("Shp/Abc.SHP"), "new");
    EXPECT_TRUE(exists("Shp/New.shp"));
    EXPECT_FALSE(exists("Shp/abc.shp"));
}

// Two entries whose names differ only in letter case are one file to
// Windows: which one is meant cannot be told, so none is taken, and the
// problem names both.
TEST(Paths, SpellingsThatDifferOnlyInLetterCaseAreNeverTakenForOne) {
    WorkDir dir;
    writeFile("txt/a.txt", "lower");
    writeFile("txt/A.txt", "upper");
    writeFile("Data/x.bin", "one");
    writeFile("DATA/x.bin", "two");
    for (const char* path : {"txt\\a.txt", "TXT\\A.TXT", "data\\x.bin", "DATA\\x.bin"}) {
        SCOPED_TRACE(path);
        std::string names = path[0] == 't' || path[0] == 'T' ? "A.txt and a.txt" : "DATA and Data";
        for (OpenMode mode : {OpenMode::Read, OpenMode::ReadWrite, OpenMode::Create, OpenMode::CreateNew}) {
            EXPECT_FALSE(File::open(path, mode).isOpen());
            EXPECT_EQ(lastFileProblem().trouble, FileTrouble::Ambiguous);
            EXPECT_EQ(lastFileProblem().detail, names);
        }
        EXPECT_EQ(readableFileLength(path), -1);
        EXPECT_FALSE(removeFile(path));
        EXPECT_EQ(lastFileProblem().detail, names);
    }
    EXPECT_EQ(readFile("txt/a.txt"), "lower");
    EXPECT_EQ(readFile("txt/A.txt"), "upper");
    EXPECT_EQ(readFile("Data/x.bin"), "one");
    EXPECT_EQ(readFile("DATA/x.bin"), "two");
}

// A name byte above 0x7F names the file by its Windows-1252 character in
// UTF-8; a file named by the raw byte (an earlier version's unpack) is
// found as well.
TEST(Paths, NamesBeyondAsciiAreUtf8OfWindows1252) {
    WorkDir dir;
    fs::create_directory("txt");
    File made = File::open("txt\\GR\xdcN.txt", OpenMode::Create);
    ASSERT_TRUE(made.isOpen());
    made.close();
    EXPECT_TRUE(exists("txt/GR\xc3\x9cN.txt")) << "U+00DC in UTF-8";
    EXPECT_TRUE(File::open("TXT\\gr\xdcn.TXT", OpenMode::Read).isOpen());
    writeFile("txt/\x80\x81.txt", "raw bytes of an earlier version");
    File raw = File::open("txt\\\x80\x81.txt", OpenMode::Read);
    ASSERT_TRUE(raw.isOpen());
    EXPECT_EQ(raw.size(), 31);
    EXPECT_TRUE(File::open("txt\\\x80.txt", OpenMode::Create).isOpen());
    EXPECT_TRUE(exists("txt/\xe2\x82\xac.txt")) << "the euro sign, U+20AC";
}

// The letters of Windows-1252 fold as Windows folds them, so that a name
// finds the one file a case-insensitive file system would give it; signs
// and the sharp s have no pair. A raw name that is another name's UTF-8
// form is that name's file, never an earlier version's spelling.
TEST(Paths, LettersBeyondAsciiFoldAsOnWindows) {
    struct Pair {
        const char* made;
        const char* asked;
        bool oneFile;
    };
    const Pair pairs[] = {
        {"\xC9", "\xE9", true},  {"\xE9", "\xC9", true},  {"\xC0", "\xE0", true},  {"\xDE", "\xFE", true},
        {"\x8A", "\x9A", true},  {"\x8C", "\x9C", true},  {"\x8E", "\x9E", true},  {"\x9F", "\xFF", true},
        {"\xFF", "\x9F", true},  {"A\xC4" "b", "a\xE4" "B", true}, {"\xD7", "\xF7", false}, {"\xDF", "ss", false},
        {"\xC0", "\xC1", false}, {"\xB5", "\xB6", false},
    };
    for (const Pair& p : pairs) {
        SCOPED_TRACE(std::string(p.made) + " / " + p.asked);
        WorkDir dir;
        fs::create_directory("txt");
        std::string made = std::string("txt\\") + p.made + ".txt", asked = std::string("txt\\") + p.asked + ".txt";
        ASSERT_TRUE(File::open(made.c_str(), OpenMode::Create).isOpen());
        EXPECT_EQ(sameFileKey(made) == sameFileKey(asked), p.oneFile);
        EXPECT_EQ(File::open(asked.c_str(), OpenMode::Read).isOpen(), p.oneFile);
        EXPECT_EQ(std::distance(fs::directory_iterator("txt"), fs::directory_iterator()), 1);
    }
    WorkDir dir;
    writeFile("txt/\xC3\xA9.txt", "the file of E9");
    EXPECT_FALSE(File::open("txt\\\xC3\xA9.txt", OpenMode::Read).isOpen());
    EXPECT_EQ(lastFileProblem().trouble, FileTrouble::Missing);
    File own = File::open("txt\\\xC3\xA9.txt", OpenMode::Create);
    ASSERT_TRUE(own.isOpen());
    EXPECT_TRUE(own.write("C3 A9", 5));
    own.close();
    EXPECT_EQ(readFile("txt/\xC3\xA9.txt"), "the file of E9");
    EXPECT_EQ(readFile("txt/\xC3\x83\xC2\xA9.txt"), "C3 A9");
}

TEST(Paths, VanishedFilesAreNotFound) {
    WorkDir dir;
    fs::create_directory("txt");
    // Found through the folder's listing once, then removed behind our back.
    EXPECT_TRUE(File::open("TXT\\B.TXT", OpenMode::Create).isOpen());
    EXPECT_TRUE(File::open("txt\\b.txt", OpenMode::Read).isOpen());
    fs::remove("txt/B.TXT");
    EXPECT_FALSE(File::open("txt\\b.txt", OpenMode::Read).isOpen());
    EXPECT_EQ(lastFileProblem().trouble, FileTrouble::Missing);
    EXPECT_TRUE(File::open("txt\\b.txt", OpenMode::Create).isOpen());
    EXPECT_TRUE(exists("txt/b.txt"));
}

// A file another program makes after the listings on its path were read,
// in a spelling of its own (on a case-sensitive file system only a listing
// read anew finds it), is found by the look that misses it in them: in a
// folder found before, and in a folder made since. A folder removed since
// it was found is told as the folder missing.
TEST(Paths, WhatAnotherProgramMakesOrRemovesSinceAListingWasReadIsSeen) {
    struct Case {
        const char* made;    // made behind our back, after the listings were read
        const char* looked;  // and looked for by this spelling
    } cases[] = {
        {"Txt/NEW.TXT", "txt\\new.txt"},
        {"Fresh/Deep/A.TXT", "fresh\\deep\\a.txt"},
    };
    for (const Case& c : cases) {
        for (bool byOpen : {false, true}) {
            WorkDir dir;
            writeFile("Txt/old.txt", "old");
            ASSERT_EQ(readableFileLength("txt\\old.txt"), 3) << "the listings are read";
            ASSERT_EQ(readableFileLength("txt\\absent.txt"), -1);
            writeFile(c.made, "made since");
            int64_t length = byOpen ? File::open(c.looked, OpenMode::Read).size() : readableFileLength(c.looked);
            EXPECT_EQ(length, 10) << c.made << (byOpen ? " by open" : " by its length");
        }
    }
    // By the folder's own spelling, and by another (a folder found by its
    // one spelling is not looked up again, one of another is).
    for (const char* looked : {"Txt\\old.txt", "txt\\old.txt"}) {
        for (bool byOpen : {false, true}) {
            WorkDir dir;
            writeFile("Txt/old.txt", "old");
            ASSERT_EQ(readableFileLength(looked), 3);
            fs::remove_all("Txt");
            bool found = byOpen ? File::open(looked, OpenMode::Read).isOpen() : readableFileLength(looked) >= 0;
            EXPECT_FALSE(found) << looked;
            EXPECT_EQ(lastFileProblem().trouble, FileTrouble::FolderMissing) << looked << (byOpen ? " by open" : "");
        }
    }
}

// A move that must not replace never replaces a file another program made
// at its target after the folder's listing was read: the commit of an
// unpack moves its new files in on the strength of the listing it read at
// its start.
TEST(Paths, AMoveNeverReplacesAFileMadeAtItsTargetSinceTheListingWasRead) {
    WorkDir dir;
    writeFile("txt/new.tmp", "ours");
    writeFile("txt/old.txt", "old");
    ASSERT_EQ(readableFileLength("txt\\new.txt"), -1) << "the listing says the place is free";
    writeFile("txt/new.txt", "theirs");
    EXPECT_FALSE(moveFile("txt\\new.tmp", "txt\\new.txt"));
    EXPECT_EQ(readFile("txt/new.txt"), "theirs");
    EXPECT_EQ(readFile("txt/new.tmp"), "ours");
}

// A file another program gave a name of another letter case after the
// listing was read is found by either spelling: the look that misses it
// by its old name reads the folder anew, though its folder was found before.
TEST(Paths, AFileRespelledSinceAListingWasReadIsFound) {
    const std::vector<std::pair<const char*, std::function<int64_t()>>> ways = {
        {"by its length", [] { return readableFileLength("txt\\a.txt"); }},
        {"by open", [] { return File::open("txt\\a.txt", OpenMode::Read).size(); }},
        {"by an open where listed", [] { return File::openIfListed("txt\\a.txt", OpenMode::Read).size(); }},
    };
    for (const auto& [way, lengthOf] : ways) {
        WorkDir dir;
        writeFile("txt/a.txt", "old");
        writeFile("txt/b.txt", "other");
        ASSERT_EQ(readableFileLength("txt\\a.txt"), 3) << "the listing is read, the folder found";
        ASSERT_EQ(readableFileLength("txt\\b.txt"), 5);
        fs::rename("txt/a.txt", "txt/A.TXT");
        EXPECT_EQ(lengthOf(), 3) << way;
    }
}

// An open where listed answers from the listing as kept: a name it does not
// hold is missing without a look on the disk, one it holds is opened.
TEST(Paths, AnOpenWhereListedGoesByTheListing) {
    WorkDir dir;
    writeFile("txt/a.txt", "old");
    ASSERT_EQ(readableFileLength("txt\\a.txt"), 3) << "the listing is read";
    writeFile("txt/new.txt", "new");
    File listed = File::openIfListed("txt\\a.txt", OpenMode::Compared);
    EXPECT_TRUE(listed.isOpen());
    File unlisted = File::openIfListed("txt\\new.txt", OpenMode::Compared);
    EXPECT_FALSE(unlisted.isOpen());
    EXPECT_EQ(unlisted.problem().trouble, FileTrouble::Missing);
    EXPECT_EQ(File::openIfListed("txt\\gone.txt", OpenMode::Read).problem().trouble, FileTrouble::Missing);
}

// Looks made together read a folder anew once for the lot: a name made in
// another letter case before they began is found, one made while they last
// only once they are over; a name in the spelling asked is found at once.
TEST(Paths, LooksTogetherReadAFolderAnewOnceForTheLot) {
    WorkDir dir;
    writeFile("Data/old.txt", "old");
    ASSERT_EQ(readableFileLength("data\\absent.txt"), -1) << "the listing is read";
    writeFile("Data/BEFORE.TXT", "before");
    {
        LooksTogether together;
        EXPECT_EQ(readableFileLength("data\\before.txt"), 6) << "made before the looks began";
        writeFile("Data/DURING.TXT", "during");
        writeFile("Data/asked.txt", "asked");
        {
            LooksTogether inner;
            EXPECT_EQ(readableFileLength("data\\asked.txt"), 5) << "in the spelling asked";
        }
        EXPECT_EQ(readableFileLength("data\\during.txt"), -1) << "the listing is not read again";
        EXPECT_FALSE(File::open("data\\during.txt", OpenMode::Read).isOpen());
    }
    EXPECT_EQ(readableFileLength("data\\during.txt"), 6) << "a look on its own reads it anew";
}

// A listing read ahead, on another thread, is the one the first look in its
// folder uses, found by any spelling of the folder; a path that is no
// folder reads nothing. Lookups meanwhile go on and find what is there.
TEST(Paths, AListingReadAheadIsTheOneTheFirstLookUses) {
    WorkDir dir;
    writeFile("Txt/Only.txt", "one");
    writeFile("Txt/a.txt", "lower");
    writeFile("Txt/A.txt", "upper");
    for (int i = 0; i < 3000; ++i) writeFile("Txt/m" + std::to_string(i) + ".txt", "member");
    std::thread ahead([] {
        readListingOf("missing");
        readListingOf("txt\\Only.txt");
        readListingOf("TXT");
    });
    for (int i = 0; i < 3000; i += 7) EXPECT_EQ(readableFileLength("txt\\M" + std::to_string(i) + ".TXT"), 6) << i;
    ahead.join();
    EXPECT_FALSE(File::open("txt\\a.txt", OpenMode::Read).isOpen());
    EXPECT_EQ(lastFileProblem().trouble, FileTrouble::Ambiguous);

    lookAtFoldersAfresh();
    readListingOf("txt");
    writeFile("Txt/ONLY.TXT", "a second spelling, made after the listing was read");
    File only = File::open("txt\\only.txt", OpenMode::Read);
    ASSERT_TRUE(only.isOpen()) << "the listing read ahead holds one spelling";
    EXPECT_EQ(only.size(), 3);
    EXPECT_EQ(readableFileLength("txt\\missing.txt"), -1);
}

// The repack's look at members it does not hold open: whoever owns the
// file and whatever its bits, the answer is the system's own; as root also
// for a process of another user.
bool lengthAgreesWithAccess(const char* path, const char* name) {
    return readableFileLength(name) == (access(path, R_OK) == 0 ? 5 : -1);
}

TEST(Paths, ReadableLengthAgreesWithTheSystem) {
    WorkDir dir;
    writeFile("txt/M.txt", "12345");
    fs::create_directory("txt/D.txt");
    EXPECT_EQ(readableFileLength("txt\\D.txt"), -1);
    EXPECT_EQ(readableFileLength("txt\\none.txt"), -1);
    EXPECT_EQ(readableFileLength("TXT\\m.TXT"), 5);
    constexpr uid_t kUser = 4242;
    bool root = getuid() == 0;
    std::vector<uid_t> owners = {getuid()};
    if (root) {  // only root may give a file away or speak as another user
        owners.push_back(kUser);
        owners.push_back(kUser + 1);
        fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    }
    for (uid_t owner : owners) {
        ASSERT_EQ(chown("txt/M.txt", owner, static_cast<gid_t>(-1)), 0);
        for (mode_t mode : {0644, 0400, 0200, 0040, 0004, 0000}) {
            SCOPED_TRACE("owner " + std::to_string(owner) + ", mode 0" + std::to_string(mode >> 6) +
                         std::to_string(mode >> 3 & 7) + std::to_string(mode & 7));
            ASSERT_EQ(chmod("txt/M.txt", mode), 0);
            EXPECT_TRUE(lengthAgreesWithAccess("txt/M.txt", "txt\\M.txt"));
            if (!root) continue;
            pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                bool ok = setgid(kUser) == 0 && setuid(kUser) == 0;
                lookAtFoldersAfresh();  // the layer takes the user it runs as at a job's start
                ok = ok && lengthAgreesWithAccess("txt/M.txt", "txt\\M.txt");
                _exit(ok ? 0 : 1);
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "as user " << kUser;
        }
    }
}

// Reads, writes and seeks in a random mix must act as on a plain byte array,
// whatever the buffer does underneath: the usual one, and one of a MiB
// (writeInLargeSteps), with a file and pieces ten times the size to fill it.
TEST(Buffering, MixedReadsWritesAndSeeksMatchAModel) {
    for (bool large : {false, true}) {
        SCOPED_TRACE(large ? "in large steps" : "in the usual steps");
        WorkDir dir;
        std::mt19937 rng(7);
        size_t scale = large ? 10 : 1;
        std::string model(300000 * scale, '\0');
        for (char& c : model) c = static_cast<char>(rng());
        writeFile("f.bin", model);
        File f = File::open("f.bin", OpenMode::ReadWrite);
        if (large) f.writeInLargeSteps();
        size_t pos = 0;
        for (int step = 0; step < 3000; ++step) {
            size_t n = (rng() % 4 == 0) ? rng() % (100000 * scale) : rng() % 40;
            switch (rng() % 3) {
                case 0: {
                    std::string got(n, '\0');
                    size_t r = f.read(got.data(), n);
                    size_t want = pos < model.size() ? std::min(n, model.size() - pos) : 0;
                    ASSERT_EQ(r, want) << "step " << step;
                    ASSERT_EQ(got.substr(0, r), model.substr(pos, want)) << "step " << step;
                    pos += r;
                    break;
                }
                case 1: {
                    std::string put(n, static_cast<char>('a' + step % 26));
                    ASSERT_TRUE(f.write(put.data(), n));
                    if (model.size() < pos + n) model.resize(pos + n, '\0');
                    model.replace(pos, n, put);
                    pos += n;
                    break;
                }
                default:
                    pos = rng() % (model.size() + 1);
                    ASSERT_EQ(f.seek(static_cast<int64_t>(pos)), static_cast<int64_t>(pos));
            }
            ASSERT_EQ(f.position(), static_cast<int64_t>(pos));
            if (step % 500 == 0) {
                ASSERT_EQ(f.size(), static_cast<int64_t>(model.size()));
            }
        }
        ASSERT_TRUE(f.close());
        EXPECT_EQ(readFile("f.bin"), model);
    }
}

// A file written in small pieces in large steps reaches the system in the
// usual 64 KiB up to its first MiB and in a MiB at a time from there, each
// step where the pieces before it end; moved to another File halfway, it
// goes on so.
TEST(Buffering, LargeStepsGoOutAMiBAtATime) {
    WorkDir dir;
    std::vector<std::pair<int64_t, size_t>> writes;
    setFileSeam([&writes](const FileChange& c) {
        if (c.kind == FileChange::Write) writes.emplace_back(c.offset, c.size);
        return true;
    });
    std::string piece(3000, 'm');
    File f = File::open("blob.bin", OpenMode::Create);
    f.writeInLargeSteps();
    size_t pieces = 1200;  // 3.4 MiB
    for (size_t i = 0; i < pieces / 2; ++i) ASSERT_TRUE(f.write(piece.data(), piece.size()));
    File moved = std::move(f);
    for (size_t i = pieces / 2; i < pieces; ++i) ASSERT_TRUE(moved.write(piece.data(), piece.size()));
    ASSERT_TRUE(moved.close());
    setFileSeam({});
    EXPECT_EQ(readFile("blob.bin"), std::string(pieces * piece.size(), 'm'));
    constexpr size_t kUsual = size_t{64} << 10, kLarge = size_t{1} << 20;
    ASSERT_EQ(writes.size(), 17u + 3u);  // 17 of 63,000 bytes reach past the first MiB
    int64_t at = 0;
    for (size_t i = 0; i < writes.size(); ++i) {
        EXPECT_EQ(writes[i].first, at) << "write " << i;
        size_t step = at < static_cast<int64_t>(kLarge) ? kUsual : kLarge;
        if (i + 1 < writes.size()) {
            EXPECT_LE(writes[i].second, step) << "write " << i;
            EXPECT_GT(writes[i].second + piece.size(), step) << "write " << i;
        }
        at += static_cast<int64_t>(writes[i].second);
    }
}

// Work handed to kept threads runs at once, each on its own thread, however
// many are busy: a piece that waited behind another would hang here, since
// each waits for all to have started.
TEST(KeptThreads, EveryPieceRunsBesideTheOthersAndAgainOnTheThreadsKept) {
    for (int round = 0; round < 3; ++round) {
        constexpr int kPieces = 8;
        std::mutex lock;
        std::condition_variable allIn;
        int started = 0;
        std::vector<std::thread::id> ran(kPieces);
        std::vector<KeptThread> pieces;
        for (int i = 0; i < kPieces; ++i)
            pieces.emplace_back([&, i] {
                std::unique_lock<std::mutex> hold(lock);
                ++started;
                allIn.notify_all();
                bool met = allIn.wait_for(hold, std::chrono::seconds(20), [&] { return started % kPieces == 0; });
                ran[i] = met ? std::this_thread::get_id() : std::thread::id();
            });
        for (KeptThread& t : pieces) t.join();
        for (int i = 0; i < kPieces; ++i) {
            EXPECT_NE(ran[i], std::thread::id()) << "round " << round << ", piece " << i << " waited behind another";
            EXPECT_NE(ran[i], std::this_thread::get_id());
        }
    }
}

// A child that fork() made has none of its parent's threads: work it hands
// over runs all the same, and joins.
TEST(KeptThreads, AForkedChildHasThreadsOfItsOwn) {
    KeptThread warm([] {});
    warm.join();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(20);  // a child whose work never ran would hang in join()
        bool ran = false;
        KeptThread t([&ran] { ran = true; });
        t.join();
        _exit(ran ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}
