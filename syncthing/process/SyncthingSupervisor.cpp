/*
 * Judges, cycle by cycle, when Syncthing is started again, from time marks set when a state is
 * first seen and reset when it ends. A silent cycle reaches judgeGone() directly or, after
 * kServingGrace, through judgeMonitorAlone(). The caller's started() clears the marks but keeps
 * the failure count.
 */
#include "syncthing/process/SyncthingSupervisor.h"

#include <algorithm>

void CSyncthingSupervisor::started() {
    m_optAnsweringSince.reset();
    m_optMonitorAloneSince.reset();
    m_optGoneSince.reset();
    m_optStartDue.reset();
}

void CSyncthingSupervisor::noteAnswer(Clock::time_point now) {
    m_optMonitorAloneSince.reset();
    m_optGoneSince.reset();
    m_optStartDue.reset();
    if (!m_optAnsweringSince) m_optAnsweringSince = now;
    if (now - *m_optAnsweringSince >= kHoldsAfter) m_nFailedStarts = 0;
}

CSyncthingSupervisor::SDecision CSyncthingSupervisor::judgeMonitorAlone(Clock::time_point now) {
    if (!m_optMonitorAloneSince) m_optMonitorAloneSince = now;
    if (now - *m_optMonitorAloneSince < kServingGrace) return {};
    SDecision decision = judgeGone(false, now);
    decision.monitorAlone = true;
    // The marks judgeGone() set stay, so a later cycle that finds no process starts without
    // counting a second failure.
    if (decision.action == Action::Start) decision.action = Action::EndMonitorFirst;
    return decision;
}

CSyncthingSupervisor::SDecision CSyncthingSupervisor::judgeGone(bool shortOfSpace,
                                                                Clock::time_point now) {
    SDecision decision;
    if (!m_optGoneSince) {
        m_optGoneSince = now;
        m_bShortOfSpaceAtFailure = shortOfSpace;
        // Taken before the count goes up: the first failure waits 1 s, the sixth 30 s.
        decision.scheduledIn = backOff();
        m_optStartDue = now + *decision.scheduledIn;
        ++m_nFailedStarts;
    }
    const bool spaceBack = m_bShortOfSpaceAtFailure && !shortOfSpace;
    if (now >= *m_optStartDue || spaceBack) decision.action = Action::Start;
    return decision;
}

std::chrono::seconds CSyncthingSupervisor::backOff() const {
    return kBackOff[std::min(m_nFailedStarts, kBackOff.size() - 1)];
}
