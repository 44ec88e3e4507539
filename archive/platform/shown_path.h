// A path as the tools' own texts show it. The tools name every file as the
// Windows programs always have ("DATA\txt.zub", "unpack-backup\20261218-041103"),
// which a POSIX shell would take for another name; there it is shown with
// "/". The fixed texts the Windows programs show (the progress lines and the
// "Could not open ...!" messages) keep the Windows spelling everywhere.
#pragma once

#include <string>

std::string shownPath(const std::string& path);
