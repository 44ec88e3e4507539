// Letter case as every comparison of names here folds it: the ASCII
// letters, each to its small letter. (The file layer on POSIX folds the
// code page's letters of a name on top of these, names_posix.cpp.)
#pragma once

#include <string>

inline char smallLetter(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// ASCII letters in lower case.
inline std::string foldCase(std::string name) {
    for (char& c : name) c = smallLetter(c);
    return name;
}
