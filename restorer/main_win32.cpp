/*
 * Runs the restorer in a window, opened as Windows' show command asks.
 */
#include <windows.h>

#include "face.h"
#include "jobframe/window.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int showCommand) { return runWindow(kRestorerFace, showCommand); }
