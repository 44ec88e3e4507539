// A request to stop the job early, made by Ctrl-C or SIGTERM in the
// terminal programs (the window takes no input while its job runs). A job
// that can stop cleanly looks at it at its safe points (stopIfRequested(),
// jobs/job_steps.h); the terminal front end ends with the status the
// request carries.
#pragma once

// Safe to call from a signal handler.
void requestStop(int exitStatus);
bool stopRequested();
// 130 after Ctrl-C, 143 after SIGTERM; 0 when nothing asked.
int stopExitStatus();
