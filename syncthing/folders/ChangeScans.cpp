#include "syncthing/folders/ChangeScans.h"

#include "platform/Logging.h"
#include "rest/SyncthingCall.h"
#include "rest/SynctingRestOp.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// While a scan waits for Syncthing, the kernel's events are taken this often.
const std::chrono::milliseconds kEventsWhileWaiting{50};
// While events come, they are read this far apart: a pull is six events a file, and a
// wake-up for each cost more than everything else the watch does (a node taking
// 150,000 files spent 9 s of CPU more).
const int kEventGapMs = 10;

}  // namespace

CChangeScans::CChangeScans(SSyncthingApi api, const std::map<std::string, std::string>& folders)
    : m_stApi(std::move(api)), m_objWatch(folders), m_nStopFd(::eventfd(0, EFD_CLOEXEC)) {
    if (m_objWatch.fd() < 0 || m_nStopFd < 0) return;
    m_stApi.restOp->whileWaiting([this] { takeEvents(); }, kEventsWhileWaiting);
    m_thread = std::thread([this] { run(); });
}

CChangeScans::~CChangeScans() {
    if (m_thread.joinable()) {
        const uint64_t one = 1;
        if (::write(m_nStopFd, &one, sizeof one) != sizeof one) QLOG_ERROR("cannot stop the scans");
        m_thread.join();
    }
    if (m_nStopFd >= 0) ::close(m_nStopFd);
}

void CChangeScans::run() {
    pollfd waits[2] = {{m_objWatch.fd(), POLLIN, 0}, {m_nStopFd, POLLIN, 0}};
    for (;;) {
        int timeoutMs = -1;
        if (const auto due = m_objBatch.nextDue()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                *due - CScanBatch::Clock::now());
            timeoutMs = static_cast<int>(std::max<int64_t>(0, left.count()));
        }
        if (::poll(waits, 2, timeoutMs) < 0 && errno != EINTR) {
            QLOG_ERROR("the watch of the folders ends: %s", std::strerror(errno));
            return;
        }
        if (waits[1].revents != 0) return;
        const std::size_t events = takeEvents();
        for (const auto& request : m_objBatch.takeDue(CScanBatch::Clock::now())) post(request);
        if (events > 0 && ::poll(&waits[1], 1, kEventGapMs) > 0) return;
    }
}

std::size_t CChangeScans::takeEvents() {
    return m_objWatch.readEvents(m_objBatch, CScanBatch::Clock::now());
}

void CChangeScans::post(const CScanBatch::SRequest& request) {
    ++m_nRequests;
    const SCallResult result = callSyncthing([&] {
        return m_stApi.restOp->scanFolder(m_stApi.apiKey, request.folder, request.paths);
    });
    if (result.answered()) m_setRefused.erase(request.folder);
    if (result.outcome != CallOutcome::Refused || !m_setRefused.insert(request.folder).second) return;
    QLOG_WARN("syncthing refused to scan folder %s: %s (logged again once it scanned it)",
              qor_public::escapeForLog(request.folder).c_str(), result.describe().c_str());
}
