/*
 * Decides from the node's information whether this node synchronises, and if so builds, wires and
 * finally quits the Syncthing manager thread. It also receives the redundancy switch commands,
 * which change only the roles reported to the process manager.
 */
#include "VantrelReSwMng.h"

#include "ServiceLiveness.h"
#include "platform/Logging.h"
#include "syncthing/SyncthingMngThread.h"

#include <boost/make_shared.hpp>

CVantrelReSwMng::CVantrelReSwMng(const SAppRunInfo& appRunInfo,
                                 const boost::shared_ptr<qor_sys::CProcMngInterface>& procMng,
                                 boost::shared_ptr<CSysInfoInterface> sysInfo,
                                 vantrel::SServiceSettings settings)
    : m_stAppRunInfo(appRunInfo),
      m_ptrProcMng(procMng),
      m_ptrSysInfo(std::move(sysInfo)),
      m_stSettings(std::move(settings)) {}

CVantrelReSwMng::~CVantrelReSwMng() {
    // Null on a single node, or when initialize() ended before creating it. The thread is told to
    // quit before its pointer is dropped.
    if (m_ptrSyncthingMng) {
        m_ptrSyncthingMng->quit();
        m_ptrSyncthingMng.reset();
    }
    m_ptrProcMng.reset();
}

int CVantrelReSwMng::initialize() {
    SNodeInfo node;
    if (m_ptrSysInfo->getLocalNodeInfo(node) != 0) {
        QLOG_FATAL("getLocalNodeInfo() failed !");
        return 1;
    }
    if (isSingleNode(node)) {
        QLOG_INFO("singleNode deploy, vantrel disabled!");
        // Success without a thread: expectCycles() is not called, so readiness and beats depend on
        // the main thread alone.
        return 0;
    }
    QLOG_INFO("non-singleNode deploy, vantrel enabled!");

    m_ptrSyncthingMng = boost::make_shared<SyncthingMngThread>(m_stAppRunInfo, watchedSetup());
    if (!m_ptrSyncthingMng) {
        QLOG_ERROR("cannot syncthingmngthread class");
        return 1;
    }
    if (!m_ptrSyncthingMng->init()) {
        QLOG_ERROR("cannot initialize syncthingmngthread  class ");
        return 1;
    }
    return 0;
}

SMngSetup CVantrelReSwMng::watchedSetup() {
    SMngSetup setup = installedSetup(m_stSettings);
    setup.sysInfo = m_ptrSysInfo;
    setup.gaveUp = m_gaveUp;
    if (m_ptrLiveness) {
        // Called before the thread's init(), so that no cycle can end while liveness still takes
        // the node for a single one.
        m_ptrLiveness->expectCycles();
        // The callbacks hold their own reference, so liveness stays alive for as long as a copy of
        // the setup's callbacks does.
        const std::shared_ptr<CServiceLiveness> liveness = m_ptrLiveness;
        setup.cycleEnded = [liveness](bool answered, const std::string& headline) {
            liveness->cycled(answered, headline);
        };
        setup.waitingOnSyncthing = [liveness] { liveness->waiting(); };
    }
    return setup;
}

int CVantrelReSwMng::redundantSwitch(bool master, bool slave) {
    QLOG_WARN("接收到冗余切换指令.Master=[%d],Slave=[%d]，但本程序不切换", master ? 1 : 0,
              slave ? 1 : 0);
    m_ptrProcMng->updateProcessInfo(true, master, slave);
    return 0;
}
