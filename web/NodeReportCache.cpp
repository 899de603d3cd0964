#include "web/NodeReportCache.h"

namespace vantrel {

CNodeReportCache::CNodeReportCache(Make make, Clock::duration freshFor)
    : m_make(std::move(make)), m_freshFor(freshFor), m_thread([this] { run(); }) {}

CNodeReportCache::~CNodeReportCache() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void CNodeReportCache::get(CWebContent::NodeReady ready) {
    std::shared_ptr<const SNodeTexts> fresh;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_latest && Clock::now() - m_madeAt < m_freshFor) {
            fresh = m_latest;
        } else {
            m_waiting.push_back(std::move(ready));
        }
    }
    if (fresh) {
        ready(fresh);
    } else {
        m_wake.notify_one();
    }
}

void CNodeReportCache::run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_bStop || !m_waiting.empty(); });
        if (m_bStop) return;
        lock.unlock();
        auto made = std::make_shared<const SNodeTexts>(m_make());
        lock.lock();
        m_latest = made;
        m_madeAt = Clock::now();
        // Those who asked while it was made take it too: it is no older than they are.
        std::vector<CWebContent::NodeReady> waiting;
        waiting.swap(m_waiting);
        lock.unlock();
        for (CWebContent::NodeReady& ready : waiting) ready(made);
        lock.lock();
    }
}

}  // namespace vantrel
