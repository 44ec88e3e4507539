#include "carry_over.h"

#include <algorithm>
#include <cassert>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>
#include <string_view>
#include <unordered_map>

#include "archive/fileio/checksum.h"
#include "archive/platform/codepage.h"
#include "archive/format/failure.h"
#include "archive/format/messages.h"
#include "archive/workers/parallel.h"

std::vector<std::string> namesIn(const std::string& path, bool* whole) {
    std::vector<std::string> names;
    File list = File::open(path, OpenMode::Read);
    if (whole) *whole = list.isOpen();
    int64_t length = list.size(), consumed = 0;
    if (!list.isOpen()) return names;
    ListSaved saved = readListStart(list, consumed);
    std::string name, ansi;
    while (saved != ListSaved::Utf16 && consumed < length) {
        NameLine line = readNameLine(list, consumed, name, saved == ListSaved::Utf8 ? 3 * kNameBytes : kNameBytes);
        if (list.failed()) {
            if (whole) *whole = false;
            break;
        }
        if (saved == ListSaved::Utf8 && windows1252FromUtf8(name, ansi)) name.swap(ansi);
        if (line == NameLine::Ok && !name.empty()) names.push_back(name);
        for (char c = 0; line != NameLine::Ok && c != '\n' && list.read(&c, 1) == 1;) ++consumed;  // the rest of it
    }
    return names;
}

namespace {

IndexEntry entryAt(EntryIndex& index, int64_t entry) {
    IndexEntry read;
    if (index.seek(entryPosition(entry)) != entryPosition(entry) || !readIndexEntry(index, read))
        fail(couldNotRead(ArchivePaths::entryIndex));
    return read;
}

// The CRC-32C of a member's size bytes at offset in blob.
uint32_t crcIn(File& blob, int64_t offset, int64_t size, const CategoryFiles& files, std::vector<char>& bytes) {
    auto n = static_cast<size_t>(size);
    bytes.resize(n);
    if (blob.seek(offset) != offset || blob.read(bytes.data(), n) != n) fail(couldNotRead(files.blob));
    return crc32cUpdate(0, bytes.data(), n);
}

// A loose file's length and CRC-32C; length -1 where there is none. Kept
// for some hundred thousand files at once: without the stamp a FileSum
// carries for the archive's files.
struct LooseSum {
    int64_t length = -1;
    uint32_t crc = 0;
};

bool same(const LooseSum& file, const BaseMember& m) { return file.length == m.length && file.crc == m.crc; }

// Length and CRC-32C of a loose file through one buffer for all of them
// (sumOf's own buffer, made for archive files, costs each file a mapping of
// its own); length -1 when it cannot be read.
LooseSum looseSumOf(File& file, std::vector<char>& buffer) {
    constexpr size_t kStep = size_t{64} * 1024;
    buffer.resize(kStep);
    LooseSum sum{0, 0};
    for (;;) {
        size_t got = file.read(buffer.data(), kStep);
        sum.crc = crc32cUpdate(sum.crc, buffer.data(), got);
        sum.length += static_cast<int64_t>(got);
        if (got < kStep) break;
    }
    return file.failed() ? LooseSum{} : sum;
}

}  // namespace

std::vector<BaseMember> membersOf(EntryIndex& index, int64_t first, int64_t count, const CategoryFiles& files,
                                  File& blob) {
    std::vector<BaseMember> members;
    std::vector<char> bytes;
    for (int64_t i = 0; i < count; ++i) {
        IndexEntry e = entryAt(index, first + i);
        members.emplace_back(e.name, e.size, crcIn(blob, e.offset, e.size, files, bytes));
    }
    return members;
}

