// The command line of vantrel-ctl: a verb, its folder and its options.
#pragma once

#include "ctl/FolderPaths.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class CtlVerb { Deleted, Restore, Clear, Rebuild, Conflicts, Resolve };

struct SCtlArgs {
    CtlVerb verb = CtlVerb::Deleted;
    std::string folder;
    std::optional<std::int64_t> sinceS;  // --since: only what was kept this recently
    std::vector<std::string> paths;      // restore: only these files (or directories);
                                         // resolve: the one file
    std::optional<std::int64_t> atMs;    // restore --at: the version kept at this time
    bool json = false;                   // deleted, conflicts: one JSON object
    bool allFolders = false;             // resolve --all
    std::string keep;                    // resolve: current, newest or a copy's name
    bool force = false;                  // rebuild: also a folder not lost, or holding files
};

extern const char* const kCtlUsage;

// False, with `error` saying what is wrong, for a command line to answer with the usage.
bool parseCtlArgs(const std::vector<std::string>& args, SCtlArgs& parsed, std::string& error);

// "90s", "10m", "2h", "3d": seconds; nothing for anything else.
std::optional<std::int64_t> parseDurationS(const std::string& text);
