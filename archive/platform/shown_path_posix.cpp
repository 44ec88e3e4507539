/*
 * Swaps every backslash for a slash, in a copy, leaving the caller's path alone.
 */
#include "shown_path.h"

std::string shownPath(const std::string& path) {
    std::string shown = path;
    for (char& c : shown)
        if (c == '\\') c = '/';
    return shown;
}
