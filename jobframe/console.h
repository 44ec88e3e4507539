// The little the terminal front end needs from the platform.
#pragma once

#include <cstdio>
#include <string>

// True when the stream is an interactive terminal that takes ANSI escapes
// (on Windows, once virtual terminal output could be switched on).
bool isInteractiveTerminal(FILE* stream);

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
