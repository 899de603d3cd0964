#include "ctl/RestoreKept.h"

#include "ctl/FolderPaths.h"
#include "kept/KeepFile.h"
#include "kept/KeptVersions.h"
#include "node/CounterFile.h"
#include "node/NodeLayout.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace {

bool sameContent(const fs::path& a, const fs::path& b) {
    std::error_code error;
    if (fs::file_size(a, error) != fs::file_size(b, error) || error) return false;
    std::ifstream first(a, std::ios::binary);
    std::ifstream second(b, std::ios::binary);
    return std::equal(std::istreambuf_iterator<char>(first), std::istreambuf_iterator<char>(),
                      std::istreambuf_iterator<char>(second));
}

class CRestorer {
public:
    CRestorer(const fs::path& folder, bool keepCurrent, std::int64_t nowMs)
        : m_folder(folder), m_kept(folder / kKeptDir), m_bKeepCurrent(keepCurrent), m_nowMs(nowMs) {}

    void restore(const CKeptFileDTO& file, SRestoreOutcome& outcome) {
        const std::string& path = file.path;
        const fs::path source = m_kept / file.keptAs;
        const fs::path target = m_folder / path;
        std::string why;
        if (!checkSource(source, why) || !checkTarget(target, why)) {
            outcome.failed.push_back(path + ": " + why);
            return;
        }
        std::error_code error;
        if (fs::symlink_status(target, error).type() != fs::file_type::not_found) {
            if (sameContent(source, target)) {
                outcome.skipped.push_back(path + ": already there with this content");
                return;
            }
            if (!m_bKeepCurrent) {
                outcome.skipped.push_back(path + ": exists with other content; not overwritten");
                return;
            }
            std::string keptAs;
            if (!keepFile(m_folder.string(), path, m_nowMs, keptAs, why)) {
                outcome.failed.push_back(path + ": the file there cannot be kept: " + why);
                return;
            }
            ++outcome.keptInTheWay;
        }
        fs::create_directories(target.parent_path(), error);
        if (!error) fs::rename(source, target, error);
        if (error) {
            outcome.failed.push_back(path + ": " + error.message());
            return;
        }
        outcome.restored.push_back(path);
    }

private:
    // The kept copy is a regular file, no symlink, so where it really lies is where its
    // directory does: that is resolved once per directory (a restore of 150,000 files
    // takes them from a few hundred).
    bool checkSource(const fs::path& source, std::string& why) {
        std::error_code error;
        if (fs::symlink_status(source, error).type() != fs::file_type::regular) {
            why = "no kept copy at " + source.string();
            return false;
        }
        const fs::path dir = source.parent_path();
        auto known = m_mapSourceDirs.find(dir.native());
        if (known == m_mapSourceDirs.end()) {
            // Against the folder's own .stversions: canonical(m_kept) would follow a
            // .stversions that is itself a symlink and so accept a file from elsewhere.
            const fs::path keptDir = fs::canonical(m_folder, error) / kKeptDir;
            const fs::path real = error ? fs::path() : fs::canonical(dir, error);
            const bool inside = !error && (real == keptDir || liesWithin(real, keptDir));
            known = m_mapSourceDirs.emplace(dir.native(), inside).first;
        }
        if (!known->second) why = "its kept copy lies outside the folder";
        return known->second;
    }

    // The directories on the way may not exist yet; those that do must lead into the
    // folder. Once per directory: the restore itself makes only real directories.
    bool checkTarget(const fs::path& target, std::string& why) {
        const std::string dir = target.parent_path().native();
        auto known = m_mapTargetDirs.find(dir);
        if (known == m_mapTargetDirs.end()) {
            known = m_mapTargetDirs.emplace(dir, landsInFolder(target, m_folder)).first;
        }
        if (!known->second) why = "it would lie outside the folder (through a symlink)";
        return known->second;
    }

    fs::path m_folder;
    fs::path m_kept;
    bool m_bKeepCurrent;
    std::int64_t m_nowMs;
    std::map<std::string, bool> m_mapSourceDirs;  // kept copies' directories: in .stversions
    std::map<std::string, bool> m_mapTargetDirs;  // targets' directories: in the folder
};

}  // namespace

SRestoreOutcome restoreKeptFiles(const std::string& folderDir,
                                 const std::vector<CKeptFileDTO>& files, bool keepCurrent,
                                 std::int64_t nowMs) {
    SRestoreOutcome outcome;
    CRestorer restorer(folderDir, keepCurrent, nowMs);
    for (const CKeptFileDTO& file : files) restorer.restore(file, outcome);
    return outcome;
}

bool countRestore(const std::string& dataDir, const SRestoreOutcome& outcome, std::string& error) {
    const CNodeLayout layout(dataDir);
    const std::pair<std::string, std::int64_t> counts[] = {
        {layout.restoredFilesCount(), static_cast<std::int64_t>(outcome.restored.size())},
        {layout.keptFilesCount(), outcome.keptInTheWay},
    };
    bool counted = true;
    for (const auto& count : counts) {
        std::string failure;
        if (count.second > 0 && !addToCounterFile(count.first, count.second, failure)) {
            error += (counted ? "" : "; ") + failure;
            counted = false;
        }
    }
    return counted;
}
