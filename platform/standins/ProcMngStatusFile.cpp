// The process manager's stand-in: the process's registration and state live in
// ROOT/data/run/vantrel.status, one JSON object replaced as a whole on every
// change, so a reader sees the previous state or the new one, never a mix.
#include "platform/ProcMng.h"

#include "DurableFile.h"
#include "platform/FileUtil.h"
#include "platform/Logging.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <unistd.h>
#include <boost/make_shared.hpp>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

namespace qor_sys {
namespace {

const int kOk = 0;
const int kFailed = 1;

struct SState {
    bool running = false;
    bool master = false;
    bool slave = false;
    bool registered = true;
    int64_t heartbeatMs = 0;  // the last heartbeat, or the report of running; 0: neither
    bool heartbeatFailing = false;
};

int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string statusJson(const SProcessInfoKey& key, const SState& state) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("pid");
    writer.Int(static_cast<int>(::getpid()));
    writer.Key("domainId");
    writer.Int(key.domainId);
    writer.Key("appId");
    writer.Int(key.appId);
    writer.Key("nodeName");
    writer.String(key.nodeName.c_str(), static_cast<rapidjson::SizeType>(key.nodeName.size()));
    writer.Key("procName");
    writer.String(key.procName.c_str(), static_cast<rapidjson::SizeType>(key.procName.size()));
    writer.Key("startArgs");
    writer.String(key.startArgs.c_str(), static_cast<rapidjson::SizeType>(key.startArgs.size()));
    writer.Key("running");
    writer.Bool(state.running);
    writer.Key("master");
    writer.Bool(state.master);
    writer.Key("slave");
    writer.Bool(state.slave);
    writer.Key("registered");
    writer.Bool(state.registered);
    writer.Key("updatedMs");
    writer.Int64(nowMs());
    if (state.heartbeatMs != 0) {
        writer.Key("heartbeatMs");
        writer.Int64(state.heartbeatMs);
    }
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

class CProcMngStatusFile : public CProcMngInterface {
public:
    CProcMngStatusFile(SProcessInfoKey key, std::string path)
        : m_stKey(std::move(key)), m_strPath(std::move(path)) {}

    // Nothing in this stand-in asks the process to quit; the callback is only kept.
    int setCallback(CProcessQuitInterface* callback) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pQuitCallback = callback;
        return kOk;
    }

    int updateProcessInfo(bool running, bool master, bool slave) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_stState.registered) return kFailed;
        m_stState.running = running;
        m_stState.master = master;
        m_stState.slave = slave;
        if (running) m_stState.heartbeatMs = nowMs();
        return writeStatus() ? kOk : kFailed;
    }

    // Every cycle: not put on disk, and a failure is logged when it starts only.
    int heartbeat() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_stState.registered) return kFailed;
        m_stState.heartbeatMs = nowMs();
        std::string error;
        const bool written =
            standins::replaceFileUnsynced(m_strPath, statusJson(m_stKey, m_stState), error);
        if (!written && !m_stState.heartbeatFailing) {
            QLOG_ERROR("process status %s: heartbeat not written: %s", m_strPath.c_str(),
                       error.c_str());
        }
        m_stState.heartbeatFailing = !written;
        return written ? kOk : kFailed;
    }

    void unregister() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_stState.registered) return;
        m_stState.registered = false;
        m_pQuitCallback = nullptr;
        writeStatus();
    }

    // Called with the mutex held, or before the object is shared.
    bool writeStatus() {
        std::string error;
        if (standins::replaceFileDurably(m_strPath, statusJson(m_stKey, m_stState), error))
            return true;
        QLOG_ERROR("process status %s not updated: %s", m_strPath.c_str(), error.c_str());
        return false;
    }

private:
    const SProcessInfoKey m_stKey;
    const std::string m_strPath;
    std::mutex m_mutex;
    SState m_stState;
    CProcessQuitInterface* m_pQuitCallback = nullptr;
};

}  // namespace

boost::shared_ptr<CProcMngInterface> getProcMngInstance(const SProcessInfoKey& key) {
    const CNodeLayout layout = qor_public::CFileUtil::getNodeLayout();
    qor_public::CFileUtil::makeDataDir(layout.runDir());
    const std::string path = layout.statusFile();
    auto manager = boost::make_shared<CProcMngStatusFile>(key, path);
    // The registration itself is recorded; a status that cannot be written fails it.
    if (!manager->writeStatus()) return boost::shared_ptr<CProcMngInterface>();
    return manager;
}

}  // namespace qor_sys
