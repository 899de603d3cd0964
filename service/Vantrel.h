// The vantrel service: brings up logging, the platform clients and the redundancy
// switch manager in a fixed order, and takes them down again.
#pragma once

#include "platform/BaseService.h"
#include "platform/ProcMng.h"
#include "platform/RedundantMng.h"
#include "platform/SysInfo.h"
#include "settings/ServiceSettings.h"

#include <boost/program_options/options_description.hpp>
#include <boost/shared_ptr.hpp>
#include <memory>
#include <string>

class CServiceLiveness;
class CVantrelReSwMng;
namespace vantrel {
class CWebServer;
}

class CVantrel : public qor_public::CBaseService, public qor_sys::CProcessQuitInterface {
public:
    CVantrel();
    ~CVantrel() override;

    bool start(int argc, char* argv[], int& exitCode) override;
    bool stop() override;
    int onQuit() override;

    const std::string& appName() const { return m_strAppName; }
    const std::string& startArgs() const { return m_strStartArgs; }
    const boost::shared_ptr<CVantrelReSwMng>& reSwMng() const { return m_ptrReSwMng; }

protected:
    void whileWaiting() override;

private:
    bool parseCmdLine(int argc, char* argv[]);
    void printUsage(const boost::program_options::options_description& options);
    bool initLog();
    bool isInstanceRunning();
    bool getSystemInfo();
    // vantrel.conf, read once: the bus, the manager thread and the web page take theirs
    // from here.
    bool readSettings();
    bool openMsgBus();
    bool registToProcMng();
    bool createRedundantMng();
    bool initialize();
    bool setRedundantCallback();
    bool reportRunning();
    bool releaseReSwMng();
    // The read-only page of the plant ([web] listen). A page that cannot listen is
    // logged and left out: the files are synchronised without it.
    void startWebPage();

    std::string m_strAppName;
    std::string m_strStartArgs;
    SAppRunInfo m_stAppRunInfo;
    boost::shared_ptr<CSysInfoInterface> m_ptrSysInfo;  // opened once, for every part
    vantrel::SServiceSettings m_stSettings;
    boost::shared_ptr<qor_sys::CProcMngInterface> m_ptrProcMng;
    boost::shared_ptr<qor_sys::CRedundantMngInterface> m_ptrRedundantMng;
    boost::shared_ptr<CVantrelReSwMng> m_ptrReSwMng;
    std::shared_ptr<CServiceLiveness> m_ptrLiveness;  // from the process manager's client on
    std::unique_ptr<vantrel::CWebServer> m_ptrWebServer;
};
