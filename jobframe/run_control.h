// The life of one run, shared by the window and the terminal front end:
// the job starts once, after the first activation and the start timer, and
// the program ends by the close timer after a finished job or when the user
// closes a window that is not busy.
#pragma once

enum class RunState { Loaded, Armed, Running, Finished, Failed, Closed };

class RunControl {
public:
    RunState state() const { return state_; }

    // The window received the focus. True only the first time: arm the
    // start timer now.
    bool activated();
    // The start timer fired. True when the job is to run now.
    bool startTimerFired();
    // The job called finish.
    void jobFinished();
    // The job returned (after finish, or after a failure).
    void jobReturned();
    // The close timer fired, or the user closed the window. True when the
    // program is to end now.
    bool closeRequested();

    // 0 when the job finished, 1 otherwise.
    int exitCode() const { return finished_ ? 0 : 1; }

private:
    RunState state_ = RunState::Loaded;
    bool finished_ = false;
};
