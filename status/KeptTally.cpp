/*
 * Walks the .stversions tree of a folder and adds up the number and the sizes of its regular
 * files.
 */
#include "status/KeptTally.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

std::optional<SKeptTally> tallyKeptFiles(const std::string& folderDir) {
    const fs::path kept = fs::path(folderDir) / ".stversions";
    SKeptTally tally;
    std::error_code error;
    // symlink_status does not follow a link, so a .stversions that is itself a link counts as
    // none.
    if (!fs::is_directory(fs::symlink_status(kept, error))) return tally;
    for (fs::recursive_directory_iterator it(kept, error), end; it != end; it.increment(error)) {
        if (error) return std::nullopt;
        if (!it->is_regular_file(error)) continue;
        ++tally.files;
        tally.bytes += static_cast<std::int64_t>(it->file_size(error));
    }
    if (error) return std::nullopt;
    return tally;
}
