/*
 * Reads the four archive files into a map, an absent one as a marker text, and rewrites single
 * files through a caller's function.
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
