/*
 * Hands the two fork() hooks to pthread_atfork.
 */
#include <pthread.h>

#include "kept_threads.h"

namespace sys {
// The parent gets no handler: its pool starts threads again on demand.
void aroundFork(void (*before)(), void (*inChild)()) { pthread_atfork(before, nullptr, inChild); }
}  // namespace sys
