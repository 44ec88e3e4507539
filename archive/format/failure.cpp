#include "failure.h"

#include "archive/fileio/file_holders.h"
#include "archive/fileio/file_paths.h"
#include "archive/platform/letter_case.h"
#include "messages.h"

FileProblem seenAtRefusal(const std::string& path, FileProblem reason) {
    // On Linux only our tools lock the set's files: the one that holds it
    // is found under /proc, and said by what it does.
    if (reason.trouble == FileTrouble::InUse && reason.detail.empty() && foldCase(path.substr(0, 5)) == "data\\")
        reason.detail = otherHolderOf({path}).program;
    if (reason.trouble == FileTrouble::Denied && isWriteProtectedFile(path)) reason.trouble = FileTrouble::WriteProtected;
    return reason;
}

namespace {
[[noreturn]] void failAs(std::string shown, const std::string& path, FileProblem reason, const std::string& then) {
    if (!then.empty()) shown += "\n" + then;
    throw JobFailure{std::move(shown), path, std::move(reason)};
}
}  // namespace

void fail(const std::string& message, const std::string& path, FileProblem reason, const std::string& then) {
    reason = seenAtRefusal(path, std::move(reason));
    std::string shown = withReason(message, path, reason);  // before reason is moved on
    failAs(std::move(shown), path, std::move(reason), then);
}

void failMember(Category category, const std::string& path, FileProblem reason, const std::string& then) {
    reason = seenAtRefusal(path, std::move(reason));
    std::string shown = memberFailure(category, path, reason);
    failAs(std::move(shown), path, std::move(reason), then);
}
