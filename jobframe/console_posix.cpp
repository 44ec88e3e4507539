#include <signal.h>
#include <unistd.h>

#include "console.h"

bool isInteractiveTerminal(FILE* stream) { return isatty(fileno(stream)) != 0; }

void keepRunningWhenOutputCloses() { signal(SIGPIPE, SIG_IGN); }
