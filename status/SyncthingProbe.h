// Asks the local Syncthing (127.0.0.1:8384) what the report needs: who it is, the peers
// it knows and the folders it synchronises. Every question has its own time limit and
// all of them a common deadline, so a Syncthing that hangs cannot hold the report up.
#pragma once

#include "status/StatusReport.h"

#include <chrono>
#include <string>

class CSynctingRestOp;

class CSyncthingProbe {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kCallTimeLimit{1000};

    CSyncthingProbe(std::string apiKey, Clock::time_point deadline);

    // Fills report.syncthing, report.peers and report.folders with what Syncthing answered
    // up to the first question it left unanswered; `nowMs` dates "last seen".
    void probe(CStatusReportDTO& report, int64_t nowMs);

private:
    bool askIdentity(CSyncthingStateDTO& syncthing);
    bool askPeers(const std::string& ownId, int64_t nowMs, std::vector<CPeerStateDTO>& peers);
    bool askFolders(const std::string& ownId, const std::vector<CPeerStateDTO>& peers,
                    std::vector<CFolderStateDTO>& folders);
    bool askFolderState(const CConfigFolderDTO& config, const std::string& ownId,
                        const std::vector<CPeerStateDTO>& peers, CFolderStateDTO& folder);

    // One GET whose answer is read into `answer`. False when it failed, with the reason
    // kept for the report; `what` names the question there.
    template <class T, class Call>
    bool ask(const std::string& what, Call call, T& answer);

    const std::string m_strApiKey;
    const Clock::time_point m_deadline;
    std::string m_strError;
};
