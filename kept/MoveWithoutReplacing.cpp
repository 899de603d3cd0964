/*
 * Tries the ways to move in turn, going on to the next only when errno says the last cannot serve
 * here: renameat2, then link and unlink, then copyAcross. `error` is set for Failed but not for
 * Taken, a difference keepFile needs because a set error ends its tries.
 */
#include "kept/MoveWithoutReplacing.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

MoveResult copyAcross(const fs::path& from, const fs::path& to, std::error_code& error) {
    if (!fs::copy_file(from, to, fs::copy_options::none, error)) {
        if (error != std::errc::file_exists) return MoveResult::Failed;
        error.clear();
        return MoveResult::Taken;
    }
    fs::last_write_time(to, fs::last_write_time(from, error), error);
    fs::remove(from, error);
    return error ? MoveResult::Failed : MoveResult::Moved;
}

}  // namespace

MoveResult moveWithoutReplacing(const fs::path& from, const fs::path& to, std::error_code& error) {
    int result = renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // A file system without the no-replace rename: a link fails as well on a taken name.
        result = link(from.c_str(), to.c_str());
        if (result == 0) result = unlink(from.c_str());
    }
    if (result == 0) return MoveResult::Moved;
    // errno comes from whichever call failed last; rename and link both give EEXIST for a taken
    // name and EXDEV across file systems.
    if (errno == EEXIST) return MoveResult::Taken;
    if (errno == EXDEV) return copyAcross(from, to, error);
    error = std::error_code(errno, std::generic_category());
    return MoveResult::Failed;
}
