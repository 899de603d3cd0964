// A rename that never replaces what lies at its target: the kernel's no-replace rename,
// or a link and an unlink where the file system lacks it, or a copy where the target
// lies on another file system (the original goes once the copy is whole). The check
// for a taken name is the rename itself, so nothing that appears at the target
// meanwhile is ever overwritten.
#pragma once

#include <filesystem>
#include <system_error>

enum class MoveResult { Moved, Taken, Failed };

// Moves `from` to `to`; Taken, moving nothing, when `to` exists; Failed with `error`.
MoveResult moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to,
                                std::error_code& error);
