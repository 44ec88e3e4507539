// Writes the seed corpora from sets of our generator:
//   make_seeds CORPUS_DIR   (makes codecs/, unpack/ and repack/ below it)
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "archive/format/archive.h"
#include "fuzzset.h"
#include "harness.h"
#include "sampleset/sampleset.h"
#include "unpacker/unpack_job.h"

namespace fs = std::filesystem;

namespace {
void put(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds CORPUS_DIR\n");
        return 2;
    }
    // Made absolute before fresh() changes the working directory; a relative argument would
    // otherwise lead into the sandbox.
    fs::path corpus = fs::absolute(argv[1]);
    struct Shape {
        int texts, shapes, size;
        bool odd;
    } shapes[] = {{3, 2, 12, false}, {0, 1, 5, false}, {4, 3, 20, true}, {1, 0, 0, false}, {6, 4, 9, true}};
    const int extra[4] = {1, 0, 2, 1};
    FuzzSandbox sandbox;
    int n = 0;
    for (const Shape& s : shapes) {
        // With n from 0 to 4 the texts get 1 to 5 and the shapes 50 to 54, so no two calls share a
        // last argument.
        auto t = makeMembers(s.texts, "T", s.size, static_cast<uint32_t>(n + 1));
        auto sh = makeMembers(s.shapes, "S", s.size, static_cast<uint32_t>(n + 50));
        SampleArchive a = s.odd ? oddArchive(t, sh, extra) : canonicalArchive(t, sh, extra);
        sandbox.fresh();
        writeArchive(a, ".");
        std::string name = "set" + std::to_string(n++);
        // Packed before the unpack runs, so this seed holds only the archive set; the repack seed
        // below packs the same folder with the job's output added.
        put(corpus / "unpack" / name, packFuzzSet(readFuzzSet(".")));
        put(corpus / "codecs" / (name + "-index"), indexBytes(a));
        put(corpus / "codecs" / (name + "-table"), tableBytes(a));
        CountingReporter r;
        UnpackJob::run(r);
        put(corpus / "repack" / name, packFuzzSet(readFuzzSet(".")));
        // Counts on four files coming before the text list in the returned order; with fewer than
        // five, at() throws.
        put(corpus / "codecs" / (name + "-list"), readFuzzSet(".").at(4).bytes);
    }
    // Steps out of the sandbox first, since the working directory lies inside the tree being
    // removed.
    fs::current_path(corpus);
    fs::remove_all(sandbox.root);
    std::printf("seeds written below %s\n", corpus.c_str());
    return 0;
}