namespace {

// The update's members, their sums taken on a thread of their own while
// the job's threads look at the modder's files: the two read different
// files. Exceptions reach whoever takes them.
class UpdateMembers {
public:
    UpdateMembers(EntryIndex& index, int64_t first, int64_t count, const CategoryFiles& files, File& blob) {
        if (index.seek(entryPosition(first)) != entryPosition(first)) fail(couldNotRead(ArchivePaths::entryIndex));
        members_.reserve(static_cast<size_t>(count));
        offsets_.reserve(static_cast<size_t>(count));
        IndexEntry e;
        for (int64_t i = 0; i < count; ++i) {
            if (!readIndexEntry(index, e)) fail(couldNotRead(ArchivePaths::entryIndex));
            members_.emplace_back(e.name, e.size, 0);
            offsets_.push_back(e.offset);
        }
        crcs_.resize(members_.size());
        summing_ = std::thread([this, &files, &blob] {
            try {
                std::vector<char> bytes;
                for (size_t i = 0; i < members_.size(); ++i)
                    crcs_[i] = crcIn(blob, offsets_[i], members_[i].length, files, bytes);
            } catch (...) {
                failure_ = std::current_exception();
            }
        });
    }
    ~UpdateMembers() {
        if (summing_.joinable()) summing_.join();
    }
    UpdateMembers(const UpdateMembers&) = delete;
    UpdateMembers& operator=(const UpdateMembers&) = delete;

    // Their names and lengths, known at once (the summing thread only reads
    // them); their sums are 0 until take().
    const std::vector<BaseMember>& named() const { return members_; }
    // Their names, lengths and sums, once summed.
    std::vector<BaseMember> take() {
        summing_.join();
        if (failure_) std::rethrow_exception(failure_);
        for (size_t i = 0; i < members_.size(); ++i) members_[i].crc = crcs_[i];
        std::vector<uint32_t>().swap(crcs_);
        std::vector<int32_t>().swap(offsets_);
        return std::move(members_);
    }

private:
    // An entry's name and length in a BaseMember, its offset beside it: some
    // hundred thousand of them at once, without a string each.
    std::vector<BaseMember> members_;
    std::vector<int32_t> offsets_;
    std::vector<uint32_t> crcs_;  // the summing thread's until take()
    std::exception_ptr failure_;
    std::thread summing_;
};

}  // namespace

namespace {

// What the plan knows of one name, the three versions' at once.
struct NameFacts {
    int32_t base = -1;    // its entry in the base (the last, as unpacked)
    int32_t update = -1;  // its entry in the update (the last)
    int32_t listed = -1;  // its first line in the modder's list
    int32_t looked = -1;  // its modder's file among those looked at
    bool added = false;   // counted once as the modder's addition
};

// Every name the plan meets, in one open table: some hundred thousand
// names, each looked up several times. A slot holds no name of its own
// but where one of the three versions spells it (the base's members, the
// update's and the modder's list, which stay where they are until the plan
// is made): a few bytes a name instead of a node in each of several maps.
class NameTable {
public:
    NameTable(const std::vector<BaseMember>& base, const std::vector<BaseMember>& update,
              const std::vector<std::string>& listed)
        : base_(base.data()), update_(update.data()), listed_(listed.data()) {
        grow(std::max({base.size(), update.size(), listed.size()}));
    }
    // Each names the version whose entry or line it is.
    void inBase(int32_t entry) { slotFor(base_[entry].name()).base = entry; }
    void inUpdate(int32_t entry) { slotFor(update_[entry].name()).update = entry; }
    void inList(int32_t line) {
        NameFacts& f = slotFor(listed_[line]);
        if (f.listed < 0) f.listed = line;
    }
    // Of a name met already.
    NameFacts& at(std::string_view name) {
        NameFacts& f = slots_[slotOf(name)];
        assert(taken(f));
        return f;
    }
    const NameFacts& of(std::string_view name) const {
        static const NameFacts none;
        const NameFacts& f = slots_[slotOf(name)];
        return taken(f) ? f : none;
    }

private:
    static bool taken(const NameFacts& f) { return f.base >= 0 || f.update >= 0 || f.listed >= 0; }
    std::string_view nameOf(const NameFacts& f) const {
        if (f.base >= 0) return base_[f.base].name();
        if (f.update >= 0) return update_[f.update].name();
        return listed_[f.listed];
    }
    // The name's slot, made where it is new; the caller names its version
    // at once, which is what makes the slot taken.
    NameFacts& slotFor(std::string_view name) {
        if (2 * (used_ + 1) > slots_.size()) grow(used_ + 1);
        NameFacts& f = slots_[slotOf(name)];
        if (!taken(f)) ++used_;
        return f;
    }
    // The name's slot, or the free one where it would go.
    size_t slotOf(std::string_view name) const {
        size_t mask = slots_.size() - 1;
        for (size_t i = std::hash<std::string_view>()(name) & mask;; i = (i + 1) & mask)
            if (!taken(slots_[i]) || nameOf(slots_[i]) == name) return i;
    }
    // At most half full.
    void grow(size_t names) {
        size_t size = 16;
        while (size < 2 * names) size *= 2;
        if (size <= slots_.size()) return;
        std::vector<NameFacts> old(size);
        old.swap(slots_);
        for (const NameFacts& f : old)
            if (taken(f)) slots_[slotOf(nameOf(f))] = f;
    }
    // Their elements, which a move of their vector leaves where they are
    // (the update's members move into the plan while the table is in use).
    const BaseMember* base_;
    const BaseMember* update_;
    const std::string* listed_;
    std::vector<NameFacts> slots_;
    size_t used_ = 0;
};

}  // namespace

