/*
 * Rebuilds a folder by checking that it can be fetched, handing the work to the running service
 * through a request file, and polling Syncthing until the files are here. The checks that change
 * nothing come first: the lock, the alarm, Syncthing's answer and a connected peer. Only after
 * them may files be moved aside. The file count read before the request is carried to the final
 * wait, where it tells an empty folder from an index not received yet. Each refusal or timeout
 * ends in a message on standard error and exit code 1.
 */
#include "ctl/RebuildFolder.h"

#include "ctl/AlarmJournal.h"
#include "node/NodeLayout.h"
#include "node/ServiceRequests.h"
#include "platform/AlmApi.h"
#include "rest/SyncthingCall.h"
#include "rest/SyncthingStatusDto.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <set>
#include <thread>

namespace fs = std::filesystem;

namespace {

const std::chrono::milliseconds kPollStep{250};
// The failure message in rebuildFolder spells this out as "3 s", so the two have to change
// together.
const std::chrono::milliseconds kTakeWait{3000};
const std::chrono::seconds kProgressEvery{5};
// What Syncthing itself puts in a folder: a directory with nothing else in it counts as empty for
// holdsFiles.
const std::set<std::string> kSyncthingEntries{".stfolder", ".stignore", ".stversions"};

int fail(const std::string& reason) {
    std::cerr << "vantrel-ctl: " << reason << std::endl;
    return 1;
}

// Held for the whole rebuild: a second one is refused while the first runs.
class CRebuildLock {
public:
    explicit CRebuildLock(const std::string& path)
        : m_fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660)) {}
    ~CRebuildLock() {
        if (m_fd >= 0) ::close(m_fd);
    }
    // A copy would close the same descriptor a second time and end the lock while the original
    // still relies on it.
    CRebuildLock(const CRebuildLock&) = delete;
    CRebuildLock& operator=(const CRebuildLock&) = delete;

    // LOCK_NB makes flock return at once instead of waiting for the other rebuild. The lock
    // belongs to the open file, not to its name, so it ends with the close or with the process,
    // and the file left behind blocks nobody.
    bool acquired() const { return m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) == 0; }

private:
    int m_fd;
};

// Stops at the first entry that is not Syncthing's own; a subdirectory counts as well, even an
// empty one.
bool holdsFiles(const std::string& dir) {
    std::error_code error;
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        if (kSyncthingEntries.count(it->path().filename().string()) == 0) return true;
    }
    return false;
}

bool peerHoldingFolderConnected(const CCtlNode& node, const std::string& folder) {
    const auto folders = readSyncthing<DtoList<CConfigFolderDTO>>(
        [&] { return node.syncthing().getConfigFolders(node.apiKey()); }, node.mapper());
    const auto connections = readSyncthing<CConnectionsDTO>(
        [&] { return node.syncthing().getConnections(node.apiKey()); }, node.mapper());
    // No answer from Syncthing counts as no peer, so the rebuild stops before anything is moved.
    if (!folders || !*folders || !connections || !connections->connections) return false;
    for (const CConfigFolderDTO& held : **folders) {
        if (held.id != folder || !held.devices) continue;
        for (const CConfigFolderDeviceDTO& device : *held.devices) {
            const auto connection = connections->connections->find(device.deviceID.value_or(""));
            if (connection != connections->connections->end() &&
                connection->second.connected.value_or(false)) {
                return true;
            }
        }
    }
    return false;
}

std::string timeTag() {
    char text[32];
    const std::time_t now = std::time(nullptr);
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", std::localtime(&now));
    return text;
}

// What is there goes aside whole, never deleted; the ignore file comes back.
bool moveAside(const std::string& dir, std::string& aside, std::string& error) {
    aside = dir + ".lost-" + timeTag();
    std::error_code failure;
    // The new name lies beside the old one, so the tree moves by a rename, without a copy. Each
    // later step runs only while `failure` is clear, and the message names `aside` because the
    // files may already be there when a later step fails.
    fs::rename(dir, aside, failure);
    if (!failure) fs::create_directory(dir, failure);
    if (!failure && fs::exists(fs::path(aside) / ".stignore")) {
        fs::copy_file(fs::path(aside) / ".stignore", fs::path(dir) / ".stignore", failure);
    }
    if (failure) error = "cannot move " + dir + " aside to " + aside + ": " + failure.message();
    return !failure;
}

