/*
 * Replays the journal from first line to last to find which alarms still stand. Each record
 * parseRecord accepts goes to two trackers, CRaisedAlarms for health alarms with their details and
 * CRaisedCodes for a count per code; in both, a raise sets an entry under its key tag and a clear
 * erases it. The result therefore depends on the lines lying in the order the alarms happened.
 * Recent conflicts are counted straight from the records.
 */
#include "node/AlarmJournalReader.h"

#include "platform/AlarmMsg.h"
#include "platform/AlmApi.h"
#include "rest/JsonObjectMapper.h"
#include "rest/SyncthingDto.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>

namespace {

constexpr int32_t kRaise = qor_idlfile::ALM_STYLE_DEFAULT;
constexpr int32_t kClear = qor_idlfile::ALM_STYLE_CLEAR;
// Both windows are 86,400,000 ms, measured back from the caller's `nowMs`, not from the newest
// record.
constexpr int64_t kConflictWindowMs = 24 * 3600 * 1000LL;
constexpr int64_t kRaiseOnlyWindowMs = 24 * 3600 * 1000LL;

struct CAlarmKeywordDTO {
    DtoInt32 id;
    DtoString value;
};
BOOST_DESCRIBE_STRUCT(CAlarmKeywordDTO, (), (id, value))

// One line of the journal; only the members read here.
struct CAlarmRecordDTO {
    DtoInt32 status;
    std::optional<int64_t> timeStamp;
    DtoInt32 almStyle;
    DtoString keyIdTag;
    DtoList<CAlarmKeywordDTO> keywords;
};
BOOST_DESCRIBE_STRUCT(CAlarmRecordDTO, (), (status, timeStamp, almStyle, keyIdTag, keywords))

bool isHealthAlarm(int32_t status) {
    return status == qor_service::ALARM_STATUS_SYNCTHING_DOWN ||
           status == qor_service::ALARM_STATUS_FOLDER_ERROR ||
           status == qor_service::ALARM_STATUS_PEER_UNREACHABLE ||
           status == qor_service::ALARM_STATUS_MASS_DELETION ||
           status == qor_service::ALARM_STATUS_FOLDER_LOST;
}

// A record with every member read here; nothing for a line that is not one.
std::optional<CAlarmRecordDTO> parseRecord(const CJsonObjectMapper& mapper,
                                           const std::string& line) {
    try {
        const auto record = mapper.readFromString<CAlarmRecordDTO>(line);
        // The trackers dereference these four without asking, so a record lacking one is dropped
        // here and counted as unreadable. Keywords may be absent.
        if (record.status && record.timeStamp && record.almStyle && record.keyIdTag) return record;
    } catch (const CJsonMappingError&) {
    }
    return std::nullopt;
}

std::string alarmText(const CAlarmRecordDTO& record) {
    if (!record.keywords || record.keywords->empty()) return std::string();
    return record.keywords->front().value.value_or(std::string());
}

// Every alarm of this service raised and not cleared, by key tag; a code that is never
// cleared counts for a day after its raise.
class CRaisedCodes {
public:
    explicit CRaisedCodes(int64_t nowMs) : m_nNowMs(nowMs) {}

    void apply(const CAlarmRecordDTO& record) {
        const int32_t code = *record.status;
        // The codes between these two must stay one unbroken range: this test and the loop in
        // byCode both rely on it.
        if (code < qor_service::ALARM_STATUS_FILE_CONFLICT ||
            code > qor_service::ALARM_STATUS_FOLDER_LOST) {
            return;
        }
        if (*record.almStyle == kClear) {
            m_mapRaised.erase(*record.keyIdTag);
        } else if (*record.almStyle == kRaise &&
                   (code != qor_service::ALARM_STATUS_IDENTITY_RESET ||
                    *record.timeStamp > m_nNowMs - kRaiseOnlyWindowMs)) {
            m_mapRaised[*record.keyIdTag] = code;
        }
    }

    std::map<std::string, int64_t> byCode() const {
        std::map<std::string, int64_t> counts;
        // Seeded with zeros so that a code with nothing raised still appears. Two key tags raised
        // with 1061, one of them cleared later, leave a count of 1 for it.
        for (int32_t code = qor_service::ALARM_STATUS_FILE_CONFLICT;
             code <= qor_service::ALARM_STATUS_FOLDER_LOST; ++code) {
            counts[std::to_string(code)] = 0;
        }
        for (const auto& raised : m_mapRaised) ++counts[std::to_string(raised.second)];
        return counts;
    }

private:
    const int64_t m_nNowMs;
    std::map<std::string, int32_t> m_mapRaised;  // code by key tag
};

// Raised health alarms by key tag; a clear removes the raise before it.
class CRaisedAlarms {
public:
    void apply(const CAlarmRecordDTO& record) {
        if (!isHealthAlarm(*record.status)) return;
        if (*record.almStyle == kClear) {
            m_mapRaised.erase(*record.keyIdTag);
        } else if (*record.almStyle == kRaise) {
            // A second raise under the same tag replaces the first, so the alarm carries the time
            // and text of its latest raise.
            m_mapRaised[*record.keyIdTag] = {*record.status, *record.keyIdTag, *record.timeStamp,
                                             alarmText(record)};
        }
    }

    std::vector<CRaisedAlarmDTO> oldestFirst() const {
        std::vector<CRaisedAlarmDTO> raised;
        for (const auto& entry : m_mapRaised) raised.push_back(entry.second);
        // The map hands the alarms over in key tag order, and the stable sort keeps that order
        // among equal times.
        std::stable_sort(raised.begin(), raised.end(),
                         [](const CRaisedAlarmDTO& a, const CRaisedAlarmDTO& b) {
                             return a.timeStamp < b.timeStamp;
                         });
        return raised;
    }

private:
    std::map<std::string, CRaisedAlarmDTO> m_mapRaised;
};

}  // namespace

bool readAlarmJournal(const std::string& path, int64_t nowMs, CAlarmStateDTO& alarms,
                      std::string& error) {
    alarms = CAlarmStateDTO();
    std::ifstream journal(path);
    if (!journal) {
        // `raisedByCode` stays empty in this case, without the zero entries byCode would give.
        if (errno == ENOENT) return true;
        error = path + ": " + std::strerror(errno);
        return false;
    }
    const CJsonObjectMapper mapper;
    CRaisedAlarms raised;
    CRaisedCodes codes(nowMs);
    std::string line;
    while (std::getline(journal, line)) {
        const std::optional<CAlarmRecordDTO> record = parseRecord(mapper, line);
        if (!record) {
            ++alarms.unreadableLines;
            continue;
        }
        raised.apply(*record);
        codes.apply(*record);
        // Each such raise counts, whatever its key tag and even if it is cleared later. With
        // `nowMs` at 100,000,000 only times above 13,600,000 count.
        if (*record->status == qor_service::ALARM_STATUS_FILE_CONFLICT &&
            *record->almStyle == kRaise && *record->timeStamp > nowMs - kConflictWindowMs) {
            ++alarms.conflictsLast24h;
        }
    }
    // getline also stops at the plain end of the file, while bad() tells of a read error. On this
    // return `raised` and `raisedByCode` are still empty, but the two counters may not be zero.
    if (journal.bad()) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    alarms.raised = raised.oldestFirst();
    alarms.raisedByCode = codes.byCode();
    return true;
}
