/*
 * Finds the node's paths from the directory of the running executable, or from an override set in
 * its place. Configuration paths climb two levels from there and are simplified as text; programs
 * are looked for beside the executable first and on PATH after that. Data directories are made
 * level by level, so that each new one gets the private mode.
 */
#include "FileUtil.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace qor_public {
namespace {

const fs::perms kPrivateDirPerms =
    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec;  // 0750

// Guards the override, which one thread may replace while another asks for a path.
std::mutex g_moduleDirMutex;
std::string g_moduleDirOverride;

std::string executableDir() {
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    return error ? std::string(".") : exe.parent_path().string();
}

std::string findOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty PATH entry traditionally means the current directory; it is not searched here.
        if (dir.empty()) continue;
        const fs::path candidate = fs::path(dir) / name;
        if (CFileUtil::isExecutableFile(candidate.string())) return candidate.string();
    }
    return std::string();
}

// Creates `dir` and its missing parents for the owner and its group only, whatever
// the umask; directories that exist keep their mode. A failure shows when the
// directory is used.
void createPrivateDirectories(const fs::path& dir) {
    std::error_code error;
    // The recursion ends at the first ancestor that exists, or at the empty parent of a relative
    // path.
    if (dir.empty() || fs::exists(dir, error)) return;
    createPrivateDirectories(dir.parent_path());
    // True only when this call made the directory, so one that another process made in the
    // meantime keeps its mode.
    if (fs::create_directory(dir, error)) {
        fs::permissions(dir, kPrivateDirPerms, fs::perm_options::replace, error);
    }
}

}  // namespace

std::string CFileUtil::getCurModuleDir() {
    std::lock_guard<std::mutex> lock(g_moduleDirMutex);
    return g_moduleDirOverride.empty() ? executableDir() : g_moduleDirOverride;
}

void CFileUtil::setCurModuleDir(const std::string& dir) {
    std::lock_guard<std::mutex> lock(g_moduleDirMutex);
    g_moduleDirOverride = dir;
}

// Works on the text alone, without following symbolic links or asking whether anything exists.
// "/r/app/bin/../../cfg/x" becomes "/r/cfg/x", "a/.." becomes ".", and an empty path stays empty.
std::string CFileUtil::getSimplePath(const std::string& path) {
    if (path.empty()) return path;
    const bool absolute = path.front() == '/';
    std::vector<std::string> parts;
    std::istringstream segments(path);
    std::string segment;
    while (std::getline(segments, segment, '/')) {
        if (segment.empty() || segment == ".") continue;
        // A ".." removes the part before it, unless that is itself a ".." that was kept.
        if (segment == ".." && !parts.empty() && parts.back() != "..") {
            parts.pop_back();
        } else if (segment != ".." || !absolute) {
            parts.push_back(segment);
        }
    }
    std::string simple = absolute ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) simple += '/';
        simple += parts[i];
    }
    return simple.empty() ? "." : simple;
}

std::string CFileUtil::getPathOfCfgFile(const std::string& name, const std::string& area) {
    return getSimplePath(getCurModuleDir() + "/../../cfg/" + area) + "/" + name;
}

bool CFileUtil::isExecutableFile(const std::string& path) {
    std::error_code error;
    // Directories usually carry the execute bit too, hence the test for a regular file.
    return fs::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

std::string CFileUtil::getPathOfBinFile(const std::string& name) {
    const std::string installed = getCurModuleDir() + "/" + name;
    if (isExecutableFile(installed)) return installed;
    const std::string onPath = findOnPath(name);
    return onPath.empty() ? installed : onPath;
}

CNodeLayout CFileUtil::getNodeLayout() {
    return CNodeLayout(CNodeLayout::dataDirOf(getCurModuleDir()));
}

std::string CFileUtil::makeDataDir(const std::string& dir) {
    createPrivateDirectories(dir);
    return dir;
}

}  // namespace qor_public
