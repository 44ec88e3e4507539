/*
 * Gives a test its own temporary current folder and the file helpers to fill and inspect it.
 * Relative paths given to the helpers, and the whole of snapshot, resolve against that folder, so
 * they belong within a WorkDir's lifetime. The current folder is shared by the whole process, so
 * nested WorkDirs must end in reverse order.
 */
#include "workdir.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "archive/fileio/file.h"
#include "archive/fileio/file_paths.h"

namespace fs = std::filesystem;

WorkDir::WorkDir() {
    previous_ = fs::current_path().string();
    std::string pattern = (fs::temp_directory_path() / "zubtest-XXXXXX").string();
    // mkdtemp fills in the X's in place, so pattern holds the real name afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    fs::current_path(path_);
    lookAtFoldersAfresh();  // the file layer's names of the folder before are not this one's
}

WorkDir::~WorkDir() {
    // Errors go to ec throughout, as a destructor must not throw.
    std::error_code ec;
    fs::current_path(previous_, ec);
    // Tests may leave read-only folders behind.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    // A folder gets its permissions before the increment that descends into it.
    for (auto it = fs::recursive_directory_iterator(path_, ec); it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
    fs::path p(path);
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

bool exists(const std::string& path) {
    std::error_code ec;
    // The link itself is looked at, so a dangling symlink counts as existing.
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

std::map<std::string, std::string> snapshot() {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(".")) {
        std::string rel = fs::relative(e.path(), ".").generic_string();
        // Links are tested first because is_directory follows them.
        if (e.is_symlink())
            out[rel + "@"] = fs::read_symlink(e.path()).string();
        else if (e.is_directory())
            out[rel + "/"] = "";
        else if (e.file_size() > (16u << 20))  // sparse giants: size and time stand for contents
            out[rel] = "size " + std::to_string(e.file_size()) + ", written " +
                       std::to_string(e.last_write_time().time_since_epoch().count());
        else
            out[rel] = readFile(rel);
    }
    return out;
}
