/*
 * Leaves an empty request file whose name carries the whole message, kind and folder, and takes
 * its disappearance as the service's only reply.
 */
#include "ctl/MassDeletionClear.h"

#include "ctl/AlarmJournal.h"
#include "node/NodeLayout.h"
#include "node/ServiceRequests.h"
#include "platform/AlmApi.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

namespace {

const std::chrono::milliseconds kPollStep{50};

}  // namespace

ClearOutcome clearMassDeletion(const std::string& dataDir, const std::string& folder,
                               std::string& error, std::chrono::milliseconds wait) {
    if (!alarmRaised(dataDir, qor_service::ALARM_STATUS_MASS_DELETION, "_massDeletion_" + folder)) {
        return ClearOutcome::NotRaised;
    }
    const std::string request = CNodeLayout(dataDir).requestsDir() + "/" +
                                serviceRequestName(RequestKind::ClearMassDeletion, folder);
    // Without O_EXCL a request already lying there is waited on like a new one; O_NOFOLLOW makes
    // the open fail on a symlink of that name.
    const int fd = ::open(request.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0660);
    if (fd < 0) {
        error = "cannot leave the request " + request + ": " + std::strerror(errno);
        return ClearOutcome::Failed;
    }
    ::close(fd);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::error_code ignored;
    // The file is looked for before the clock is, so a wait of 0 still looks once before it
    // returns Queued.
    while (std::filesystem::exists(request, ignored)) {
        if (std::chrono::steady_clock::now() >= deadline) return ClearOutcome::Queued;
        std::this_thread::sleep_for(kPollStep);
    }
    return ClearOutcome::Cleared;
}