namespace {

CarryPlan planFrom(UpdateMembers& update, const CarryRequest& request) {
    const CategoryFiles& files = *request.files;
    const BaseCategory& base = *request.base;
    const int64_t count = request.count;
    CarryPlan plan;
    // The modder's list; one not there removes nothing and adds nothing.
    bool whole = false;
    std::vector<std::string> modders = namesIn(files.list, &whole);
    if (!whole && lastFileProblem().trouble != FileTrouble::Missing)
        fail(couldNotRead(files.list), files.list, lastFileProblem());
    if (!whole) {
        modders.clear();
        for (const BaseMember& m : base.members) modders.emplace_back(m.name());
    }
    NameTable names(base.members, update.named(), modders);
    for (size_t i = 0; i < base.members.size(); ++i) names.inBase(static_cast<int32_t>(i));
    for (size_t i = 0; i < modders.size(); ++i) names.inList(static_cast<int32_t>(i));
    for (size_t i = 0; i < update.named().size(); ++i) names.inUpdate(static_cast<int32_t>(i));

    // The modder's file of each listed name the base or the update holds,
    // by its sum (length -1 where there is none): looked at on the threads
    // the second unpack's comparisons use.
    std::vector<int32_t> wanted;  // by the line of the modder's list
    for (const std::string& name : modders) {
        NameFacts& f = names.at(name);
        if ((f.base >= 0 || f.update >= 0) && f.looked < 0) {
            f.looked = static_cast<int32_t>(wanted.size());
            wanted.push_back(f.listed);
        }
    }
    std::vector<LooseSum> sums(wanted.size());
    forEachMember(wanted.size(), [&](size_t i) {
        thread_local std::vector<char> buffer;
        std::string path = memberPath(files.category, modders[static_cast<size_t>(wanted[i])]);
        // Only read: one that cannot be is looked at the ordinary way, for
        // why (a folder, a file in use).
        File file = File::open(path, OpenMode::Compared);
        if (!file.isOpen() && file.problem().trouble == FileTrouble::Missing) return;  // length -1
        if (file.isOpen()) sums[i] = looseSumOf(file, buffer);
        if (sums[i].length >= 0) return;
        file = File::open(path, OpenMode::Read);
        if (!file.isOpen() && file.problem().trouble == FileTrouble::Missing) return;
        if (file.isOpen()) sums[i] = looseSumOf(file, buffer);
        if (sums[i].length < 0) failMember(files.category, path, file.problem());
    });
    plan.update = update.take();
    const LooseSum none;
    auto modders_ = [&](const NameFacts& f) -> const LooseSum& {
        return f.looked < 0 ? none : sums[static_cast<size_t>(f.looked)];
    };

    plan.of.assign(static_cast<size_t>(count), Ordinary);
    std::vector<bool> stays(static_cast<size_t>(count), true);  // in the list after the carry-over
    for (size_t i = 0; i < plan.update.size(); ++i) {
        const BaseMember& u = plan.update[i];
        const NameFacts& f = names.of(u.name());
        char& carry = plan.of[i];
        if (f.base < 0) {
            // Added by the update; the modder's own file of that name, where
            // the list names it, is the modder's addition.
            const LooseSum& m = f.listed >= 0 ? modders_(f) : LooseSum{};
            if (m.length < 0) continue;  // Ordinary
            carry = same(m, u) ? Keep : Conflict;
            continue;
        }
        const BaseMember& b = base.members[static_cast<size_t>(f.base)];
        if (f.listed < 0) {  // the modder removed it
            stays[i] = false;
            bool changed = !(u.length == b.length && u.crc == b.crc);
            carry = changed ? Conflict : Keep;
            continue;
        }
        const LooseSum& m = modders_(f);
        if (m.length < 0 || same(m, b)) {
            carry = same(m, u) ? Keep : Take;
            continue;
        }
        bool updateChanged = !(u.length == b.length && u.crc == b.crc);
        carry = !updateChanged || same(m, u) ? Keep : Conflict;
        if (carry == Keep) ++plan.changedKept;
    }
    for (size_t i = 0; i < plan.of.size(); ++i)
        if (plan.of[i] == Conflict) {
            std::string name(plan.update[i].name());
            plan.conflicts.push_back({name, memberPath(files.category, name), !stays[i]});
        }

    // The modder's additions, each after the nearest earlier name of the
    // modder's list that stays (whether an entry stays depends on its name
    // alone).
    std::unordered_map<std::string_view, std::vector<std::string_view>> after;  // "" for the start
    std::string_view anchor;
    for (const std::string& name : modders) {
        NameFacts& f = names.at(name);
        if (f.update >= 0 && stays[static_cast<size_t>(f.update)]) {
            anchor = name;
            continue;
        }
        if (f.base >= 0 || f.update >= 0 || f.added) continue;
        f.added = true;
        after[anchor].push_back(name);
        ++plan.addedKept;
    }
    auto addAfter = [&](std::string_view name) {
        auto it = after.find(name);
        if (it == after.end()) return;
        for (std::string_view a : it->second) {
            plan.lines += a;
            plan.lines += "\r\n";
        }
        after.erase(it);  // once, after the name's first entry
    };
    addAfter("");
    for (size_t i = 0; i < plan.update.size(); ++i) {
        if (!stays[i]) continue;
        plan.lines += plan.update[i].name();
        plan.lines += "\r\n";
        addAfter(plan.update[i].name());
    }

    // Names the update removed whose modder's file was changed: it stays.
    for (const BaseMember& b : base.members) {
        const NameFacts& f = names.of(b.name());
        if (f.update >= 0 || f.listed < 0) continue;
        const LooseSum& m = modders_(f);
        if (m.length >= 0 && !same(m, b)) plan.leftByUpdate.push_back(memberPath(files.category, std::string(b.name())));
    }
    return plan;
}

}  // namespace

