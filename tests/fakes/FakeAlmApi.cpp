// Alarm service: records the client made and every alarm it accepts while running.
#include "FakePlatform.h"

#include "platform/AlmApi.h"

namespace qor_service {

// running starts false, so addAlarm() refuses everything until resumeThread() has been called on
// this client. The flag is read and written under fakes::mutex().
struct CAlmApiForApp::Impl {
    bool running = false;
};

CAlmApiForApp::CAlmApiForApp(int domainId, int clientKind) : m_pImpl(std::make_unique<Impl>()) {
    std::lock_guard<std::mutex> lock(fakes::mutex());
    fakes::state().alarmClientArgs = {domainId, clientKind};
}

CAlmApiForApp::~CAlmApiForApp() = default;

bool CAlmApiForApp::resumeThread() {
    std::lock_guard<std::mutex> lock(fakes::mutex());
    ++fakes::state().alarmResumeCalls;
    m_pImpl->running = true;
    return true;
}

bool CAlmApiForApp::suspendThread(bool /*drain*/) {
    std::lock_guard<std::mutex> lock(fakes::mutex());
    ++fakes::state().alarmSuspendCalls;
    m_pImpl->running = false;
    return true;
}

bool CAlmApiForApp::addAlarm(qor_idlfile::SAppAddAlm& alarm) {
    std::lock_guard<std::mutex> lock(fakes::mutex());
    // Both conditions must hold: this client is resumed and the test lets alarms in. A refusal
    // records nothing.
    if (!m_pImpl->running || !fakes::state().alarmAccepts) return false;
    // Each info becomes its own entry: a request with three adds three, and one with none still
    // returns true.
    for (const qor_idlfile::SAlmInfoFromApp& info : alarm.alm_infos()) {
        fakes::state().alarms.push_back(info);
    }
    return true;
}

}  // namespace qor_service
