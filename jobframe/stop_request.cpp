/*
 * One atomic holds the requested exit status: 0 means none, the latest request wins.
 */
#include "stop_request.h"

#include <atomic>

namespace {
std::atomic<int> requestedStatus{0};
}

void requestStop(int exitStatus) { requestedStatus.store(exitStatus); }
bool stopRequested() { return requestedStatus.load() != 0; }
int stopExitStatus() { return requestedStatus.load(); }
