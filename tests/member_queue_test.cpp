// The queue's reads: a member comes back in memory only when its file is
// still the plain file of the length the checks found; anything else is
// left to the job, which opens it the ordinary way and reports what it finds.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

#include "archive/fileio/file.h"
#include "archive/fileio/file_seam.h"
#include "archive/workers/member_queue.h"
#include "support/workdir.h"

namespace fs = std::filesystem;
using Outcome = ReadMember::Outcome;

TEST(MemberQueueRead, OnlyTheFileTheChecksFoundComesBackInMemory) {
    const std::string bytes(3000, 'm');
    struct Case {
        const char* what;
        std::function<void()> make;  // what lies at txt/M.txt when the queue reads it
        size_t expected;             // the length the checks found
        bool handIn;                 // held open since the checks
        Outcome outcome;
    } cases[] = {
        {"unchanged", [&] { writeFile("txt/M.txt", bytes); }, bytes.size(), false, Outcome::InMemory},
        {"unchanged, held", [&] { writeFile("txt/M.txt", bytes); }, bytes.size(), true, Outcome::InMemory},
        {"in another letter case", [&] { writeFile("TXT/m.TXT", bytes); }, bytes.size(), false, Outcome::InMemory},
        {"empty", [] { writeFile("txt/M.txt", ""); }, 0, false, Outcome::InMemory},
        {"grown", [&] { writeFile("txt/M.txt", bytes + "x"); }, bytes.size(), false, Outcome::Left},
        {"grown, held", [&] { writeFile("txt/M.txt", bytes + "x"); }, bytes.size(), true, Outcome::Left},
        {"shrunk", [&] { writeFile("txt/M.txt", bytes.substr(1)); }, bytes.size(), false, Outcome::Left},
        {"gone", [] {}, bytes.size(), false, Outcome::Left},
        {"now a folder", [] { fs::create_directories("txt/M.txt"); }, bytes.size(), false, Outcome::Left},
        {"now a FIFO", [] { fs::create_directory("txt"); mkfifo("txt/M.txt", 0600); }, bytes.size(), false,
         Outcome::Left},
        {"empty, now a FIFO", [] { fs::create_directory("txt"); mkfifo("txt/M.txt", 0600); }, 0, false,
         Outcome::Left},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WorkDir dir;
        c.make();
        MemberReader queue;
        File held = c.handIn ? File::open("txt\\M.txt", OpenMode::Read) : File();
        queue.read("txt\\M.txt", "M", std::move(held), c.expected, 7);
        ReadMember m = queue.take();
        EXPECT_EQ(m.outcome, c.outcome);
        EXPECT_EQ(m.name, "M");
        EXPECT_EQ(m.progress, 7);
        if (m.outcome == Outcome::InMemory) {
            ASSERT_EQ(m.size, c.expected);
            EXPECT_EQ(std::memcmp(m.bytes.get(), bytes.data(), m.size), 0);
        }
        // Done or left, only a file handed in is still open, and it is at
        // the job's disposal; nothing else holds the member now.
        EXPECT_EQ(m.file.isOpen(), c.handIn && m.outcome == Outcome::Left);
        bool isFile = fs::is_regular_file(fs::symlink_status("txt/M.txt")) || fs::is_regular_file("TXT/m.TXT");
        if (isFile && !m.file.isOpen()) {
            EXPECT_TRUE(File::open("txt\\M.txt", OpenMode::Read).isOpen());
        }
        EXPECT_TRUE(queue.empty());
    }
}

// The repack's readers read side by side, as many as there are with the
// job beside them: each read waits, for some seconds at most, until that
// many members are being read at once. Fewer readers would leave the last
// member unread until the others gave up waiting.
TEST(MemberQueueRead, EveryReaderAndTheJobReadAtOnce) {
    WorkDir dir;
    constexpr size_t kAtOnce = member_queue::kReaders + 1;
    std::mutex lock;
    std::condition_variable entered;
    size_t reading = 0;
    size_t most = 0;
    setReadSeam([&](const std::string&) {
        std::unique_lock<std::mutex> hold(lock);
        most = std::max(most, ++reading);
        entered.notify_all();
        entered.wait_for(hold, std::chrono::seconds(5), [&] { return most >= kAtOnce; });
        --reading;
        return true;
    });
    {
        MemberReader queue(true, true);
        for (size_t i = 0; i < kAtOnce; ++i) {
            std::string name = "M" + std::to_string(i);
            writeFile("txt/" + name + ".txt", "member " + name);
            queue.readWhole("txt\\" + name + ".txt", name, static_cast<int64_t>(i));
        }
        for (size_t i = 0; i < kAtOnce; ++i) {
            ReadMember m = queue.take();
            EXPECT_EQ(m.outcome, Outcome::InMemory) << m.path;
            EXPECT_EQ(std::string(m.bytes.get(), m.length), "member " + m.name);
            queue.done(m);
        }
    }
    setReadSeam(nullptr);
    EXPECT_EQ(most, kAtOnce);
}

// The writer's reservation is for the next member alone, whatever it held
// before: a larger one reserved and never sent must not lengthen a file.
TEST(MemberQueueWrite, EachMemberIsExactlyTheBytesReservedForIt) {
    WorkDir dir;
    fs::create_directory("shp");
    MemberWriter queue;
    char* big = queue.reserve(100);
    std::memset(big, 'b', 100);
    char* small = queue.reserve(5);
    std::memcpy(small, "small", 5);
    queue.write("shp\\A.shp", nullptr, true, 1);
    std::memcpy(queue.reserve(3), "abc", 3);
    queue.write("shp\\B.shp", nullptr, true, 2);
    queue.reserve(0);
    queue.write("shp\\C.shp", nullptr, true, 3);
    for (int progress : {1, 2, 3}) {
        WrittenMember m = queue.take();
        EXPECT_EQ(m.outcome, WrittenMember::Outcome::Made);
        EXPECT_EQ(m.progress, progress);
    }
    EXPECT_EQ(readFile("shp/A.shp"), "small");
    EXPECT_EQ(readFile("shp/B.shp"), "abc");
    EXPECT_EQ(readFile("shp/C.shp"), "");
}

// An abandoned queue removes the files it made and only those: a name that
// was there already is not made again, and is left as it was.
TEST(MemberQueueWrite, AbandonRemovesOnlyWhatItMade) {
    WorkDir dir;
    writeFile("shp/OLD.shp", "kept");
    MemberWriter queue;
    for (const char* path : {"shp\\N1.shp", "shp\\old.SHP", "shp\\N2.shp"}) {
        std::memcpy(queue.reserve(1), "x", 1);
        queue.write(path, nullptr, true, 0);
    }
    queue.abandon();
    EXPECT_TRUE(queue.empty());
    EXPECT_FALSE(exists("shp/N1.shp"));
    EXPECT_FALSE(exists("shp/N2.shp"));
    EXPECT_EQ(readFile("shp/OLD.shp"), "kept");
}
