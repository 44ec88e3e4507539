// The little the terminal front end needs from the platform.
#pragma once

#include <cstdio>
#include <string>

// True when the stream is an interactive terminal that takes ANSI escapes
// (on Windows, once virtual terminal output could be switched on; on POSIX
// a terminal whose TERM is one of the kinds known to take them: not "dumb",
// nor one we do not know).
bool isInteractiveTerminal(FILE* stream);

// The width of the terminal on stream in columns, 0 when it has none.
int terminalColumns(FILE* stream);
// From now on a change of the terminal's size is noted (SIGWINCH on POSIX).
void watchTerminalSize();
// True once after each change of the terminal's size since the last call
// (Windows: never; terminalColumns is asked at each redraw there).
bool terminalWasResized();

// True when a write to stream failed with error (errno) because it is a
// pipe whose reader has gone.
bool readerHasGone(FILE* stream, int error);

// Output that nobody reads any more (a closed pipe) must not end the job
// halfway through writing the archive set: writes to it just fail.
void keepRunningWhenOutputCloses();

// Ctrl-C and SIGTERM (a console's Ctrl-C, Ctrl-Break and close on Windows)
// no longer end the process at once: they request a stop, which the job
// takes at its next safe point.
void stopOnInterrupt();

// Makes folder the working directory; why gets the system's reason when it
// cannot ("No such file or directory").
bool enterFolder(const std::string& folder, std::string& why);

// The program's text as the terminal shows it: the game's names are bytes
// of the Windows ANSI code page, which a POSIX terminal shows as UTF-8 and
// a Windows console in its own code page.
std::string inTerminalCharset(const std::string& text, FILE* stream);
