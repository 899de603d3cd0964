// Paths of the node's install root: ROOT/app/bin holds the executable,
// ROOT/cfg/<area> the configuration, ROOT/data the data.
#pragma once

#include "node/NodeLayout.h"

#include <string>

namespace qor_public {

class CFileUtil {
public:
    // Directory of the running executable, without a trailing separator.
    static std::string getCurModuleDir();
    // Replaces what getCurModuleDir answers; for a process that hosts the code
    // outside an install root (tests). An empty text restores the executable's
    // directory.
    static void setCurModuleDir(const std::string& dir);

    // Resolves ".", ".." and repeated separators; keeps a relative path relative.
    static std::string getSimplePath(const std::string& path);
    // ROOT/cfg/<area>/<name>.
    static std::string getPathOfCfgFile(const std::string& name, const std::string& area);
    // A regular file this process may execute.
    static bool isExecutableFile(const std::string& path);
    // ROOT/app/bin/<name> when it exists and is executable, else the first
    // executable <name> on PATH, else ROOT/app/bin/<name> (which will fail to run).
    static std::string getPathOfBinFile(const std::string& name);
    // The paths of the node this executable is installed in.
    static CNodeLayout getNodeLayout();
    // `dir` (one of ROOT/data's), created with its parents (mode 0750) when missing.
    static std::string makeDataDir(const std::string& dir);
};

}  // namespace qor_public
