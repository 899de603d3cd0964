/*
 * A latch in memory and a flag file on disk together remember that a conflict alarm stands. The
 * constructor restores the latch from the file, so an alarm raised before a restart still gets its
 * clear, and onCycle() drops both once the count reaches zero.
 */
#include "syncthing/alarms/ConflictClearer.h"

#include "node/NodeLayout.h"
#include "platform/Logging.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace {

bool flagged(const std::string& path) {
    // With an error code the look does not throw; a path that cannot be examined counts as not
    // flagged.
    std::error_code error;
    return std::filesystem::exists(path, error);
}

}  // namespace

CConflictClearer::CConflictClearer(CAlarmTexts texts, AlarmSink sink, CopyCount copies,
                                   std::string dataDir)
    : m_objTexts(std::move(texts)),
      m_sink(std::move(sink)),
      m_countCopies(std::move(copies)),
      m_strRaisedFlag(CNodeLayout(dataDir).conflictsRaised()),
      m_bRaised(flagged(m_strRaisedFlag)) {}

void CConflictClearer::raised() {
    if (m_bRaised) return;
    m_bRaised = true;
    if (!std::ofstream(m_strRaisedFlag)) {
        QLOG_WARN("cannot write %s: a restart forgets that alarm 1061 is raised",
                  m_strRaisedFlag.c_str());
    }
}

void CConflictClearer::onCycle(Clock::time_point now) {
    if (!m_bRaised || (m_nextCheck && now < *m_nextCheck)) return;
    // Set before counting, so a look that still finds copies also waits. It outlives a clear:
    // after a look at 10 s, an alarm raised at 12 s is first checked at 15 s.
    m_nextCheck = now + kCheckInterval;
    m_nCopies = m_countCopies();
    if (m_nCopies > 0) return;
    QLOG_INFO("no conflict copy is left on this node");
    const SAlarmText alarm = m_objTexts.conflictsResolved();
    m_sink(qor_service::ALARM_STATUS_FILE_CONFLICT, qor_idlfile::ALM_STYLE_CLEAR, alarm.keyIdTag,
           alarm.text);
    m_bRaised = false;
    std::error_code ignored;
    std::filesystem::remove(m_strRaisedFlag, ignored);
}
