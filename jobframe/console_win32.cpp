#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>

#include "archive/platform/codepage.h"
#include "console.h"
#include "stop_request.h"
#include "wide_text.h"

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

bool isInteractiveTerminal(FILE* stream) {
    if (!_isatty(_fileno(stream))) return false;
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    if (!GetConsoleMode(h, &mode)) return false;
    return SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

int terminalColumns(FILE* stream) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    if (!GetConsoleScreenBufferInfo(handle, &info)) return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

void watchTerminalSize() {}
bool terminalWasResized() { return false; }

// A closed pipe fails the write on Windows; no signal ends the process.
void keepRunningWhenOutputCloses() {}

// The C runtime leaves no telling errno after a write to a pipe whose reader
// has gone (ERROR_NO_DATA): a failed write to a pipe is taken for that.
bool readerHasGone(FILE* stream, int error) {
    auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    return error == EPIPE || GetFileType(handle) == FILE_TYPE_PIPE;
}

namespace {
BOOL WINAPI onConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    requestStop(130);  // as a POSIX shell reports Ctrl-C
    return TRUE;
}
}  // namespace

void stopOnInterrupt() { SetConsoleCtrlHandler(onConsoleEvent, TRUE); }

bool enterFolder(const std::string& folder, std::string& why) {
    if (SetCurrentDirectoryA(folder.c_str())) return true;
    DWORD error = GetLastError();
    why = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? "No such file or directory"
          : error == ERROR_ACCESS_DENIED                                 ? "Permission denied"
          : error == ERROR_DIRECTORY                                     ? "Not a directory"
                                                                         : "error " + std::to_string(error);
    return false;
}

std::string inTerminalCharset(const std::string& text, FILE* stream) {
    // ASCII reads the same in every code page: no need to ask the console
    // (a call to Wine's server per line there).
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }) &&
        text.find(kUtf8Begin) == std::string::npos)
        return text;
    // Into a file or a pipe the bytes go in the ANSI code page, as other
    // Windows tools write them; a marked UTF-8 run (the working folder) too,
    // as near as that code page comes.
    UINT console = GetConsoleOutputCP();
    DWORD mode = 0;
    auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    bool toConsole = console != 0 && GetConsoleMode(handle, &mode);
    if (text.find(kUtf8Begin) == std::string::npos && (!toConsole || console == GetACP())) return text;
    return inCodePage(wideText(text), toConsole ? console : CP_ACP);
}
