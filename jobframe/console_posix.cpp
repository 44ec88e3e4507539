#include <unistd.h>

#include "console.h"

bool isInteractiveTerminal(FILE* stream) { return isatty(fileno(stream)) != 0; }
