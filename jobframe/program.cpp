/*
 * String helpers for the title and the exception text that the front ends show.
 */
#include "program.h"

#include "archive/platform/letter_case.h"

std::string exceptionDisplayText(const std::string& message) {
    // The cast makes bytes from 0x80 up sort after "."; a final "!" or ")" gets nothing added.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
    return message;
}

std::string applicationTitle(const std::string& executablePath) {
    size_t slash = executablePath.find_last_of("\\/");
    std::string name = slash == std::string::npos ? executablePath : executablePath.substr(slash + 1);
    size_t dot = name.find_last_of('.');
    // A leading dot starts no extension: ".tool" stays whole.
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return name.empty() ? name : name.substr(0, 1) + foldCase(name.substr(1));
}
