#include "ctl/RestoreKept.h"

#include "ctl/FolderPaths.h"
#include "kept/KeepFile.h"
#include "kept/KeptVersions.h"
#include "kept/MoveWithoutReplacing.h"
#include "node/CounterFile.h"
#include "node/NodeLayout.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <system_error>
#include <thread>
#include <utility>

namespace fs = std::filesystem;

namespace {

bool sameContent(const fs::path& a, const fs::path& b) {
    std::error_code error;
    // Equal sizes are required first because std::equal reads the second stream for as long as the
    // first lasts. A file whose size cannot be read, such as a directory, counts as different.
    if (fs::file_size(a, error) != fs::file_size(b, error) || error) return false;
    std::ifstream first(a, std::ios::binary);
    std::ifstream second(b, std::ios::binary);
    return std::equal(std::istreambuf_iterator<char>(first), std::istreambuf_iterator<char>(),
                      std::istreambuf_iterator<char>(second));
}

enum class Kind { Restored, Skipped, Failed };

// One file's outcome: its path, with why for a skip or failure.
struct SResult {
    Kind kind = Kind::Failed;
    std::string text;
    bool keptInTheWay = false;  // the file at the path was kept as a version first
};

SResult failed(const std::string& path, const std::string& why) {
    return {Kind::Failed, path + ": " + why};
}

class CRestorer {
public:
    CRestorer(const fs::path& folder, bool keepCurrent, std::int64_t nowMs)
        : m_folder(folder), m_kept(folder / kKeptDir), m_bKeepCurrent(keepCurrent), m_nowMs(nowMs) {}

    SResult restore(const CKeptFileDTO& file) {
        const std::string& path = file.path;
        const fs::path source = m_kept / file.keptAs;
        const fs::path target = m_folder / path;
        std::string why;
        if (!checkSource(source, why) || !prepareTarget(target, why)) return failed(path, why);
        std::error_code error;
        switch (moveWithoutReplacing(source, target, error)) {
            case MoveResult::Moved:
                return {Kind::Restored, path};
            case MoveResult::Taken:
                return restoreOver(path, source, target);
            case MoveResult::Failed:
                break;
        }
        return failed(path, error.message());
    }

private:
    // The path holds a file again: it is never overwritten.
    SResult restoreOver(const std::string& path, const fs::path& source, const fs::path& target) {
        if (sameContent(source, target)) return {Kind::Skipped, path + ": already there with this content"};
        if (!m_bKeepCurrent) {
            return {Kind::Skipped, path + ": exists with other content; not overwritten"};
        }
        std::string keptAs;
        std::string why;
        if (!keepFile(m_folder.string(), path, m_nowMs, keptAs, why)) {
            return failed(path, "the file there cannot be kept: " + why);
        }
        std::error_code error;
        SResult result = failed(path, "written again meanwhile; not overwritten");
        switch (moveWithoutReplacing(source, target, error)) {
            case MoveResult::Moved:
                result = {Kind::Restored, path};
                break;
            case MoveResult::Taken:
                break;
            case MoveResult::Failed:
                result = failed(path, error.message());
                break;
        }
        result.keptInTheWay = true;
        return result;
    }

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
    bool prepareTarget(const fs::path& target, std::string& why) {
        const fs::path dir = target.parent_path();
        auto known = m_mapTargetDirs.find(dir.native());
        if (known == m_mapTargetDirs.end()) {
            known = m_mapTargetDirs.emplace(dir.native(), targetProblem(target)).first;
        }
        why = known->second;
        return why.empty();
    }

    // Why no file can go into `target`'s directory; nothing when one can (it is made).
    std::string targetProblem(const fs::path& target) const {
        if (!landsInFolder(target, m_folder)) return "it would lie outside the folder (through a symlink)";
        std::error_code error;
        fs::create_directories(target.parent_path(), error);
        return error ? error.message() : std::string();
    }

    fs::path m_folder;
    fs::path m_kept;
    bool m_bKeepCurrent;
    std::int64_t m_nowMs;
    std::map<std::string, bool> m_mapSourceDirs;  // kept copies' directories: in .stversions
    std::map<std::string, std::string> m_mapTargetDirs;  // targets' directories: why not, if so
};

// The files of each directory go through one worker, in turn; a few workers run side
// by side, each on directories of its own (150,000 files of 150 directories took 3.7 s
// one at a time, 2.8 s four at a time: a rename across directories takes a lock of the
// whole file system).
const std::size_t kMostWorkers = 4;

std::vector<SResult> restoreEach(const std::string& folderDir,
                                 const std::vector<CKeptFileDTO>& files, bool keepCurrent,
                                 std::int64_t nowMs) {
    std::map<std::string, std::vector<std::size_t>> byDirectory;
    for (std::size_t i = 0; i < files.size(); ++i) {
        byDirectory[fs::path(files[i].path).parent_path().native()].push_back(i);
    }
    std::vector<const std::vector<std::size_t>*> groups;
    for (const auto& directory : byDirectory) groups.push_back(&directory.second);
    std::vector<SResult> results(files.size());
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        CRestorer restorer(folderDir, keepCurrent, nowMs);
        for (std::size_t group = next++; group < groups.size(); group = next++) {
            for (const std::size_t i : *groups[group]) results[i] = restorer.restore(files[i]);
        }
    };
    std::vector<std::thread> workers;
    while (workers.size() + 1 < std::min(kMostWorkers, groups.size())) workers.emplace_back(work);
    work();
    for (std::thread& worker : workers) worker.join();
    return results;
}

}  // namespace

SRestoreOutcome restoreKeptFiles(const std::string& folderDir,
                                 const std::vector<CKeptFileDTO>& files, bool keepCurrent,
                                 std::int64_t nowMs) {
    SRestoreOutcome outcome;
    for (SResult& result : restoreEach(folderDir, files, keepCurrent, nowMs)) {
        if (result.keptInTheWay) ++outcome.keptInTheWay;
        auto& list = result.kind == Kind::Restored  ? outcome.restored
                     : result.kind == Kind::Skipped ? outcome.skipped
                                                    : outcome.failed;
        list.push_back(std::move(result.text));
    }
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
