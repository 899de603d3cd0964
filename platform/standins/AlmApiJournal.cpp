// The alarm service's stand-in: the client's worker appends every accepted alarm
// as one JSON line to ROOT/data/alarm/alarms.jsonl and puts it on disk before it
// takes the next ones.
#include "platform/AlmApi.h"

#include "DurableFile.h"
#include "platform/FileUtil.h"
#include "platform/Logging.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace qor_service {
namespace {

// Alarms are rare; a client that queues this many has a worker that cannot write.
const size_t kQueueCapacity = 1024;
const char* const kJournalName = "alarms.jsonl";

void writeString(rapidjson::Writer<rapidjson::StringBuffer>& writer, const std::string& text) {
    writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

// Appends one line; text is written as UTF-8 as it came.
void appendAlarmLine(int domainId, const qor_idlfile::SAlmInfoFromApp& info, std::string& out) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("domainId");
    writer.Int(domainId);
    writer.Key("almType");
    writer.Int(info.alm_type());
    writer.Key("status");
    writer.Int(info.status());
    writer.Key("timeStamp");
    writer.Int64(info.time_stamp());
    writer.Key("locationId");
    writer.Int(info.location_id());
    writer.Key("almStyle");
    writer.Int(info.alm_style());
    writer.Key("keyIdTag");
    writeString(writer, info.key_id_tag());
    writer.Key("keywords");
    writer.StartArray();
    for (const qor_idlfile::SAlmKeyword& keyword : info.alm_keywords()) {
        writer.StartObject();
        writer.Key("id");
        writer.Int(keyword.id());
        writer.Key("value");
        writeString(writer, keyword.value());
        writer.EndObject();
    }
    writer.EndArray();
    writer.EndObject();
    out.append(buffer.GetString(), buffer.GetSize());
    out += '\n';
}

}  // namespace

struct CAlmApiForApp::Impl {
    explicit Impl(int domain)
        : domainId(domain),
          journalPath(qor_public::CFileUtil::getDataDir("alarm") + "/" + kJournalName) {}

    bool enqueue(const qor_idlfile::SAppAddAlm& alarm) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!accepting) return false;
            if (queue.size() + alarm.alm_infos().size() > kQueueCapacity) {
                QLOG_ERROR("alarm client: %zu alarms wait to be written; refusing more",
                           queue.size());
                return false;
            }
            queue.insert(queue.end(), alarm.alm_infos().begin(), alarm.alm_infos().end());
        }
        wakeUp.notify_one();
        return true;
    }

    void run() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wakeUp.wait(lock, [this] { return !queue.empty() || !accepting; });
            if (!accepting && (!drainOnStop || queue.empty())) return;
            std::deque<qor_idlfile::SAlmInfoFromApp> batch;
            batch.swap(queue);
            lock.unlock();
            write(batch);
            lock.lock();
        }
    }

    void write(const std::deque<qor_idlfile::SAlmInfoFromApp>& batch) const {
        std::string lines;
        for (const qor_idlfile::SAlmInfoFromApp& info : batch)
            appendAlarmLine(domainId, info, lines);
        std::string error;
        if (!standins::appendFileDurably(journalPath, lines, error)) {
            QLOG_ERROR("alarm client: %zu alarms lost: %s", batch.size(), error.c_str());
        }
    }

    const int domainId;
    const std::string journalPath;

    // Serialises resumeThread and suspendThread; the worker never takes it.
    std::mutex controlMutex;
    std::thread worker;

    std::mutex mutex;
    std::condition_variable wakeUp;
    std::deque<qor_idlfile::SAlmInfoFromApp> queue;
    bool accepting = false;
    bool drainOnStop = false;
};

CAlmApiForApp::CAlmApiForApp(int domainId, int /*clientKind*/)
    : m_pImpl(std::make_unique<Impl>(domainId)) {}

CAlmApiForApp::~CAlmApiForApp() {
    suspendThread(true);
    if (!m_pImpl->queue.empty()) {
        QLOG_ERROR("alarm client: %zu alarms suspended and never written", m_pImpl->queue.size());
    }
}

bool CAlmApiForApp::resumeThread() {
    std::lock_guard<std::mutex> control(m_pImpl->controlMutex);
    if (m_pImpl->worker.joinable()) return true;
    {
        std::lock_guard<std::mutex> lock(m_pImpl->mutex);
        m_pImpl->accepting = true;
    }
    try {
        m_pImpl->worker = std::thread(&Impl::run, m_pImpl.get());
    } catch (const std::system_error& e) {
        std::lock_guard<std::mutex> lock(m_pImpl->mutex);
        m_pImpl->accepting = false;
        QLOG_ERROR("alarm client: cannot start its worker: %s", e.what());
        return false;
    }
    return true;
}

bool CAlmApiForApp::suspendThread(bool drain) {
    std::lock_guard<std::mutex> control(m_pImpl->controlMutex);
    if (!m_pImpl->worker.joinable()) return true;
    {
        std::lock_guard<std::mutex> lock(m_pImpl->mutex);
        m_pImpl->accepting = false;
        m_pImpl->drainOnStop = drain;
    }
    m_pImpl->wakeUp.notify_one();
    m_pImpl->worker.join();
    return true;
}

bool CAlmApiForApp::addAlarm(qor_idlfile::SAppAddAlm& alarm) { return m_pImpl->enqueue(alarm); }

}  // namespace qor_service
