// A small state file replaced whole: written aside and renamed over the old one, so a
// reader or a crash finds one whole file or the other.
#pragma once

#include <string>

// False, logged, when the file could not be written or replaced.
bool replaceFile(const std::string& path, const std::string& content);
