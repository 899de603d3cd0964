/*
 * Starts the service step by step and takes it down in an order of its own. start() parses the
 * arguments and runs a chain of steps that leave members for later ones: the system information
 * gives the ids for both platform clients, the settings feed the bus, the manager and the web
 * page, and the process manager's client is passed to the liveness object. The first step that
 * fails ends the start, while a web page that cannot listen does not. While the service runs,
 * whileWaiting() passes the main thread's beats to the liveness object.
 */
#include "Vantrel.h"

#include "ServiceLiveness.h"
#include "VantrelReSwMng.h"
#include "platform/FileUtil.h"
#include "platform/Logging.h"
#include "platform/MsgBus.h"
#include "platform/SingleProcInstance.h"
#include "platform/SystemdNotify.h"
#include "settings/ServiceSettings.h"
#include "web/PublishedContent.h"
#include "web/WebServer.h"

#include <boost/make_shared.hpp>
#include <boost/program_options.hpp>

#include <iostream>

namespace po = boost::program_options;

namespace {

const char* const kProcName = "vantrel";
const char* const kDefaultAppName = "BASE";
const char* const kMsgBusProcText = "vantrel -a BASE";

}  // namespace

CVantrel::CVantrel() : m_strAppName(kDefaultAppName) {}

CVantrel::~CVantrel() = default;

bool CVantrel::start(int argc, char* argv[], int& /*exitCode*/) {
    if (!parseCmdLine(argc, argv)) {
        std::cerr << "解析启动参数失败" << std::endl;
        return false;
    }
    // The chain stops at the first failure, and its order is binding: setRedundantCallback() needs
    // what createRedundantMng() and initialize() made, and reportRunning() uses the liveness
    // object from initialize().
    if (!(initLog() && !isInstanceRunning() && getSystemInfo() && openMsgBus() &&
          registToProcMng() && createRedundantMng() && initialize() && setRedundantCallback() &&
          reportRunning())) {
        return false;
    }
    startWebPage();
    return true;
}

// The null checks cover a start that ended early. The stop is announced first, before the steps
// that may take time. The redundancy client is unregistered before the manager it calls back is
// released, and logging closes last because releasing the bus can still log an error.
bool CVantrel::stop() {
    if (m_ptrLiveness) m_ptrLiveness->stopping();
    m_ptrWebServer.reset();
    if (m_ptrProcMng) m_ptrProcMng->updateProcessInfo(false, false, false);
    if (m_ptrRedundantMng) m_ptrRedundantMng->unregister();
    releaseReSwMng();
    m_ptrRedundantMng.reset();
    if (m_ptrProcMng) {
        m_ptrProcMng->unregister();
        m_ptrProcMng.reset();
    }
    if (!qor_net::releaseMsgBus()) QLOG_ERROR("释放消息总线返回失败!");
    qor_public::StopLogSystem();
    return true;
}

void CVantrel::whileWaiting() {
    if (m_ptrLiveness) m_ptrLiveness->mainThreadWaiting();
}

int CVantrel::onQuit() {
    if (m_ptrProcMng) m_ptrProcMng->unregister();
    shutdown();
    return 0;
}

bool CVantrel::parseCmdLine(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        // For `vantrel -a BASE` the result is "-a BASE", which becomes part of the instance name
        // and of the process key.
        if (i > 1) m_strStartArgs += ' ';
        m_strStartArgs += argv[i];
    }
    po::options_description options("usage", po::options_description::m_default_line_length,
                                    po::options_description::m_default_line_length / 2);
    options.add_options()("app,a", po::value<std::string>(), "app name")("help,h", "\t帮助");
    try {
        po::variables_map values;
        po::store(po::parse_command_line(argc, argv, options), values);
        po::notify(values);
        if (values.count("help")) {
            printUsage(options);
            // False here as well, so that start() goes no further once the help is printed.
            return false;
        }
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        printUsage(options);
        return false;
    } catch (...) {
        std::cerr << "未知错误" << std::endl;
        printUsage(options);
        return false;
    }
    return true;
}

void CVantrel::printUsage(const po::options_description& options) {
    std::cout << kProcName << " [-h] | [-a app]" << std::endl << options << std::endl;
}

bool CVantrel::initLog() {
    qor_public::StartLogSystem(m_strAppName.c_str(), kProcName);
    return true;
}

bool CVantrel::isInstanceRunning() {
    // The arguments are part of the name, with no space between: "vantrel-a BASE". A start with
    // other arguments therefore asks about another name.
    if (!qor_public::CSingleProcInstance::hasInstanceRunning(kProcName + m_strStartArgs, false)) {
        return false;
    }
    QLOG_ERROR("进程已存在，不允许再次启动");
    return true;
}

