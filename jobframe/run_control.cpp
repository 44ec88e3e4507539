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
    if (state_ == RunState::Running) finished_ = true;
}

void RunControl::jobReturned() {
    if (state_ == RunState::Running) state_ = finished_ ? RunState::Finished : RunState::Failed;
}

bool RunControl::closeRequested() {
    // A running job holds the window's thread; nothing closes it midway.
    if (state_ == RunState::Running) return false;
    state_ = RunState::Closed;
    return true;
}

#include "archive/fileio/letter_case.h"
#include "program.h"

std::string exceptionDisplayText(const std::string& message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
    return message;
}

std::string applicationTitle(const std::string& executablePath) {
    size_t slash = executablePath.find_last_of("\\/");
    std::string name = slash == std::string::npos ? executablePath : executablePath.substr(slash + 1);
    size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return name.empty() ? name : name.substr(0, 1) + foldCase(name.substr(1));
}
