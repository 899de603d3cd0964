// The node's report for the page, made on a thread of its own, at most once per
// freshness period however many ask, and only when someone asks: an idle page costs
// nothing, and a flood of requests asks the local Syncthing no more than once a period.
#pragma once

#include "web/WebContent.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace vantrel {

class CNodeReportCache {
public:
    using Clock = std::chrono::steady_clock;
    using Make = std::function<SNodeTexts()>;

    CNodeReportCache(Make make, Clock::duration freshFor);
    ~CNodeReportCache();  // waits for a report being made; the callers waiting get none

    // Calls `ready` at once with a report made within the freshness period, or on the
    // cache's thread with the next one.
    void get(CWebContent::NodeReady ready);

private:
    void run();

    const Make m_make;
    const Clock::duration m_freshFor;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::shared_ptr<const SNodeTexts> m_latest;
    Clock::time_point m_madeAt;
    std::vector<CWebContent::NodeReady> m_waiting;
    bool m_bStop = false;
    std::thread m_thread;  // last: it starts once the rest is made
};

}  // namespace vantrel