bool CVantrel::getSystemInfo() {
    if (!createSysInfoInstance(m_ptrSysInfo)) {
        QLOG_ERROR("创建系统信息访问库失败");
        return false;
    }
    // Fills the domain, application and node values that both platform clients and the manager
    // take.
    if (m_ptrSysInfo->getAppRunInfo(m_strAppName, m_stAppRunInfo) != 0) {
        QLOG_ERROR("获取系统信息失败");
        return false;
    }
    return true;
}

bool CVantrel::readSettings() {
    std::string error;
    if (!vantrel::loadServiceSettings(m_stSettings, error)) {
        QLOG_ERROR("message bus: %s", error.c_str());
        return false;
    }
    return true;
}

// The bus is the settings' first user: a file that cannot be read fails its step.
bool CVantrel::openMsgBus() {
    if (!readSettings() ||
        !qor_net::initMsgBus(kProcName, kMsgBusProcText, true, vantrel::busServer(m_stSettings))) {
        QLOG_ERROR("消息总线初始化失败");
        return false;
    }
    return true;
}

bool CVantrel::registToProcMng() {
    qor_sys::SProcessInfoKey key;
    key.domainId = m_stAppRunInfo.domainId;
    key.appId = m_stAppRunInfo.appId;
    key.nodeName = m_stAppRunInfo.nodeName;
    key.procName = kProcName;
    key.startArgs = m_strStartArgs;
    m_ptrProcMng = qor_sys::getProcMngInstance(key);
    if (!m_ptrProcMng) {
        QLOG_ERROR("创建进程管理访问库失败");
        return false;
    }
    // Hands over a plain pointer to this object, so the client has to be unregistered while the
    // object still lives.
    if (m_ptrProcMng->setCallback(this) != 0) {
        QLOG_ERROR("向进程管理设置回调函数失败");
        return false;
    }
    return true;
}

bool CVantrel::createRedundantMng() {
    m_ptrRedundantMng = qor_sys::getRedundantMngInstance(
        m_stAppRunInfo.domainId, m_stAppRunInfo.appId, m_stAppRunInfo.nodeName);
    if (!m_ptrRedundantMng) {
        QLOG_ERROR("创建冗余管理失败");
        return false;
    }
    return true;
}

bool CVantrel::initialize() {
    m_ptrLiveness =
        std::make_shared<CServiceLiveness>(m_ptrProcMng, qor_public::notifyServiceManager);
    m_ptrReSwMng =
        boost::make_shared<CVantrelReSwMng>(m_stAppRunInfo, m_ptrProcMng, m_ptrSysInfo, m_stSettings);
    if (!m_ptrReSwMng) {
        QLOG_ERROR("创建服务管理类");
        return false;
    }
    // This and onGaveUp() come before initialize(), where watchedSetup() copies both into the
    // thread's setup; set later, they would not reach it.
    m_ptrReSwMng->setLiveness(m_ptrLiveness);
    // A service whose manager thread has ended does nothing while it looks running: it
    // ends as failed instead, and systemd starts it again.
    m_ptrReSwMng->onGaveUp([this] {
        QLOG_FATAL("no syncthing device id: the service ends, to be started again");
        fail();
    });
    if (m_ptrReSwMng->initialize() != 0) {
        QLOG_ERROR("初始化服务管理类失败");
        return false;
    }
    return true;
}

bool CVantrel::setRedundantCallback() {
    if (m_ptrRedundantMng->setCallback(m_ptrReSwMng) != 0) {
        QLOG_ERROR("设置冗余回调接口失败");
        return false;
    }
    return true;
}

bool CVantrel::reportRunning() {
    // The last two flags are master and slave, as in the manager's redundantSwitch(): start-up
    // reports this process as master.
    if (m_ptrProcMng->updateProcessInfo(true, true, false) != 0) {
        QLOG_ERROR("更新本进程的进程信息失败");
        return false;
    }
    // Comes only after the process manager has accepted the report. On a single node this sends
    // READY at once; elsewhere an answered cycle is needed as well.
    m_ptrLiveness->registered();
    return true;
}

void CVantrel::startWebPage() {
    const vantrel::SServiceSettings& settings = m_stSettings;
    if (settings.webListen.off) {
        QLOG_INFO("web page: off");
        return;
    }
    const std::string dataDir = qor_public::CFileUtil::getNodeLayout().dataDir();
    // Held in a local until start() succeeds, so m_ptrWebServer is set only for a page that
    // listens, and a failed one is destroyed on return.
    auto server = std::make_unique<vantrel::CWebServer>(
        std::make_unique<vantrel::CPublishedContent>(dataDir, settings.clusterNodes),
        settings.webToken);
    std::string error;
    if (!server->start(settings.webListen, error)) {
        QLOG_ERROR("web page: %s; the service runs without it", error.c_str());
        return;
    }
    QLOG_INFO("web page on http://%s/%s", settings.webListen.hostPort().c_str(),
              settings.webToken.empty() ? "" : " (a token is asked)");
    m_ptrWebServer = std::move(server);
}

bool CVantrel::releaseReSwMng() {
    m_ptrReSwMng.reset();
    return true;
}