bool leaveRequest(const CCtlNode& node, const std::string& folder) {
    const std::string path = CNodeLayout(node.dataDir()).requestsDir() + "/" +
                             serviceRequestName(RequestKind::Rebuild, folder);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0660);
    if (fd < 0) return false;
    ::close(fd);
    const auto deadline = std::chrono::steady_clock::now() + kTakeWait;
    std::error_code ignored;
    while (fs::exists(path, ignored)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            // Unlike a request to clear an alarm, this one is withdrawn when the wait ends.
            fs::remove(path, ignored);  // a service started later must not act on it unasked
            return false;
        }
        std::this_thread::sleep_for(kPollStep);
    }
    return true;
}

std::optional<CFolderStatusDTO> folderStatus(const CCtlNode& node, const std::string& folder) {
    return readSyncthing<CFolderStatusDTO>(
        [&] { return node.syncthing().getFolderStatus(node.apiKey(), folder); }, node.mapper());
}

// Idle with every file of the plant here; the plant's count is the one Syncthing knew
// before, so that an index not received yet (0 of 0) does not pass for done.
bool complete(const CFolderStatusDTO& status, std::int64_t knownFiles) {
    // The defaults make a missing field read as not done: -1 and -2 never match, and 1 item is
    // still needed. With 1200 files known before, min gives 1, so 0 of 0 is refused; with 0 known
    // it gives 0, and an empty folder passes.
    const std::int64_t local = status.localFiles.value_or(-1);
    const std::int64_t global = status.globalFiles.value_or(-2);
    return status.state.value_or("") == "idle" && status.needTotalItems.value_or(1) == 0 &&
           local == global && global >= std::min<std::int64_t>(knownFiles, 1);
}

int waitUntilComplete(const CCtlNode& node, const std::string& folder, std::int64_t knownFiles,
                      std::chrono::seconds wait) {
    const auto started = std::chrono::steady_clock::now();
    auto nextProgress = started + kProgressEvery;
    std::optional<CFolderStatusDTO> status;
    while (std::chrono::steady_clock::now() < started + wait) {
        // A poll without an answer leaves `status` empty and the loop goes on, so a short silence
        // from Syncthing does not end the wait.
        status = folderStatus(node, folder);
        if (status && complete(*status, knownFiles)) {
            // localFiles can be dereferenced here: complete() is false when it is missing.
            std::cout << folder << " rebuilt: " << *status->localFiles
                      << " files fetched from the peers" << std::endl;
            return 0;
        }
        if (status && std::chrono::steady_clock::now() >= nextProgress) {
            nextProgress += kProgressEvery;
            std::cout << folder << ": " << status->localFiles.value_or(0) << " of "
                      << status->globalFiles.value_or(0) << " files" << std::endl;
        }
        std::this_thread::sleep_for(kPollStep);
    }
    return fail(folder + " is still being rebuilt (" +
                std::to_string(status ? status->localFiles.value_or(0) : 0) +
                " files so far); vantrel-status shows its progress");
}

}  // namespace

int rebuildFolder(const CCtlNode& node, const std::string& folder, const std::string& dir,
                  const SRebuildOptions& options) {
    CRebuildLock lock(CNodeLayout(node.dataDir()).rebuildLock());
    if (!lock.acquired()) return fail("a rebuild is already running on this node");
    const bool lost =
        alarmRaised(node.dataDir(), qor_service::ALARM_STATUS_FOLDER_LOST, "_folderLost_" + folder);
    if (!lost && !options.force) return fail(folder + " is not lost");
    // Has to be read before the request, since the rebuild makes Syncthing forget the folder's
    // index and the count with it.
    const std::optional<CFolderStatusDTO> before = folderStatus(node, folder);
    if (!before) return fail("Syncthing does not answer about " + folder);
    if (!peerHoldingFolderConnected(node, folder)) {
        return fail("no peer that holds " + folder + " is connected: nothing to fetch it from");
    }
    if (holdsFiles(dir)) {
        if (!options.force) {
            return fail(dir + " holds files; --force moves them aside to " + dir +
                        ".lost-<time> first");
        }
        std::string aside;
        std::string error;
        if (!moveAside(dir, aside, error)) return fail(error);
        std::cout << "moved what " << dir << " held aside to " << aside << std::endl;
    }
    if (!leaveRequest(node, folder)) {
        return fail("the service did not take the request within 3 s (is it running?)");
    }
    std::cout << "rebuilding " << folder << " from its peers" << std::endl;
    return waitUntilComplete(node, folder, before->globalFiles.value_or(0), options.wait);
}
