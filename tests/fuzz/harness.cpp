/*
 * Puts a set of files on disk and reads the folder back as a map from path to bytes, which the
 * archive filter and the leftover search work on. All paths are relative, so the caller must
 * already have entered the run's folder. A broken rule ends in fail(), whose abort libFuzzer
 * records as a crash.
 */
#include "harness.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

void writeFuzzSet(const std::vector<FuzzFile>& files) {
    for (const FuzzFile& f : files) {
        fs::path p(f.path);
        std::error_code ec;
        if (p.has_parent_path()) fs::create_directories(p.parent_path(), ec);
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(f.bytes.data(), static_cast<std::streamsize>(f.bytes.size()));
    }
}

std::map<std::string, std::string> treeNow() {
    std::map<std::string, std::string> out;
    std::error_code ec;
    // An error ends the walk without throwing, and the map keeps what was read so far.
    for (auto it = fs::recursive_directory_iterator(".", ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::string rel = it->path().lexically_relative(".").generic_string();
        if (it->is_directory(ec)) {
            out[rel + "/"] = "";
        } else {
            std::ifstream in(it->path(), std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            out[rel] = bytes.str();
        }
    }
    return out;
}

std::map<std::string, std::string> archiveNow() {
    std::map<std::string, std::string> out;
    for (const auto& [path, bytes] : treeNow())
        if (path.rfind("DATA/", 0) == 0) out[path] = bytes;
    return out;
}

void fail(const std::string& why) {
    std::fprintf(stderr, "fuzz check failed: %s\n", why.c_str());
    std::abort();
}

void checkOneEnding(const CountingReporter& r) {
    if (r.errors + r.finishes != 1) fail("a job must end with one finish or one error");
    // A finish followed by a status call still sums to one, so only this flag catches it.
    if (r.callAfterEnd) fail("the job reported after its end");
}

bool hasRepackLeftovers(const std::map<std::string, std::string>& tree) {
    const std::string suffix = ".zubnew";
    // The size test keeps the subtraction from wrapping on short paths. "DATA/txt.zub.zubnew" has
    // 19 characters, so the 7 from position 12 are compared.
    for (const auto& [path, bytes] : tree)
        if (path == "DATA/zubrepack.commit" ||
            (path.size() > suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0))
            return true;
    return false;
}
