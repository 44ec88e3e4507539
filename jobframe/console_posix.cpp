#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "archive/platform/codepage.h"
#include "archive/platform/letter_case.h"
#include "console.h"
#include "stop_request.h"

namespace {
// Without a terminfo database to ask (the programs carry no library), the
// kinds of terminal that move the cursor and clear a line by the ANSI
// escapes: every terminal emulator of the last decades calls itself one of
// these. Any other (dumb, emacs, or one we do not know) gets plain lines.
bool takesAnsiEscapes(const char* term) {
    if (term == nullptr) return false;
    static const char* const kKinds[] = {"xterm", "vt1",    "vt2",     "vt3",   "vt4",     "vt5",  "linux",
                                         "screen", "tmux",  "rxvt",    "konsole", "gnome", "alacritty",
                                         "kitty",  "foot",  "st-",     "putty", "cygwin",  "ansi", "wezterm",
                                         "contour", "iterm", "vte",    "eterm", "mlterm",  "ms-terminal", "mintty"};
    std::string kind = foldCase(term);
    if (kind == "st") return true;
    for (const char* known : kKinds)
        if (kind.rfind(known, 0) == 0) return true;
    return false;
}

volatile sig_atomic_t resized = 0;
void onResize(int) { resized = 1; }
}  // namespace

bool isInteractiveTerminal(FILE* stream) {
    return isatty(fileno(stream)) != 0 && takesAnsiEscapes(std::getenv("TERM"));
}

int terminalColumns(FILE* stream) {
    struct winsize size {};
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

void watchTerminalSize() {
    struct sigaction action {};
    action.sa_handler = onResize;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &action, nullptr);
}

bool terminalWasResized() {
    if (!resized) return false;
    resized = 0;
    return true;
}

bool readerHasGone(FILE*, int error) { return error == EPIPE; }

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