std::vector<CarryPlan> planCarryOvers(EntryIndex& index, const std::vector<CarryRequest>& requests) {
    const size_t n = requests.size();
    std::vector<CarryPlan> plans(n);
    std::vector<std::exception_ptr> failures(n);
    // The index is read here alone; a request whose entries cannot be read
    // is told in its turn, after the failures of those before it.
    std::vector<std::unique_ptr<UpdateMembers>> updates(n);
    for (size_t i = 0; i < n; ++i) try {
            const CarryRequest& r = requests[i];
            updates[i] = std::make_unique<UpdateMembers>(index, r.first, r.count, *r.files, *r.blob);
        } catch (...) {
            failures[i] = std::current_exception();
        }
    auto plan = [&](size_t i) {
        if (!updates[i]) return;
        try {
            plans[i] = planFrom(*updates[i], requests[i]);
        } catch (...) {
            failures[i] = std::current_exception();
        }
    };
    // Each request but the first on a thread of its own; one that cannot
    // be had plans its request after the first, here.
    std::vector<std::thread> others(n);
    for (size_t i = 1; i < n; ++i) try {
            others[i] = std::thread(plan, i);
        } catch (const std::system_error&) {
        }
    if (n > 0) plan(0);
    for (size_t i = 1; i < n; ++i)
        if (others[i].joinable()) others[i].join();
        else plan(i);
    for (const std::exception_ptr& failure : failures)
        if (failure) std::rethrow_exception(failure);
    return plans;
}
