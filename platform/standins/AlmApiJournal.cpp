// The alarm service's stand-in: the client's worker appends every accepted alarm
// as one JSON line to ROOT/data/alarm/alarms.jsonl and puts it on disk before it
// takes the next ones. An accepted alarm is never dropped: while the journal cannot
// be written it stays queued, with its own time stamp, and is tried again. A
// record with almStyle 1 (ALM_STYLE_CLEAR) clears the raised alarm with the same
// keyIdTag; it is journalled like any other.
#include "platform/AlmApi.h"

#include "DurableFile.h"
#include "platform/FileUtil.h"
#include "platform/Logging.h"
#include "platform/Utf8.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace qor_service {
namespace {

using Clock = std::chrono::steady_clock;

// Alarms are rare; a client that queues this many has a worker that cannot write.
const size_t kQueueCapacity = 1024;
// A journal that cannot be written is tried again this often.
const std::chrono::milliseconds kRetryPause(1000);
// An orderly stop goes on trying this long, so that it cannot hang on a disk that
// stays unwritable.
const std::chrono::seconds kStopDrainLimit(5);

void writeString(rapidjson::Writer<rapidjson::StringBuffer>& writer, const std::string& text) {
    const std::string valid = qor_public::toValidUtf8(text);
    writer.String(valid.data(), static_cast<rapidjson::SizeType>(valid.size()));
}

// Appends one line. Texts are made valid UTF-8 first; the writer escapes control
// characters and NUL, so every record is one well-formed JSON line.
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

std::string journalIn(const CNodeLayout& layout) {
    qor_public::CFileUtil::makeDataDir(layout.alarmDir());
    return layout.alarmJournal();
}

struct CAlmApiForApp::Impl {
    explicit Impl(int domain)
        : domainId(domain), journalPath(journalIn(qor_public::CFileUtil::getNodeLayout())) {}

    bool enqueue(const qor_idlfile::SAppAddAlm& alarm) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!accepting) return false;
            if (queue.size() + alarm.alm_infos().size() > kQueueCapacity) {
                if (!refusing) {
                    QLOG_ERROR("alarm client: %zu alarms wait to be written; refusing more",
                               queue.size());
                }
                refusing = true;
                return false;
            }
            queue.insert(queue.end(), alarm.alm_infos().begin(), alarm.alm_infos().end());
        }
        wakeUp.notify_one();
        return true;
    }

    // Records leave the queue only once they are on disk; until then they are
    // written again, whole, after every pause.
    void run() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wakeUp.wait(lock, [this] { return !queue.empty() || !accepting; });
            if (!accepting && (!drainOnStop || queue.empty() || Clock::now() >= drainDeadline)) {
                return;
            }
            const std::vector<qor_idlfile::SAlmInfoFromApp> batch(queue.begin(), queue.end());
            lock.unlock();
            const bool written = write(batch);
            lock.lock();
            if (written) {
                queue.erase(queue.begin(), queue.begin() + static_cast<long>(batch.size()));
                refusing = false;
            } else {
                pauseBeforeRetry(lock);
            }
        }
    }

    // A stop request cuts a pause short; while stopping, pauses end at the deadline.
    void pauseBeforeRetry(std::unique_lock<std::mutex>& lock) {
        if (accepting) {
            wakeUp.wait_for(lock, kRetryPause, [this] { return !accepting; });
        } else {
            wakeUp.wait_until(lock, std::min(Clock::now() + kRetryPause, drainDeadline),
                              [] { return false; });
        }
    }

    // A failure is logged when it starts and the recovery when it ends, not every
    // attempt in between.
    bool write(const std::vector<qor_idlfile::SAlmInfoFromApp>& batch) {
        std::string lines;
        for (const qor_idlfile::SAlmInfoFromApp& info : batch)
            appendAlarmLine(domainId, info, lines);
        std::string error;
        const bool written = standins::appendFileDurably(journalPath, lines, error);
        if (!written && !failing) {
            QLOG_ERROR("alarm client: %zu alarms kept queued, retrying every %lld ms: %s",
                       batch.size(), static_cast<long long>(kRetryPause.count()), error.c_str());
        } else if (written && failing) {
            QLOG_INFO("alarm client: the journal is written again, %zu queued alarms are in %s",
                      batch.size(), journalPath.c_str());
        }
        failing = !written;
        return written;
    }

    const int domainId;
    const std::string journalPath;

    // Serialises resumeThread and suspendThread; the worker never takes it.
    std::mutex controlMutex;
    std::thread worker;
    bool failing = false;  // the worker's own

    std::mutex mutex;
    std::condition_variable wakeUp;
    std::deque<qor_idlfile::SAlmInfoFromApp> queue;
    bool accepting = false;
    bool refusing = false;
    bool drainOnStop = false;
    Clock::time_point drainDeadline;
};

CAlmApiForApp::CAlmApiForApp(int domainId, int /*clientKind*/)
    : m_pImpl(std::make_unique<Impl>(domainId)) {}

CAlmApiForApp::~CAlmApiForApp() { suspendThread(true); }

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
        m_pImpl->drainDeadline = Clock::now() + kStopDrainLimit;
    }
    m_pImpl->wakeUp.notify_one();
    m_pImpl->worker.join();
    std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    if (!m_pImpl->queue.empty()) {
        // The log (and, under systemd, the system journal) keeps them whole: one record,
        // so that none is left out as a repeat.
        std::string lines;
        for (const qor_idlfile::SAlmInfoFromApp& info : m_pImpl->queue)
            appendAlarmLine(m_pImpl->domainId, info, lines);
        QLOG_ERROR("alarm client: stopped with %zu alarms not written to %s: %s",
                   m_pImpl->queue.size(), m_pImpl->journalPath.c_str(), lines.c_str());
    }
    return true;
}

bool CAlmApiForApp::addAlarm(qor_idlfile::SAppAddAlm& alarm) { return m_pImpl->enqueue(alarm); }

}  // namespace qor_service
