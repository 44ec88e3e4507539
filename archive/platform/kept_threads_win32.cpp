#include "kept_threads.h"

namespace sys {
void aroundFork(void (*)(), void (*)()) {}  // no fork() here
}  // namespace sys
