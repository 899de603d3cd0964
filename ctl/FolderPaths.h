// Where a file a command touches really lies: every file `vantrel-ctl` or `vantrel-keep`
// writes, renames or removes must lie in its folder, not elsewhere through a symlink.
#pragma once

#include <filesystem>
#include <string>

// A path inside a folder as Syncthing names it: relative, not empty, no "." or ".."
// component.
bool isFolderRelativePath(const std::string& path);

// `path` lies below `dir`; both are taken as they are written (real paths, as a rule).
bool liesWithin(const std::filesystem::path& path, const std::filesystem::path& dir);

// A file at `target` would lie in `folder`, the symlinks of the directories on the way
// followed; the last of those directories need not exist yet.
bool landsInFolder(const std::filesystem::path& target, const std::filesystem::path& folder);
