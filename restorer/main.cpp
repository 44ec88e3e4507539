/*
 * Runs the restorer in a terminal; runTerminal's result becomes the exit code.
 */
#include "face.h"
#include "jobframe/terminal.h"

int main(int argc, char** argv) { return runTerminal(kRestorerFace, argc, argv); }
