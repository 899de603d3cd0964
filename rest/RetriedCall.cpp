/*
 * Counts the unreachable attempts of a round and decides after each one whether to retry.
 */
#include "rest/RetriedCall.h"

void CRetriedCall::request() {
    if (m_bPending) return;
    m_bPending = true;
    m_bRoundEnded = false;
    m_nFailures = 0;
}

CRetriedCall::Next CRetriedCall::record(CallOutcome outcome) {
    // The reset waits until here so that failures() still gives the finished round's count.
    if (m_bRoundEnded) {
        m_bRoundEnded = false;
        m_nFailures = 0;
    }
    if (outcome != CallOutcome::Unreachable) return endRound(Next::Done);
    if (++m_nFailures < m_nAttempts) return Next::Retry;
    return endRound(Next::GaveUp);
}

CRetriedCall::Next CRetriedCall::endRound(Next how) {
    m_bPending = false;
    m_bRoundEnded = true;
    return how;
}
