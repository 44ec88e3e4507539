/*
 * Returns a plain copy, since backslashes are already right on Windows.
 */
#include "shown_path.h"

std::string shownPath(const std::string& path) { return path; }
