// The little the terminal front end needs from the platform.
#pragma once

#include <cstdio>

// True when the stream is an interactive terminal that takes ANSI escapes
// (on Windows, once virtual terminal output could be switched on).
bool isInteractiveTerminal(FILE* stream);
