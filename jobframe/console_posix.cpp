#include <signal.h>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "archive/fileio/codepage.h"
#include "console.h"
#include "stop_request.h"

bool isInteractiveTerminal(FILE* stream) { return isatty(fileno(stream)) != 0; }

void keepRunningWhenOutputCloses() { signal(SIGPIPE, SIG_IGN); }

namespace {
void onSignal(int signal) { requestStop(128 + signal); }
}  // namespace

void stopOnInterrupt() {
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // the job's reads and writes go on; it looks at the request itself
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool enterFolder(const std::string& folder, std::string& why) {
    if (chdir(folder.c_str()) == 0) return true;
    why = std::strerror(errno);
    return false;
}

std::string inTerminalCharset(const std::string& text, FILE*) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return utf8FromWindows1252(text);
    return text;  // most lines: no conversion
}
