/*
 * Turns a fuzzer's bytes into a list of files and back, and gives each run an empty directory to
 * work in. Parsing and packing share one record layout, so files collected from a directory can be
 * packed into an input. The sandbox is built once; each run then calls fresh, does its work, and
 * calls leave to return to the directory that fresh remembered.
 */
#include "fuzzset.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// The position is the record's kind, 0 to 5, so another order would give packed inputs another
// meaning; 6 and 7 are loose files in txt and shp.
const char* const kFixed[] = {"DATA/ext.idx", "DATA/zubdata.idx", "DATA/txt.zub", "DATA/shp.zub",
                              "txtlist.txt", "shplist.txt"};

bool safeMemberName(const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos && name.find('\0') == std::string::npos &&
           name != "." && name != "..";
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace

// A record is a kind byte, a name length byte, the name, a four-byte length with the low byte
// first, and the contents, each cut to what is left. The bytes 06 01 61 02 00 00 00 68 69 give
// txt/a holding hi.
std::vector<FuzzFile> parseFuzzSet(const uint8_t* data, size_t size) {
    std::vector<FuzzFile> files;
    size_t at = 0;
    while (at + 2 <= size) {
        unsigned kind = data[at] % 8;
        size_t nameLength = data[at + 1];
        at += 2;
        std::string name(reinterpret_cast<const char*>(data + at), std::min(nameLength, size - at));
        at += name.size();
        uint32_t length = 0;
        for (int i = 0; i < 4 && at < size; ++i, ++at) length |= static_cast<uint32_t>(data[at]) << (8 * i);
        size_t take = std::min<size_t>(length, size - at);
        std::string bytes(reinterpret_cast<const char*>(data + at), take);
        at += take;
        if (kind < 6) {
            files.push_back({kFixed[kind], bytes});
        } else if (safeMemberName(name)) {
            files.push_back({std::string(kind == 6 ? "txt/" : "shp/") + name, bytes});
        }
    }
    return files;
}

// The name's length takes one byte, so a name may have at most 255; a path neither fixed nor in
// txt is packed as one in shp.
std::string packFuzzSet(const std::vector<FuzzFile>& files) {
    std::string out;
    for (const FuzzFile& f : files) {
        unsigned kind = 8;
        std::string name;
        for (unsigned k = 0; k < 6; ++k)
            if (f.path == kFixed[k]) kind = k;
        if (kind == 8) {
            kind = f.path.rfind("txt/", 0) == 0 ? 6 : 7;
            name = f.path.substr(4);
        }
        out += static_cast<char>(kind);
        out += static_cast<char>(name.size());
        out += name;
        uint32_t n = static_cast<uint32_t>(f.bytes.size());
        for (int i = 0; i < 4; ++i) out += static_cast<char>((n >> (8 * i)) & 0xff);
        out += f.bytes;
    }
    return out;
}

std::vector<FuzzFile> readFuzzSet(const std::string& dir) {
    std::vector<FuzzFile> files;
    for (const char* f : kFixed)
        if (fs::is_regular_file(fs::path(dir) / f)) files.push_back({f, slurp(fs::path(dir) / f)});
    for (const char* folder : {"txt", "shp"}) {
        if (!fs::is_directory(fs::path(dir) / folder)) continue;
        for (const auto& e : fs::directory_iterator(fs::path(dir) / folder))
            if (e.is_regular_file())
                files.push_back({std::string(folder) + "/" + e.path().filename().string(), slurp(e.path())});
    }
    return files;
}

FuzzSandbox::FuzzSandbox() {
    std::string pattern = (fs::temp_directory_path() / "zubfuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    // mkdtemp has by now written the name it chose over the X's in pattern.
    root = pattern;
    work = root + "/work";
}

void FuzzSandbox::fresh() {
    // Each fresh needs its leave before the next one, or home would become work itself.
    home = fs::current_path().string();
    fs::current_path(root);
    fs::remove_all(work);
    fs::create_directory(work);
    fs::current_path(work);
}

void FuzzSandbox::leave() { fs::current_path(home); }

std::vector<std::string> FuzzSandbox::strays() const {
    std::vector<std::string> out;
    // Looks only at root's own entries, where a path such as ../x from work would land.
    for (const auto& e : fs::directory_iterator(root))
        if (e.path().filename() != "work") out.push_back(e.path().string());
    return out;
}
