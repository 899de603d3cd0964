// A change Syncthing must take, tried once per cycle while Syncthing does not answer,
// up to a limit. A round of attempts starts with request() (or with the first attempt
// after the last round ended) and ends when Syncthing answers, whatever it answers,
// or at the limit. A change requested while a round is pending joins that round: the
// attempt sends the latest state, and the limit bounds how long Syncthing may stay
// silent, not how often the state changes meanwhile.
#pragma once

#include "rest/SyncthingCall.h"

class CRetriedCall {
public:
    enum class Next { Done, Retry, GaveUp };

    explicit CRetriedCall(int attempts) : m_nAttempts(attempts) {}

    // A change is due: a fresh round begins unless one is pending.
    void request();
    bool pending() const { return m_bPending; }
    // Records one attempt; Retry leaves the change pending for the next cycle.
    Next record(CallOutcome outcome);
    // Attempts of the current or last round that found Syncthing unreachable.
    int failures() const { return m_nFailures; }
    int attempts() const { return m_nAttempts; }

private:
    Next endRound(Next how);

    int m_nAttempts;
    int m_nFailures = 0;
    bool m_bPending = false;
    bool m_bRoundEnded = false;
};
