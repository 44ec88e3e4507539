// How the POSIX file layer finds a file by the archive set's Windows name.
//
// This source is organised into divisions, in this order:
//   1. The fold: letter case as Windows folds it.
//   2. Folder listings by folded name, and the one lock over them.
//   3. Resolution: a path in the set's names to the file on the disk.
//   4. The questions on names the file layer answers from the listings.
// Keep the divisions in this order; each begins with a banner.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "codepage.h"
#include "file_base.h"
#include "listings.h"
#include "paths.h"
#include "file_sys.h"
#include "letter_case.h"
#include "names_posix.h"

namespace {

// ==== 1. The fold ==========================================================

// Letter case folded as Windows folds the names it gives NTFS, exFAT and
// FAT, and as those fold them under Linux too: the ASCII letters, and the
// letters of Windows-1252 in their UTF-8 form (U+00C0..U+00DE but the
// multiplication sign, and the pairs of U+0160, U+0152, U+017D and
// U+0178), each to its small letter. Every byte keeps its place.
// Calls put(i, byte) for each byte of name[0, size) folded, by place.
template <class Put>
void foldEach(const char* name, size_t size, Put put) {
    for (size_t i = 0; i < size; ++i) {
        auto b = static_cast<unsigned char>(name[i]);
        if (b < 0x80) {  // most names are ASCII throughout
            put(i, smallLetter(name[i]));
            continue;
        }
        auto next = i + 1 < size ? static_cast<unsigned char>(name[i + 1]) : 0u;
        if (b == 0xC3 && next >= 0x80 && next <= 0x9E && next != 0x97) {
            put(i, name[i]);
            put(i + 1, static_cast<char>(next + 0x20));
            ++i;
        } else if (b == 0xC5 && (next == 0xA0 || next == 0x92 || next == 0xBD)) {
            put(i, name[i]);
            put(i + 1, static_cast<char>(next + 1));
            ++i;
        } else if (b == 0xC5 && next == 0xB8) {  // Y with diaeresis, whose small letter is U+00FF
            put(i, static_cast<char>(0xC3));
            put(i + 1, static_cast<char>(0xBF));
            ++i;
        } else {
            put(i, name[i]);
        }
    }
}

std::string foldName(std::string name) {
    // Most names are ASCII throughout (every one the tools write): folded
    // in a plain loop up to the first other byte, which starts the rest.
    size_t ascii = 0;
    for (; ascii < name.size() && static_cast<unsigned char>(name[ascii]) < 0x80; ++ascii)
        name[ascii] = smallLetter(name[ascii]);
    foldEach(name.data() + ascii, name.size() - ascii, [&name, ascii](size_t i, char c) { name[ascii + i] = c; });
    return name;
}

// True when the NUL-ended name folds to folded, without a copy: a folder
// listing compares a name at every probe.
bool foldsTo(const char* name, std::string_view folded) {
    // An ASCII name, the common case, is told apart at its first other byte.
    size_t i = 0;
    for (; i < folded.size(); ++i) {
        auto b = static_cast<unsigned char>(name[i]);
        if (b == 0 || b >= 0x80) break;
        if (smallLetter(name[i]) != folded[i]) return false;
    }
    if (i == folded.size() && name[i] == '\0') return true;
    size_t size = std::strlen(name);
    if (size != folded.size()) return false;
    bool same = true;
    foldEach(name, size, [&](size_t at, char c) { same = same && c == folded[at]; });
    return same;
}

// The hash a listing files a folded name by, over its bytes one by one
// (FNV-1a: a member's name is a dozen bytes), mixed at the end so that its
// low bits, which pick the slot, depend on every byte.
struct FoldedHash {
    uint32_t h = 2166136261u;
    void add(char c) { h = (h ^ static_cast<unsigned char>(c)) * 16777619u; }
    uint32_t value() const {
        uint32_t v = h ^ (h >> 16);
        v *= 0x7feb352du;
        return v ^ (v >> 15);
    }
};

uint32_t hashOfFolded(const char* folded, size_t size) {
    FoldedHash hash;
    for (size_t i = 0; i < size; ++i) hash.add(folded[i]);
    return hash.value();
}

// hashOfFolded(foldName(name)), without the folded copy: a listing's every
// name is filed so as it is read.
uint32_t foldedHash(const char* name, size_t size) {
    FoldedHash hash;
    foldEach(name, size, [&hash](size_t, char c) { hash.add(c); });
    return hash.value();
}

// The names in one folder, found by their folded spelling: open addressing
// over offsets into one string of names, so that a folder of a hundred
// thousand members costs a few bytes per name. Each slot keeps the low half
// of its name's hash beside the offset: a probe passes over the names of
// other hashes without folding or comparing them (member names share long
// prefixes).
class FoldedNames {
public:
    void clear() {
        names_.clear();
        slots_.clear();
        count_ = 0;
    }
    // True when two of the names differ only in letter case: looked for
    // when asked (the unpack asks for its two folders), so that loading a
    // listing costs no second lookup per name. Only names of one hash are
    // folded and compared.
    bool hasTwins() const {
        size_t mask = slots_.size() - 1;
        for (size_t at = 0; at < slots_.size(); ++at) {
            if (slots_[at] == 0) continue;
            auto tag = static_cast<uint32_t>(slots_[at] >> 32);
            std::string folded;
            for (size_t i = tag & mask; slots_[i] != 0; i = (i + 1) & mask) {
                if (i == at || static_cast<uint32_t>(slots_[i] >> 32) != tag) continue;
                if (folded.empty()) folded = foldName(nameAt(at));
                if (foldsTo(nameAt(i), folded)) return true;
            }
        }
        return false;
    }
    // Every name whose folded spelling is folded.
    std::vector<std::string> variants(const std::string& folded) const {
        std::vector<std::string> found;
        eachOf(folded, [&found](const char* name) {
            found.emplace_back(name);
            return true;
        });
        return found;
    }
    // True when name is the one name whose folded spelling is folded: the
    // common case, answered without a list. A name of the hash that is
    // name itself folds to folded and is told by its bytes alone; only
    // another is folded, and any that folds to folded is a second spelling.
    bool holdsOnly(const std::string& folded, const std::string& name) const {
        return holdsOnly(folded, hashOf(folded), name);
    }
    // The same, with the hash of folded (hashOfFolded) made already.
    bool holdsOnly(std::string_view folded, uint32_t tag, std::string_view name) const {
        if (slots_.empty()) return false;
        size_t mask = slots_.size() - 1;
        bool found = false;
        for (size_t i = tag & mask; slots_[i] != 0; i = (i + 1) & mask) {
            if (static_cast<uint32_t>(slots_[i] >> 32) != tag) continue;
            const char* other = nameAt(i);
            if (std::strncmp(other, name.data(), name.size()) == 0 && other[name.size()] == '\0')
                found = true;
            else if (foldsTo(other, folded))
                return false;
        }
        return found;
    }
    void add(const std::string& name) {
        if ((count_ + 1) * 2 > slots_.size()) grow();
        auto at = static_cast<uint32_t>(names_.size() + 1);
        names_ += name;
        names_ += '\0';
        place(at, name.size());
        ++count_;
    }
    // A whole folder's names at once: each is folded and placed once, not
    // again at every growth on the way.
    void load(DIR* folder) {
        clear();
        while (dirent* e = readdir(folder)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            names_.append(e->d_name, std::strlen(e->d_name) + 1);  // with its NUL
            ++count_;
        }
        size_t slots = 64;
        while (count_ * 2 > slots) slots *= 2;
        placeAll(slots);
    }

private:
    static uint32_t hashOf(const std::string& folded) { return hashOfFolded(folded.data(), folded.size()); }
    const char* nameAt(size_t slot) const { return names_.c_str() + static_cast<uint32_t>(slots_[slot]) - 1; }
    // Calls each(name) for every name whose folded spelling is folded, until it returns false.
    template <typename Each>
    void eachOf(const std::string& folded, Each each) const {
        if (slots_.empty()) return;
        size_t mask = slots_.size() - 1;
        uint32_t tag = hashOf(folded);
        for (size_t i = tag & mask; slots_[i] != 0; i = (i + 1) & mask)
            if (static_cast<uint32_t>(slots_[i] >> 32) == tag && foldsTo(nameAt(i), folded) && !each(nameAt(i)))
                return;
    }
    // Files the name of size bytes at offset at - 1 of names_.
    void place(uint32_t at, size_t size) {
        size_t mask = slots_.size() - 1;
        uint32_t tag = foldedHash(names_.c_str() + at - 1, size);
        size_t i = tag & mask;
        while (slots_[i] != 0) i = (i + 1) & mask;
        slots_[i] = uint64_t{tag} << 32 | at;
    }
    void grow() { placeAll(std::max<size_t>(64, slots_.size() * 2)); }
    // Every name placed anew in a table of this many slots.
    void placeAll(size_t slots) {
        slots_.assign(slots, 0);
        // Each name's length found once, which is also where the next begins.
        for (size_t at = 0; at < names_.size();) {
            size_t size = std::strlen(names_.c_str() + at);
            place(static_cast<uint32_t>(at + 1), size);
            at += size + 1;
        }
    }
    std::string names_;            // each name ended by a NUL
    std::vector<uint64_t> slots_;  // 0 when empty, else the hash's low half over 1 + the name's offset in names_
    size_t count_ = 0;
};

// ==== 2. Folder listings =================================================

// Folder listings by folded name, so that a job that makes or opens a
// hundred thousand members reads its folders once, not once per member: a
// listing is kept by the folder's path as found, from its first use until
// lookAtFoldersAfresh() (each job starts with it) or a lookup that fails,
// which reads anew the folders on its path it had read before it began
// (lookTwice) before it gives up. What we make
// ourselves goes into the listing as we make it. A name that another
// program adds meanwhile is taken as given; one it removes is checked on
// disk before it is used. One lock guards them all, since members are made
// on several threads.
struct Listing {
    bool loaded = false;  // false: a folder we may pass through but not read
    uint64_t readAt = 0;  // the mark taken as its reading began (listingsMark)
    FoldedNames names;
};
std::atomic<uint64_t> marks{0};
// True when l was read before the mark before (0: no listing is).
bool readBefore(const Listing& l, uint64_t before) { return l.readAt < before; }
std::map<std::string, Listing> listings;
// Most lookups only read: they share it, and meet the writers alone.
std::shared_mutex listingsLock;
// Folders as given (without the last component of a path) and as found, for
// those whose every component its listing holds in one spelling alone: the
// members of one folder are resolved by one lookup of it, not one per
// component. Forgotten whenever a listing that found them may have changed:
// read anew, or given a second spelling of a name by us.
std::map<std::string, std::string> foldersFound;

// Counts the times the listings or foldersFound may have changed: each
// change holds listingsLock alone and is made through Changing.
uint64_t changes = 1;
struct Changing {
    Changing() : hold(listingsLock) { ++changes; }
    std::lock_guard<std::shared_mutex> hold;
};

// This thread's last folder found at once (resolvedAtOnce), kept while no
// change was made since: the members of one folder, looked up one after the
// other, find its listing without two searches of the maps by name.
struct FolderSeen {
    uint64_t at = 0;  // changes when it was found; 0: none
    std::string given;
    const std::string* found = nullptr;  // in foldersFound
    const Listing* listing = nullptr;    // in listings
};
thread_local FolderSeen folderSeen;

// Reads the names of the folder at dir into l, as far as it can be read.
void readListing(const std::string& dir, Listing& l) {
    l.names.clear();
    l.loaded = false;
    l.readAt = listingsMark();
    if (DIR* d = opendir(dir.c_str())) {
        l.names.load(d);
        closedir(d);
        l.loaded = true;
    }
}

// The listing of the folder at dir, which exists, read anew if it was read
// before the mark anewBefore.
Listing& listingOf(const std::string& dir, uint64_t anewBefore) {
    auto it = listings.find(dir);
    if (it != listings.end() && !readBefore(it->second, anewBefore)) return it->second;
    if (it != listings.end()) foldersFound.clear();
    Listing& l = listings[dir];
    readListing(dir, l);
    return l;
}

// The one entry in dir whose name matches name whatever the case of its
// letters (see foldName), as found: the name itself where the folder lists it alone.
// found is false when the folder lists none; clash gets every spelling when
// it lists several, of which none is chosen.
// alone is true when the listing holds the name in this spelling only.
// oldest gets the listing's mark where that is older.
std::string spelling(const std::string& dir, const std::string& name, uint64_t anewBefore, uint64_t& oldest,
                     bool& found, std::vector<std::string>& clash, bool& alone) {
    std::string folded = foldName(name);
    {  // the common case, a listing read already that holds the name alone
        std::shared_lock<std::shared_mutex> look(listingsLock);
        auto it = listings.find(dir);
        if (it != listings.end() && !readBefore(it->second, anewBefore) && it->second.loaded &&
            it->second.names.holdsOnly(folded, name)) {
            oldest = std::min(oldest, it->second.readAt);
            found = alone = true;
            return name;
        }
    }
    Changing hold;
    Listing& l = listingOf(dir, anewBefore);
    oldest = std::min(oldest, l.readAt);
    alone = false;
    struct stat probe {};
    if (!l.loaded) {  // its names as given
        found = lstat((dir + "/" + name).c_str(), &probe) == 0;
        return name;
    }
    found = true;
    alone = l.names.holdsOnly(folded, name);
    if (alone) return name;
    std::vector<std::string> variants = l.names.variants(folded);
    std::vector<std::string> live;
    for (const std::string& n : variants)
        if (lstat((dir + "/" + n).c_str(), &probe) == 0) live.push_back(n);  // a stale entry is passed over
    if (live.size() == 1) return live[0];
    if (live.size() > 1) {
        std::sort(live.begin(), live.end());
        clash = live;
    }
    found = false;
    return name;
}

}  // namespace

