#include "failure.h"

#include "archive/fileio/file_holders.h"
#include "archive/platform/letter_case.h"
#include "messages.h"

FileProblem withHolder(const std::string& path, FileProblem reason) {
    // On Linux only our tools lock the set's files: the one that holds it
    // is found under /proc, and said by what it does.
    if (reason.trouble == FileTrouble::InUse && reason.detail.empty() && foldCase(path.substr(0, 5)) == "data\\")
        reason.detail = otherHolderOf({path}).program;
    return reason;
}

void fail(const std::string& message, const std::string& path, FileProblem reason, const std::string& then) {
    reason = withHolder(path, std::move(reason));
    std::string shown = withReason(message, path, reason);
    if (!then.empty()) shown += "\n" + then;
    throw JobFailure{std::move(shown), path, std::move(reason)};
}
