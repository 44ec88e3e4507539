/*
 * Each step of a run is guarded by the current state, so a repeated activation or timer cannot
 * start the job twice.
 */
#include "run_control.h"

bool RunControl::activated() {
    if (state_ != RunState::Loaded) return false;
    state_ = RunState::Armed;
    return true;
}

bool RunControl::startTimerFired() {
    if (state_ != RunState::Armed) return false;
    state_ = RunState::Running;
    return true;
}

void RunControl::jobFinished() {
    // The state stays Running, so a close is still refused until jobReturned().
    if (state_ == RunState::Running) finished_ = true;
}

void RunControl::jobReturned() {
    // A job that throws after finish still ends as Finished.
    if (state_ == RunState::Running) state_ = finished_ ? RunState::Finished : RunState::Failed;
}

bool RunControl::closeRequested() {
    // A running job holds the window's thread; nothing closes it midway.
    if (state_ == RunState::Running) return false;
    state_ = RunState::Closed;
    return true;
}
