// The repack job on mutated archive sets, lists and loose files: no crash,
// nothing outside the working directory, and either the job finished with
// an archive set that holds exactly the listed loose files, or the archive
// set is byte for byte as before.
#include <cstdint>
#include <string>
#include <vector>

#include "archive/format/archive.h"
#include "harness.h"
#include "repacker/repack_job.h"

namespace {

// Stops at the first line that is not Ok, so names behind a bad line are missing and the counts
// below are taken without them.
std::vector<std::string> listNames(const char* path) {
    std::vector<std::string> names;
    File list = File::open(path, OpenMode::Read);
    int64_t length = list.size(), consumed = 0;
    std::string name;
    while (consumed < length && readNameLine(list, consumed, name) == NameLine::Ok) names.push_back(name);
    return names;
}

std::string wholeFile(const std::string& path) {
    File f = File::open(path, OpenMode::Read);
    std::string bytes(static_cast<size_t>(f.size()), '\0');
    if (f.read(bytes.data(), bytes.size()) != bytes.size()) fail("could not read back " + path);
    return bytes;
}

// Entries first on: the listed names, their loose files' sizes, back to
// back, and the blob holding those bytes.
void checkCategory(File& index, int64_t first, const std::vector<std::string>& names, Category category,
                   const std::string& blob) {
    // The entries are read in sequence after one seek, so they must stand in list order: members
    // of 3 and 5 bytes need offsets 0 and 3.
    index.seek(entryPosition(first));
    int64_t offset = 0;
    for (const std::string& name : names) {
        IndexEntry e;
        if (!readIndexEntry(index, e)) fail("index too short");
        std::string bytes = wholeFile(memberPath(category, name));
        if (e.name != name || e.size != static_cast<int64_t>(bytes.size()) || e.offset != offset)
            fail("entry does not describe " + memberPath(category, name));
        // compare stops at the blob's end, so a blob that is too short differs here; one that is
        // too long passes the loop and is caught after it.
        if (blob.compare(static_cast<size_t>(offset), bytes.size(), bytes) != 0)
            fail("blob does not hold " + memberPath(category, name));
        offset += e.size;
    }
    if (static_cast<int64_t>(blob.size()) != offset) fail("blob holds more than its members");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzSandbox sandbox;
    sandbox.fresh();
    writeFuzzSet(parseFuzzSet(data, size));
    auto before = archiveNow();
    CategoryTable oldTable{};
    {
        // The block closes the table before the job starts, since a file held open here refuses a
        // second opening.
        File t = File::open(ArchivePaths::categoryTable, OpenMode::Read);
        readCategoryTable(t, oldTable);
    }

    CountingReporter r;
    RepackJob::run(r);

    checkOneEnding(r);
    if (!sandbox.strays().empty()) fail("wrote outside the working directory: " + sandbox.strays().front());
    if (r.finishes == 0) {
        // An input that already holds leftovers of a repack is exempt, because putting those right
        // may change the set even if the job then fails.
        if (!hasRepackLeftovers(before) && archiveNow() != before) fail("a failed repack changed the archive set");
        sandbox.leave();
        return 0;
    }
    std::vector<std::string> texts = listNames(ArchivePaths::textList);
    std::vector<std::string> shapes = listNames(ArchivePaths::shapeList);
    File t = File::open(ArchivePaths::categoryTable, OpenMode::Read);
    CategoryTable table{};
    if (!readCategoryTable(t, table)) fail("table unreadable after a repack");
    // Signed, as a list may be shorter than the old category: 4 old shapes and 1 listed give a dS
    // of -3.
    int64_t dT = static_cast<int64_t>(texts.size()) - categoryCount(oldTable.records[0]);
    int64_t dS = static_cast<int64_t>(shapes.size()) - categoryCount(oldTable.records[1]);
    for (int i = 0; i < kCategoryRecords; ++i) {
        const CategoryRecord &a = oldTable.records[i], &b = table.records[i];
        // Texts start at 0, shapes move by the change in texts, later records by both changes.
        // With dT 2 and dS -3, a shape record of 3 to 7 becomes 5 to 6, and a next record's first
        // goes from 7 to 6.
        int64_t first = i == 0 ? 0 : a.first + dT + (i >= 2 ? dS : 0);
        int64_t end = i == 0 ? static_cast<int64_t>(texts.size()) : a.end + dT + dS;
        if (b.tag1 != a.tag1 || b.tag2 != a.tag2 || b.first != first || b.end != end)
            fail("table not shifted by the changes of the counts");
    }
    File index = File::open(ArchivePaths::entryIndex, OpenMode::Read);
    checkCategory(index, 0, texts, Category::Text, wholeFile(ArchivePaths::textBlob));
    // Shape entries follow the text entries in the index, but their offsets start again at 0
    // because they count in a blob of their own.
    checkCategory(index, static_cast<int64_t>(texts.size()), shapes, Category::Shape,
                  wholeFile(ArchivePaths::shapeBlob));
    // wholeFile opens the index again below, which fails while this handle holds it.
    index.close();
    // Behind the shapes: everything that followed the old shape entries, and
    // nothing more.
    const std::string& oldIndex = before["DATA/zubdata.idx"];
    auto oldRest = static_cast<size_t>(entryPosition(categoryCount(oldTable.records[0]) + categoryCount(oldTable.records[1])));
    auto newRest = static_cast<size_t>(entryPosition(static_cast<int64_t>(texts.size() + shapes.size())));
    std::string newIndex = wholeFile(ArchivePaths::entryIndex);
    // The length is compared first because substr throws when its start lies past the end.
    if (newIndex.size() < newRest || newIndex.substr(newRest) != oldIndex.substr(oldRest))
        fail("the index does not end with the rest of the old tail");
    sandbox.leave();
    return 0;
}
