// Writes a folder's ".stignore". Anyone who can write into a synchronised folder can
// put a symbolic link there: the file is written as a new file and renamed over the
// old name, so a link in its place is replaced, never followed.
#pragma once

#include <string>
#include <vector>

// One pattern per line, then an empty line. False when the file could not be written
// (the reason is logged).
bool writeIgnoreFile(const std::string& dir, const std::vector<std::string>& patterns);
