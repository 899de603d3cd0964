// Asks Syncthing to scan what changed in the synchronised folders as soon as it is
// complete: a thread of its own waits on the kernel's watch (CFolderWatch), gathers the
// changes (CScanBatch) and posts each batch as one scan of just those paths
// (POST /rest/db/scan?folder=F&sub=P...). While Syncthing scans, the events go on being
// taken, so a long scan never lets the kernel's queue overflow.
//
// A scan that gets no answer (Syncthing starting or restarting) is not repeated:
// Syncthing scans every folder at its start, and its own watcher stays on.
#pragma once

#include "rest/SyncthingApi.h"
#include "syncthing/folders/FolderWatch.h"
#include "syncthing/folders/ScanBatch.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

class CChangeScans {
public:
    // Syncthing answers a scan once it is done; one that takes longer goes on without
    // the answer.
    static constexpr std::chrono::milliseconds kScanTimeLimit{10000};

    // `api` is this thread's own client of Syncthing; folder id to directory.
    CChangeScans(SSyncthingApi api, const std::map<std::string, std::string>& folders);
    ~CChangeScans();  // ends the thread
    CChangeScans(const CChangeScans&) = delete;
    CChangeScans& operator=(const CChangeScans&) = delete;

    // Scan requests posted so far, answered or not.
    uint64_t requests() const { return m_nRequests; }

private:
    void run();
    void post(const CScanBatch::SRequest& request);
    std::size_t takeEvents();  // how many

    SSyncthingApi m_stApi;
    CFolderWatch m_objWatch;
    CScanBatch m_objBatch;
    std::set<std::string> m_setRefused;  // folders whose refusal was logged
    int m_nStopFd = -1;
    std::atomic<uint64_t> m_nRequests{0};
    std::thread m_thread;
};
