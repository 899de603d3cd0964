// Decides when the local Syncthing must be started again. Syncthing runs as two
// processes: a monitor, which the service starts, and the serving process the monitor
// starts and starts again when it crashes. The monitor gives up after a few crashes in
// a row (a full disk makes every start panic), and nothing brings back a Syncthing
// whose two processes were both killed. So, in a cycle where Syncthing did not answer:
// - no process of its home left: it is started again;
// - the monitor without a serving process for kServingGrace: the monitor is ended, and
//   Syncthing started again in a later cycle that finds nothing of its home;
// - a serving process that does not answer (busy, or hung): nothing, the health
//   monitor's alarm says so.
// Starts that do not hold back off (kBackOff, then its last step again and again), so
// a Syncthing that ends at once on every start never spins; a start counts as holding
// once it has answered for kHoldsAfter. A home whose disk was short of space at the
// last failure is started again as soon as the space is back, not at the back-off.
//
// Times come in as arguments, so a test drives minutes of them at once.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>

class CSyncthingSupervisor {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::seconds kServingGrace{5};
    static constexpr std::array<std::chrono::seconds, 5> kBackOff{
        std::chrono::seconds(1), std::chrono::seconds(2), std::chrono::seconds(5),
        std::chrono::seconds(10), std::chrono::seconds(30)};
    static constexpr std::chrono::seconds kHoldsAfter{60};

    // What runs of Syncthing's home, as the process table shows it.
    struct SSeen {
        bool monitor = false;  // the process the service started
        bool serving = false;  // any other process of the home
    };

    enum class Action {
        None,
        Start,            // nothing of Syncthing runs: start it
        EndMonitorFirst,  // end the monitor left alone; a later cycle decides the start
    };

    struct SDecision {
        Action action = Action::None;
        // Set when the decision is new: the delay before the start it schedules.
        std::optional<std::chrono::seconds> scheduledIn;
        bool monitorAlone = false;  // the monitor runs without a serving process
    };

    // One cycle. `seen` and `homeShortOfSpace` are asked only in a cycle Syncthing did
    // not answer. Start means the caller starts Syncthing now and then calls started().
    template <class SeenProbe, class SpaceProbe>
    SDecision onCycle(bool answered, Clock::time_point now, SeenProbe seen,
                      SpaceProbe homeShortOfSpace) {
        if (answered) {
            noteAnswer(now);
            return {};
        }
        return judgeSilence(seen(), homeShortOfSpace, now);
    }

    // Syncthing was started (also the service's own first start).
    void started();
    // How many starts in a row did not hold; 0 once one held.
    std::size_t failedStarts() const { return m_nFailedStarts; }

private:
    template <class SpaceProbe>
    SDecision judgeSilence(SSeen seen, SpaceProbe homeShortOfSpace, Clock::time_point now) {
        if (seen.serving) {
            m_optGoneSince.reset();
            m_optMonitorAloneSince.reset();
            return {};
        }
        if (seen.monitor) return judgeMonitorAlone(now);
        return judgeGone(homeShortOfSpace(), now);
    }
    SDecision judgeMonitorAlone(Clock::time_point now);
    SDecision judgeGone(bool shortOfSpace, Clock::time_point now);
    void noteAnswer(Clock::time_point now);
    std::chrono::seconds backOff() const;

    std::optional<Clock::time_point> m_optAnsweringSince;  // of the current start
    std::optional<Clock::time_point> m_optMonitorAloneSince;
    std::optional<Clock::time_point> m_optGoneSince;
    std::optional<Clock::time_point> m_optStartDue;
    bool m_bShortOfSpaceAtFailure = false;
    std::size_t m_nFailedStarts = 0;  // starts in a row that did not hold
};
