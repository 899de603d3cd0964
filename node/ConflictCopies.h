// The conflict copies Syncthing leaves beside a file both sides changed:
// "<name>.sync-conflict-<YYYYMMDD>-<HHMMSS>-<short device id><ext>", where <ext> is the
// original name's last extension (none for a name without one), in the file's own
// directory. The short device id is the first group of the device id whose edit lost.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct SConflictCopy {
    std::string path;      // the copy, relative to the folder
    std::string original;  // the file it is a copy of, relative to the folder
    std::string madeAt;    // "YYYY-MM-DD HH:MM:SS", when Syncthing made the copy
    std::string shortId;   // the device whose edit the copy holds
};

// The copy a folder-relative path names; nothing for any other name (one that merely
// contains "conflict", say).
std::optional<SConflictCopy> parseConflictCopy(const std::string& path);

// Every conflict copy below `folderDir`, sorted by path; Syncthing's own entries
// (.stfolder, .stversions) are not looked into.
std::vector<SConflictCopy> findConflictCopies(const std::string& folderDir);
