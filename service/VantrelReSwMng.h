// Answers the redundancy manager's switch commands and decides whether this node
// synchronises files at all; owns the Syncthing manager thread when it does.
#pragma once

#include "platform/ProcMng.h"
#include "platform/RedundantMng.h"
#include "platform/SysInfo.h"
#include "syncthing/MngSetup.h"

#include <boost/shared_ptr.hpp>
#include <functional>
#include <memory>
#include <utility>

class CServiceLiveness;
class SyncthingMngThread;

class CVantrelReSwMng : public qor_sys::CRedundantSwitchInterface {
public:
    // The system information and the settings are those the service read at its start.
    CVantrelReSwMng(const SAppRunInfo& appRunInfo,
                    const boost::shared_ptr<qor_sys::CProcMngInterface>& procMng,
                    boost::shared_ptr<CSysInfoInterface> sysInfo,
                    vantrel::SServiceSettings settings);
    ~CVantrelReSwMng() override;

    // Told by the manager thread, once it runs, that it is alive. Before initialize().
    void setLiveness(std::shared_ptr<CServiceLiveness> liveness) {
        m_ptrLiveness = std::move(liveness);
    }
    // Called on the manager thread when it ends without a cycle (SMngSetup::gaveUp).
    // Before initialize().
    void onGaveUp(std::function<void()> gaveUp) { m_gaveUp = std::move(gaveUp); }
    // 0 on success (single-node included, where nothing is started); 1 on failure.
    int initialize();
    // Reports the new role to the process manager; the work itself never switches.
    int redundantSwitch(bool master, bool slave) override;

    // The manager thread, empty until initialize() and on a single-node deployment.
    const boost::shared_ptr<SyncthingMngThread>& syncthingMng() const { return m_ptrSyncthingMng; }

private:
    // The installed node's setup, its manager thread telling the liveness it is alive
    // and the service when it gives up.
    SMngSetup watchedSetup();

    SAppRunInfo m_stAppRunInfo;
    boost::shared_ptr<qor_sys::CProcMngInterface> m_ptrProcMng;
    boost::shared_ptr<CSysInfoInterface> m_ptrSysInfo;
    vantrel::SServiceSettings m_stSettings;
    boost::shared_ptr<SyncthingMngThread> m_ptrSyncthingMng;
    std::shared_ptr<CServiceLiveness> m_ptrLiveness;
    std::function<void()> m_gaveUp;
};
