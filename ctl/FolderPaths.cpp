/*
 * Tests whether a path stays inside a folder, going by the text alone except in landsInFolder,
 * which resolves symlinks on the disk first.
 */
#include "ctl/FolderPaths.h"

#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

bool isFolderRelativePath(const std::string& path) {
    if (path.empty() || path.front() == '/') return false;
    std::istringstream components(path);
    for (std::string component; std::getline(components, component, '/');) {
        if (component == "." || component == "..") return false;
    }
    return true;
}

bool liesWithin(const fs::path& path, const fs::path& dir) {
    const fs::path relative = path.lexically_relative(dir);
    return !relative.empty() && *relative.begin() != "..";
}

bool landsInFolder(const fs::path& target, const fs::path& folder) {
    std::error_code error;
    const fs::path real = fs::canonical(folder, error);
    if (error) return false;
    // Only the parent is resolved. A symlink as the last component is not followed, just as rename
    // and remove act on the link itself.
    const fs::path parent = fs::weakly_canonical(target.parent_path(), error);
    return !error && (parent == real || liesWithin(parent, real));
}
