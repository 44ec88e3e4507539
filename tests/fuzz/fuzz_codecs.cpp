// The record and line codecs on arbitrary bytes.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "archive/format/archive.h"
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzSandbox sandbox;
    sandbox.fresh();
    std::string bytes(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream out("in.bin", std::ios::binary);
        out << bytes;
    }

    // Name lines: consumed counts every byte read; a line read as Ok is
    // exactly the name and its end; names never pass 8 bytes.
    {
        File list = File::open("in.bin", OpenMode::Read);
        int64_t consumed = 0;
        std::string name;
        while (consumed < static_cast<int64_t>(size)) {
            int64_t before = consumed;
            NameLine result = readNameLine(list, consumed, name);
            if (consumed <= before || consumed > static_cast<int64_t>(size)) fail("consumed out of step");
            // A name too long ends with the byte that made it so.
            if (name.size() > (result == NameLine::TooLong ? 9u : 8u)) fail("name longer than its line allows");
            // An Ok line is the name and its end: CR LF, LF, or the list's end.
            std::string line = bytes.substr(static_cast<size_t>(before), static_cast<size_t>(consumed - before));
            bool atEnd = consumed == static_cast<int64_t>(size);
            if (result == NameLine::Ok && line != name + "\r\n" && line != name + "\n" && !(atEnd && line == name))
                fail("an Ok line is not a name and its end");
            if (result != NameLine::Ok) break;
        }
    }

    // Index entries: written back, each reads as the same entry.
    {
        File index = File::open("in.bin", OpenMode::Read);
        File copy = File::open("out.bin", OpenMode::Create);
        IndexEntry e;
        size_t entries = 0;
        while (readIndexEntry(index, e)) {
            ++entries;
            if (e.name.size() > 8 || e.name.find('\0') != std::string::npos) fail("bad entry name");
            if (!writeIndexEntry(copy, e.name, e.size, e.offset)) fail("write failed");
        }
        if (entries != size / 16) fail("entry count");
        copy.close();
        File back = File::open("out.bin", OpenMode::Read);
        index.seek(0);
        IndexEntry a, b;
        while (readIndexEntry(back, b)) {
            if (!readIndexEntry(index, a) || a.name != b.name || a.size != b.size || a.offset != b.offset)
                fail("entry round trip");
        }
    }

    // The table reads exactly when it holds six records.
    {
        File table = File::open("in.bin", OpenMode::Read);
        CategoryTable t;
        if (readCategoryTable(table, t) != (size >= 96)) fail("table length");
    }

    // Member names: a plain name never holds a separator or a control byte.
    std::string name = bytes.substr(0, 8);
    if (isPlainMemberName(name))
        for (char c : name)
            if (c == '\\' || c == '/' || c == ':' || static_cast<unsigned char>(c) < 0x20)
                fail("plain name with a separator");
    sandbox.leave();
    return 0;
}
