// The look for another holder of a file on Windows: none is made, since
// the system itself refuses our exclusive open of a file another program
// holds.
#include <string>
#include <vector>

#include "file_base.h"
#include "holders.h"
#include "file_sys.h"

namespace sys {

// Not asked on Windows, where our exclusive open is itself the answer.
bool isOnlyOpening(intptr_t) { return false; }

}  // namespace sys

FileHolder otherHolderOf(const std::vector<std::string>&) { return {}; }
