/*
 * Captures, rewrites and encodes archive file contents through workdir's readFile and writeFile;
 * relative paths follow the current folder.
 */
#include "set_files.h"

#include "workdir.h"

Files archiveFiles(const std::string& folder) {
    Files out;
    for (const char* name : {"ext.idx", "zubdata.idx", "txt.zub", "shp.zub"}) {
        std::string path = folder + "/" + name;
        out[name] = exists(path) ? readFile(path) : "<missing>";
    }
    return out;
}

void edit(const std::string& path, const std::function<std::string(std::string)>& change) {
    writeFile(path, change(readFile(path)));
}

std::string word(int64_t v) {
    // Dropping to 32 unsigned bits first makes -1 four ff bytes.
    auto u = static_cast<uint32_t>(v);
    return {static_cast<char>(u), static_cast<char>(u >> 8), static_cast<char>(u >> 16), static_cast<char>(u >> 24)};
}