// ==== 3. Resolution ======================================================

// On POSIX a file is named by the UTF-8 form of its Windows-1252 name,
// which is what Windows shows for it on a Western system and what NTFS,
// exFAT and FAT under Linux take.
std::string systemName(const std::string& name) { return utf8FromWindows1252(name); }

namespace {

std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> parts(1);
    for (char c : path) {
        if (c == '\\' || c == '/')
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

// True when some name's UTF-8 form (see systemName) is name: the file of
// that name, which is not an earlier version's spelling of another.
bool isSystemNameOfSome(const std::string& name) {
    static const std::vector<std::string> forms = [] {
        std::vector<std::string> all;
        for (int b = 0x80; b <= 0xFF; ++b) all.push_back(systemName(std::string(1, static_cast<char>(b))));
        return all;
    }();
    for (size_t i = 0; i < name.size();) {
        if (static_cast<unsigned char>(name[i]) < 0x80) {
            ++i;
            continue;
        }
        auto form = std::find_if(forms.begin(), forms.end(),
                                 [&](const std::string& f) { return name.compare(i, f.size(), f) == 0; });
        if (form == forms.end()) return false;
        i += form->size();
    }
    return true;
}

// One component inside dir: its UTF-8 form, or, for a folder unpacked by an
// earlier version of the tools, its bytes as they stand, unless those are
// the UTF-8 form of another name (C3 A9 is the form of E9): never another
// member's own file.
std::string componentIn(const std::string& dir, const std::string& raw, uint64_t anewBefore, uint64_t& oldest,
                        bool& found, std::vector<std::string>& clash, bool& alone) {
    std::string name = systemName(raw);
    std::string on = spelling(dir, name, anewBefore, oldest, found, clash, alone);
    if (found || !clash.empty() || name == raw || isSystemNameOfSome(raw)) return on;
    std::string old = spelling(dir, raw, anewBefore, oldest, found, clash, alone);
    return found ? old : on;
}

bool loadedListing(const std::string& dir) {
    std::shared_lock<std::shared_mutex> look(listingsLock);
    auto it = listings.find(dir);
    return it != listings.end() && it->second.loaded;
}

bool folderFound(const std::string& given, std::string& found) {
    std::shared_lock<std::shared_mutex> look(listingsLock);
    auto it = foldersFound.find(given);
    if (it == foldersFound.end()) return false;
    found = it->second;
    return true;
}

void keepFolderFound(const std::string& given, const std::string& found) {
    Changing hold;
    if (foldersFound.size() >= 64) foldersFound.clear();  // a job uses a handful
    foldersFound[given] = found;
}

void forgetFolderFound(const std::string& given) {
    Changing hold;
    foldersFound.erase(given);
}

// The common case in one look under the lock, which the threads share:
// a folder found before, whose listing, read already (since anewBefore),
// holds the leaf, a name as the system names it, in this spelling alone;
// folded is foldName(leaf), tag its hashOfFolded().
bool resolvedAtOnce(std::string_view folder, std::string_view leaf, std::string_view folded, uint32_t tag,
                    uint64_t anewBefore, Resolved& r) {
    std::shared_lock<std::shared_mutex> look(listingsLock);
    FolderSeen& seen = folderSeen;
    if (seen.at != changes || seen.given != folder) {
        auto found = foldersFound.find(std::string(folder));
        if (found == foldersFound.end()) return false;
        auto it = listings.find(found->second);
        if (it == listings.end()) return false;
        seen.at = changes;
        seen.given = folder;
        seen.found = &found->second;
        seen.listing = &it->second;
    }
    const Listing& l = *seen.listing;
    if (readBefore(l, anewBefore) || !l.loaded || !l.names.holdsOnly(folded, tag, leaf)) return false;
    r.dir = *seen.found;
    r.wanted = leaf;
    r.leaf = r.wanted;
    r.dirExists = r.leafFound = true;
    r.oldest = std::min(r.oldest, l.readAt);
    return true;
}

// resolvedAtOnce() for the leaf of a path as the set names it. An ASCII
// name, as every one the tools write, is its own system name: it is
// folded and hashed in one pass on the stack, and copied only once found.
bool leafResolvedAtOnce(std::string_view folder, std::string_view raw, uint64_t anewBefore, Resolved& r) {
    char folded[64];
    if (raw.size() <= sizeof folded) {
        FoldedHash hash;
        unsigned char high = 0;
        for (size_t i = 0; i < raw.size(); ++i) {
            high = static_cast<unsigned char>(high | static_cast<unsigned char>(raw[i]));
            folded[i] = smallLetter(raw[i]);
            hash.add(folded[i]);
        }
        if (high < 0x80)
            return resolvedAtOnce(folder, raw, std::string_view(folded, raw.size()), hash.value(), anewBefore, r);
    }
    std::string leaf = systemName(std::string(raw));
    std::string leafFolded = foldName(leaf);
    return resolvedAtOnce(folder, leaf, leafFolded, hashOfFolded(leafFolded.data(), leafFolded.size()), anewBefore, r);
}

}  // namespace

// Finds each component by the one spelling its folder lists, so that every
// program on a case-insensitive file system sees one file (two spellings of
// one name may open as two views with caches of their own there), and so
// that two entries that differ only in letter case are never taken for one.
// anewBefore: see names_posix.h.
Resolved resolve(const std::string& path, uint64_t anewBefore, bool leafOnly) {
    Resolved r;
    // The last separator, by a plain loop: find_last_of looks each byte up
    // in its set of two, dear for a lookup made once a member.
    const char* at = path.data();
    size_t cut = path.size();
    while (cut > 0 && at[cut - 1] != '\\' && at[cut - 1] != '/') --cut;
    cut = cut == 0 ? std::string::npos : cut - 1;
    r.dirExists = true;
    if (cut != std::string::npos &&
        leafResolvedAtOnce(std::string_view(at, cut), std::string_view(at + cut + 1, path.size() - cut - 1),
                           anewBefore, r))
        return r;
    std::string raw = cut == std::string::npos ? path : path.substr(cut + 1);
    r.dir = ".";
    std::string folder = cut == std::string::npos ? std::string() : path.substr(0, cut);
    if (cut != std::string::npos && !folderFound(folder, r.dir)) {
        bool everyAlone = true;
        for (const std::string& p : components(folder)) {
            bool found = false, alone = false;
            std::string name = componentIn(r.dir, p, leafOnly ? 0 : anewBefore, r.oldest, found, r.clash, alone);
            r.dir += "/" + name;
            if (!r.clash.empty() || !found) {
                r.dirExists = false;  // no folder is chosen, or there is none
                return r;
            }
            everyAlone = everyAlone && alone;
        }
        if (everyAlone) keepFolderFound(folder, r.dir);
    }
    bool alone = false;
    r.wanted = r.leaf = systemName(raw);
    r.leaf = componentIn(r.dir, raw, anewBefore, r.oldest, r.leafFound, r.clash, alone);
    // The folder found before is no longer there to read: its path is
    // walked anew, to say which folder is missing.
    if (leafOnly && !r.leafFound && !loadedListing(r.dir)) {
        forgetFolderFound(folder);
        return resolve(path, anewBefore, false);
    }
    return r;
}

// Why a resolution cannot name a file: a folder missing, or spellings that
// clash. False when it can.
bool noteUnresolved(const Resolved& r) {
    if (!r.clash.empty()) {
        std::string names = r.clash[0];
        for (size_t i = 1; i < r.clash.size(); ++i) names += (i + 1 == r.clash.size() ? " and " : ", ") + r.clash[i];
        noteProblem(FileTrouble::Ambiguous, names);
        errno = EEXIST;
        return true;
    }
    if (!r.dirExists) {
        noteProblem(FileTrouble::FolderMissing);
        errno = ENOENT;
        return true;
    }
    return false;
}

// Keeps a listing current after we add to its folder ourselves.
void noteCreated(const Resolved& r) {
    Changing hold;
    auto it = listings.find(r.dir);
    if (it == listings.end() || !it->second.loaded) return;
    std::vector<std::string> variants = it->second.names.variants(foldName(r.leaf));
    if (std::find(variants.begin(), variants.end(), r.leaf) != variants.end()) return;
    if (!variants.empty()) foldersFound.clear();  // a second spelling: a folder found by it is no longer alone
    it->second.names.add(r.leaf);
}

// ==== 4. Questions on names ==============================================

bool holdsSpellingTwins(const std::string& folder) {
    Resolved r = resolve(folder);
    if (!r.clash.empty()) return true;
    if (!r.leafFound) return false;
    Changing hold;
    Listing& l = listingOf(r.full(), false);
    return !l.loaded || l.names.hasTwins();
}

bool spellingsClash(const std::string& path) {
    Resolved r = resolve(path);
    return !r.clash.empty() && noteUnresolved(r);
}

int64_t listedFileLength(const std::string& path) { return readableFileLength(path); }

bool isListed(const std::string& path) {
    Resolved r = resolve(path);
    return r.dirExists && r.clash.empty() && r.leafFound;
}

uint64_t listingsMark() { return marks.fetch_add(1, std::memory_order_relaxed) + 1; }

namespace {
thread_local uint64_t togetherSince = 0;  // the mark of this thread's LooksTogether, 0 while there is none
}  // namespace

LooksTogether::LooksTogether() : outer_(togetherSince) {
    if (togetherSince == 0) togetherSince = listingsMark();
}

LooksTogether::~LooksTogether() { togetherSince = outer_; }

// Read, not taken: a listing read from now on gets this mark or a later
// one, one read before an earlier one; and an open a member on several
// threads would otherwise write the one counter they share each time.
uint64_t lookMark() { return togetherSince != 0 ? togetherSince : marks.load() + 1; }

void forgetListings() {
    Changing hold;
    listings.clear();
    foldersFound.clear();
}

void readListingOf(const std::string& folder) {
    Resolved r = resolve(folder);
    if (!r.dirExists || !r.leafFound) return;
    std::string dir = r.full();
    {
        std::shared_lock<std::shared_mutex> look(listingsLock);
        if (listings.count(dir) != 0) return;
    }
    // Read without the lock, which every lookup takes: a folder of half a
    // million names takes a quarter of a second.
    Listing read;
    readListing(dir, read);
    if (!read.loaded) return;
    Changing hold;
    listings.emplace(dir, std::move(read));  // a lookup that read it meanwhile keeps its own
}

std::string sameFileKey(const std::string& path) {
    // An ASCII path, as every name the tools write, is its own system name:
    // folded and its separators made one in a single pass over one copy.
    std::string key = isAscii(path) ? path : foldName(systemName(path));
    for (char& c : key) c = c == '/' ? '\\' : smallLetter(c);
    return key;
}
