/*
 * Builds a uniquely named directory tree, points the platform's module directory at its app/bin,
 * and removes the tree on destruction. The file helpers let tests fill and read it.
 */
#include "TempRoot.h"

#include "platform/FileUtil.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testutils {

TempRoot::TempRoot() {
    std::string pattern = (fs::temp_directory_path() / "vantrel-root-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern then holds the real path.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_strPath = pattern;
    for (const char* dir : {"app/bin", "cfg/platform", "cfg/product", "data"}) {
        fs::create_directories(fs::path(m_strPath) / dir);
    }
    qor_public::CFileUtil::setCurModuleDir(binDir());
}

TempRoot::~TempRoot() {
    qor_public::CFileUtil::setCurModuleDir("");
    std::error_code ignored;
    // Tests make entries unwritable on purpose; give them back before removal.
    for (auto it = fs::recursive_directory_iterator(m_strPath, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        // A directory gets its rights back before the iterator's next step enters it. Errors go to
        // ignored, since a destructor must not throw.
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(m_strPath, ignored);
}

std::string TempRoot::cfgFile(const std::string& area, const std::string& name) const {
    return m_strPath + "/cfg/" + area + "/" + name;
}

// relPath must be relative, as an absolute path would replace the root in the join.
void TempRoot::writeFile(const std::string& relPath, const std::string& content, int mode) const {
    const fs::path file = fs::path(m_strPath) / relPath;
    fs::create_directories(file.parent_path());
    // The temporary stream closes with this statement, so the content is written before chmod,
    // which sets the mode regardless of the umask.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
    ::chmod(file.c_str(), static_cast<mode_t>(mode));
}

// Takes a full path, unlike writeFile; an unreadable file gives an empty string.
std::string TempRoot::readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace testutils
