// One lost folder fetched again from the peers, one step per cycle, with Syncthing's
// own means and nothing sent to any peer as a change of this node:
// 1. the folder becomes receive-only, its marker is written and it is scanned: the
//    files missing here become local changes of a receive-only folder, which Syncthing
//    never sends as changes;
// 2. once the scan is done, those changes are reverted: every missing file is needed
//    from the peers again (Syncthing gives the local entries an empty version, older
//    than any other);
// 3. once nothing is left to revert, the folder is send-receive again and pulls what
//    it needs like any other. Syncthing keeps the folder's index, its connections and
//    this node's identity throughout.
// While a rebuild runs the service pushes no folder list: a push would make the folder
// send-receive before its changes are reverted.
#pragma once

#include "rest/SyncthingApi.h"
#include "rest/SyncthingStatusDto.h"

#include <optional>
#include <string>

class CFolderRebuild {
public:
    // Steps a rebuild may go without an answer from Syncthing before it is given up.
    static constexpr int kMostUnanswered = 60;
    // Steps a rebuild may wait in all (a scan that never ends, a folder that stays in
    // error): no folder list is pushed meanwhile, so it must end.
    static constexpr int kMostSteps = 600;

    CFolderRebuild(std::string folder, std::string dir, SSyncthingApi syncthing);

    // One step; call once per cycle until finished().
    void step();
    bool finished() const { return m_enStage == Stage::Done || m_enStage == Stage::Failed; }
    bool succeeded() const { return m_enStage == Stage::Done; }

private:
    enum class Stage { ReceiveOnly, Scanning, Reverting, Done, Failed };
    // What a step came to: nothing while Syncthing did not answer.
    using Outcome = std::optional<bool>;  // true: on to the next stage; false: waiting

    Outcome makeReceiveOnly();
    Outcome revertWhenScanned();
    Outcome sendReceiveWhenReverted();
    Outcome setType(const char* type);
    std::optional<CFolderStatusDTO> folderStatus() const;

    std::string m_strFolder;
    std::string m_strDir;
    SSyncthingApi m_stSyncthing;
    Stage m_enStage = Stage::ReceiveOnly;
    int m_nUnanswered = 0;
    int m_nSteps = 0;
};
