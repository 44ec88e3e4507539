// What each Win32 call the Windows programs make per member costs, above
// all under Wine, where most of them are a round trip to its server:
//
//   calls.exe   in a folder that holds txt\T000000.txt and on
//
// Each call runs once for each of up to 2,000 members, in turn, on one
// thread; the figure is the mean.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

double now() {
    LARGE_INTEGER frequency, count;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&count);
    return static_cast<double>(count.QuadPart) / static_cast<double>(frequency.QuadPart);
}

struct Timer {
    double start = now();
    size_t count;
    void say(const char* what) {
        double t = now();
        std::printf("%-48s %7.1f us\n", what, (t - start) / static_cast<double>(count) * 1e6);
        start = t;
    }
};

}  // namespace

int main() {
    std::vector<std::string> paths;
    for (int i = 0; i < 2000; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "txt\\T%06d.txt", i);
        if (GetFileAttributesA(name) == INVALID_FILE_ATTRIBUTES) break;
        paths.push_back(name);
    }
    if (paths.empty()) {
        std::fprintf(stderr, "calls: no txt\\T000000.txt here\n");
        return 1;
    }
    std::printf("%zu member files\n", paths.size());
    std::vector<HANDLE> handles(paths.size());
    Timer t{now(), paths.size()};
    for (size_t i = 0; i < paths.size(); ++i)
        handles[i] = CreateFileA(paths[i].c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    t.say("CreateFileA (held for this program alone)");
    for (HANDLE h : handles) GetFileType(h);
    t.say("GetFileType");
    BY_HANDLE_FILE_INFORMATION all;
    for (HANDLE h : handles) GetFileInformationByHandle(h, &all);
    t.say("GetFileInformationByHandle");
    FILE_ATTRIBUTE_TAG_INFO tag;
    for (HANDLE h : handles) GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag);
    t.say("GetFileInformationByHandleEx (attributes)");
    LARGE_INTEGER length;
    for (HANDLE h : handles) GetFileSizeEx(h, &length);
    t.say("GetFileSizeEx");
    static char buffer[1 << 16];
    DWORD got = 0;
    for (HANDLE h : handles) ReadFile(h, buffer, sizeof buffer, &got, nullptr);
    t.say("ReadFile (the whole member)");
    for (HANDLE h : handles) CloseHandle(h);
    t.say("CloseHandle");
    for (const std::string& p : paths) GetFileAttributesA(p.c_str());
    t.say("GetFileAttributesA (a look without an open)");
    WIN32_FIND_DATAA found;
    HANDLE listing = FindFirstFileA("txt\\*", &found);
    size_t names = 0;
    t.start = now();
    while (listing != INVALID_HANDLE_VALUE && FindNextFileA(listing, &found)) ++names;
    if (listing != INVALID_HANDLE_VALUE) FindClose(listing);
    t.count = names > 0 ? names : 1;
    t.say("FindNextFileA (a name of the folder's listing)");
    return 0;
}
