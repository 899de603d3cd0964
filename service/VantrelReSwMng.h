// Answers the redundancy manager's switch commands and decides whether this node
// synchronises files at all; owns the Syncthing manager thread when it does.
#pragma once

#include "platform/ProcMng.h"
#include "platform/RedundantMng.h"
#include "platform/SysInfo.h"

#include <boost/shared_ptr.hpp>

class SyncthingMngThread;

class CVantrelReSwMng : public qor_sys::CRedundantSwitchInterface {
public:
    CVantrelReSwMng(const SAppRunInfo& appRunInfo,
                    const boost::shared_ptr<qor_sys::CProcMngInterface>& procMng);
    ~CVantrelReSwMng() override;

    // 0 on success (single-node included, where nothing is started); 1 on failure.
    int initialize();
    // Reports the new role to the process manager; the work itself never switches.
    int redundantSwitch(bool master, bool slave) override;

    // The manager thread, empty until initialize() and on a single-node deployment.
    const boost::shared_ptr<SyncthingMngThread>& syncthingMng() const { return m_ptrSyncthingMng; }

private:
    SAppRunInfo m_stAppRunInfo;
    boost::shared_ptr<qor_sys::CProcMngInterface> m_ptrProcMng;
    boost::shared_ptr<SyncthingMngThread> m_ptrSyncthingMng;
};
