/*
 * Decides whether the service runs from two sources: an flock held on a lock file in the run
 * directory, and the `running` member of the status file. The two are read independently, so when
 * one fails the reason goes to `undetermined` and the facts from the other are still reported. A
 * missing directory or file counts as a known answer; an unreadable one leaves `running` null.
 */
#include "status/ServiceProbe.h"

#include "rest/JsonObjectMapper.h"
#include "status/InstanceLockProbe.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The service's lock is named after its key, which starts with its process name.
const char* const kLockPrefix = "vantrel";
const char* const kLockSuffix = ".lock";

// The members of the status file that tell whether the service runs.
struct CStatusFileDTO {
    DtoInt64 pid;
    DtoBoolean running;
    DtoInt64 updatedMs;
    DtoInt64 heartbeatMs;
};
BOOST_DESCRIBE_STRUCT(CStatusFileDTO, (), (pid, running, updatedMs, heartbeatMs))

bool isInstanceLock(const fs::path& file) {
    const std::string name = file.filename().string();
    // The length check must come before compare, because for a name shorter than the suffix the
    // subtraction would wrap round to a huge position. The name vantrel-a.lock passes,
    // vantrel.lock.bak does not.
    return name.rfind(kLockPrefix, 0) == 0 && name.size() > std::strlen(kLockSuffix) &&
           name.compare(name.size() - std::strlen(kLockSuffix), std::string::npos, kLockSuffix) ==
               0;
}

// The pid holding any of the service's instance locks in `runDir`.
bool findLockHolder(const std::string& runDir, std::optional<int64_t>& holder, std::string& error) {
    std::error_code failure;
    fs::directory_iterator entries(runDir, failure);
    if (failure == std::errc::no_such_file_or_directory) return true;  // never started here
    if (failure) {
        error = runDir + ": " + failure.message();
        return false;
    }
    for (const fs::directory_entry& entry : entries) {
        if (!isInstanceLock(entry.path())) continue;
        if (!findFlockHolderOf(entry.path().string(), holder, error)) return false;
        // The first held lock ends the search, so with several held the pid is that of whichever
        // file the directory lists first.
        if (holder) return true;
    }
    return true;
}

// False with `error` set when the file is there but cannot be read or understood.
bool readStatusFile(const std::string& path, std::optional<CStatusFileDTO>& status,
                    std::string& error) {
    std::ifstream file(path);
    if (!file) {
        // A missing file is a known answer: `status` stays empty, and the caller reads that as not
        // running.
        if (errno == ENOENT) return true;
        error = path + ": " + std::strerror(errno);
        return false;
    }
    std::ostringstream text;
    text << file.rdbuf();
    try {
        status = CJsonObjectMapper().readFromString<CStatusFileDTO>(text.str());
    } catch (const CJsonMappingError& e) {
        error = path + ": " + e.what();
        return false;
    }
    return true;
}

}  // namespace

CServiceStateDTO probeService(const CNodeLayout& node, std::vector<std::string>& undetermined) {
    CServiceStateDTO service;
    std::string error;
    std::optional<int64_t> holder;
    const bool lockKnown = findLockHolder(node.runDir(), holder, error);
    // Must be stored before the status file is read, since both readers share `error`.
    if (!lockKnown) undetermined.push_back("instance lock: " + error);
    service.lockHolderPid = holder;

    std::optional<CStatusFileDTO> status;
    const bool statusKnown = readStatusFile(node.statusFile(), status, error);
    if (!statusKnown) undetermined.push_back("status file: " + error);
    if (status) {
        service.statusRunning = status->running;
        service.statusPid = status->pid;
        service.statusUpdatedMs = status->updatedMs;
        service.heartbeatMs = status->heartbeatMs;
    }
    if (lockKnown && statusKnown) {
        // Both signs are needed: a held lock without a running status gives false, and so does a
        // running status without a held lock.
        service.running = holder.has_value() && service.statusRunning.value_or(false);
    }
    return service;
}
