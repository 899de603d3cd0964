#include "ctl/MassDeletionClear.h"

#include "platform/AlmApi.h"
#include "status/AlarmJournalReader.h"
#include "syncthing/ClearRequests.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <thread>
#include <unistd.h>

namespace {

const std::chrono::milliseconds kPollStep{50};

bool raised(const std::string& dataDir, const std::string& folder) {
    CAlarmStateDTO alarms;
    std::string ignored;
    if (!readAlarmJournal(dataDir + "/alarm/alarms.jsonl", 0, alarms, ignored)) return true;
    const std::string suffix = "_massDeletion_" + folder;
    for (const CRaisedAlarmDTO& alarm : alarms.raised) {
        const std::string& tag = alarm.keyIdTag;
        if (alarm.status == qor_service::ALARM_STATUS_MASS_DELETION && tag.size() > suffix.size() &&
            tag.compare(tag.size() - suffix.size(), suffix.size(), suffix) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

ClearOutcome clearMassDeletion(const std::string& dataDir, const std::string& folder,
                               std::string& error) {
    if (!raised(dataDir, folder)) return ClearOutcome::NotRaised;
    const std::string request = clearRequestsDir(dataDir) + "/" + clearRequestName(folder);
    const int fd = ::open(request.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0660);
    if (fd < 0) {
        error = "cannot leave the request " + request + ": " + std::strerror(errno);
        return ClearOutcome::Failed;
    }
    ::close(fd);
    const auto deadline = std::chrono::steady_clock::now() + kClearWait;
    std::error_code ignored;
    while (std::filesystem::exists(request, ignored)) {
        if (std::chrono::steady_clock::now() >= deadline) return ClearOutcome::Queued;
        std::this_thread::sleep_for(kPollStep);
    }
    return ClearOutcome::Cleared;
}
