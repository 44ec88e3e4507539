// Writes a sample archive set of our own into a folder:
//   zubgen DIR [--texts N] [--shapes N] [--size BYTES] [--fixed] [--odd] [--seed S] [--update U]
//        [--update-share PERCENT]
// Sizes spread from 0 to twice BYTES, or are all BYTES with --fixed. With
// --update, the set those options make as a game update U of it writes it:
// members changed, removed and added in both categories, and a further
// category grown by one entry; --update-share makes about PERCENT of the
// members changed, as many removed and as many added.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sampleset.h"

namespace {
const char kUsage[] = "Usage: zubgen DIR [--texts N] [--shapes N] [--size BYTES] [--fixed] [--odd] [--seed S] [--update U]\n"
                      "       [--update-share PERCENT]\n"
                      "Writes a sample archive set of our own below DIR (made if missing); with --update,\n"
                      "the same set as a game update U would leave it.\n";
}

int main(int argc, char** argv) {
    std::string dir = argc >= 2 ? argv[1] : "";
    if (dir == "--help" || dir == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (dir.empty() || dir[0] == '-') {
        if (!dir.empty()) std::fprintf(stderr, "zubgen: unrecognized option '%s'\n", dir.c_str());
        std::fputs(kUsage, stderr);
        return 2;
    }
    int texts = 20, shapes = 10, size = 2048;
    unsigned seed = 1, update = 0;
    int share = 0;
    bool odd = false;
    bool fixed = false;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        bool hasValue = i + 1 < argc;
        if (arg == "--odd") odd = true;
        else if (arg == "--fixed") fixed = true;
        else if (arg == "--texts" && hasValue) texts = std::atoi(argv[++i]);
        else if (arg == "--shapes" && hasValue) shapes = std::atoi(argv[++i]);
        else if (arg == "--size" && hasValue) size = std::atoi(argv[++i]);
        else if (arg == "--seed" && hasValue) seed = static_cast<unsigned>(std::atoi(argv[++i]));
        else if (arg == "--update" && hasValue) update = static_cast<unsigned>(std::atoi(argv[++i]));
        else if (arg == "--update-share" && hasValue) share = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "zubgen: unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    if (share < 0 || share > 33) {
        std::fprintf(stderr, "zubgen: --update-share takes 0 to 33\n");
        return 2;
    }
    int extra[4] = {3, 0, 5, 2};
    auto t = makeMembers(texts, "T", size, seed, fixed);
    auto s = makeMembers(shapes, "S", size, seed + 1000, fixed);
    if (update != 0) {
        t = updatedMembers(t, "T", update, share);
        s = updatedMembers(s, "S", update + 1000, share);
        extra[2] += 1;
        texts = static_cast<int>(t.size());
        shapes = static_cast<int>(s.size());
    }
    SampleArchive a = odd ? oddArchive(t, s, extra) : canonicalArchive(t, s, extra);
    if (!writeArchive(a, dir)) {
        std::fprintf(stderr, "zubgen: could not write the archive set below %s\n", dir.c_str());
        return 1;
    }
    std::printf("zubgen: %d texts, %d shapes (%s layout%s) in %s/DATA\n", texts, shapes,
                odd ? "odd" : "canonical", update != 0 ? ", a game update" : "", dir.c_str());
    return 0;
}
