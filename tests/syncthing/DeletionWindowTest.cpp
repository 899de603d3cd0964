// The mass-deletion rule, played as scripts of deletions and checks on a clock the
// test moves. After each check the folders found due are marked judged, as the watch
// does, so later checks show when a burst is due again.
#include <chrono>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "MngThreadTestSupport.h"
#include "syncthing/folders/DeletionWindow.h"

namespace syncthing_test {
namespace {

using syncthing_test::operator<<;
using Clock = CDeletionWindow::Clock;

// Far from the clock's epoch, so that a time left at its default shows.
const Clock::time_point kStart = Clock::time_point() + std::chrono::hours(1000);

Clock::time_point at(double seconds) {
    return kStart +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

struct Deletions {
    double at;
    std::string folder;
    int firstFile;  // the files "f<first>" ... "f<first + count - 1>"
    int count;
};

// Changes of the folder may have gone unseen (Syncthing dropped events).
struct Unseen {
    double at;
    std::string folder;
};

// What a due folder is judged: its distinct deleted files and whether that is mass.
struct Verdict {
    std::size_t deleted;
    bool mass;

    bool operator==(const Verdict& other) const {
        return deleted == other.deleted && mass == other.mass;
    }
};

std::ostream& operator<<(std::ostream& out, const Verdict& verdict) {
    return out << "{" << verdict.deleted << " deleted, " << (verdict.mass ? "mass" : "not mass")
               << "}";
}

struct Check {
    double at;
    std::map<std::string, Verdict> due;
};

using Step = std::variant<Deletions, Unseen, Check>;
using Script = std::vector<Step>;

Script operator+(Script first, const Script& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// One new file deleted every 0.5 s from `from`, each followed by a check that finds
// nothing due except at `dueAt`, where it expects `verdict`.
Script streamOfDeletions(const std::string& folder, double from, int firstFile, int count,
                         double dueAt, Verdict verdict) {
    Script script;
    for (int i = 0; i < count; ++i) {
        const double time = from + 0.5 * i;
        script.push_back(Deletions{time, folder, firstFile + i, 1});
        std::map<std::string, Verdict> due;
        if (time == dueAt) due[folder] = verdict;
        script.push_back(Check{time, due});
    }
    return script;
}

struct WindowCase {
    const char* name;
    std::map<std::string, std::int64_t> remaining;  // files left in each folder
    Script script;
};

class DeletionWindowTest : public ::testing::TestWithParam<WindowCase> {};

TEST_P(DeletionWindowTest, DueFoldersAndTheirVerdicts) {
    const WindowCase& c = GetParam();
    CDeletionWindow window;
    for (const Step& step : c.script) {
        if (const auto* deletions = std::get_if<Deletions>(&step)) {
            for (int file = deletions->firstFile; file < deletions->firstFile + deletions->count;
                 ++file) {
                window.noteDeleted(deletions->folder, "f" + std::to_string(file),
                                   at(deletions->at));
            }
            continue;
        }
        if (const auto* unseen = std::get_if<Unseen>(&step)) {
            window.noteUnseen(unseen->folder, at(unseen->at));
            continue;
        }
        const Check& check = std::get<Check>(step);
        std::map<std::string, Verdict> due;
        for (const std::string& folder : window.due(at(check.at))) {
            const auto deleted = static_cast<std::int64_t>(window.deleted(folder).size());
            const auto remaining = c.remaining.find(folder);
            due[folder] = {static_cast<std::size_t>(deleted),
                           CDeletionWindow::isMassDeletion(
                               deleted, remaining == c.remaining.end() ? 0 : remaining->second)};
            window.judged(folder);
        }
        EXPECT_EQ(due, check.due) << "at " << check.at << " s";
    }
}

INSTANTIATE_TEST_SUITE_P(
    DeletionWindow, DeletionWindowTest,
    ::testing::Values(
        WindowCase{"NineFilesAreBelowTheThreshold",
                   {},
                   {Deletions{0, "docs", 0, 9}, Check{1, {}}, Check{10, {}}}},
        WindowCase{"TenDeletedWithTenLeftIsMass",
                   {{"docs", 10}},
                   {Deletions{0, "docs", 0, 10}, Check{1, {{"docs", {10, true}}}}}},
        WindowCase{"TenDeletedWithElevenLeftIsNotMass",
                   {{"docs", 11}},
                   {Deletions{0, "docs", 0, 10}, Check{1, {{"docs", {10, false}}}}}},
        WindowCase{"FoldersAreCountedApart",
                   {},
                   {Deletions{0, "docs", 0, 6}, Deletions{0, "logs", 0, 6}, Check{1, {}},
                    Deletions{2, "docs", 6, 4}, Check{3, {{"docs", {10, true}}}}}},
        WindowCase{"SamePathDeletedTwiceCountsOnce",
                   {},
                   {Deletions{0, "docs", 0, 9}, Deletions{0.5, "docs", 8, 1}, Check{2, {}},
                    Deletions{3, "docs", 9, 1}, Check{4, {{"docs", {10, true}}}}}},
        WindowCase{"DeletionsWithinSixtySecondsAddUp",
                   {},
                   {Deletions{0, "docs", 0, 9}, Deletions{58, "docs", 9, 1},
                    Check{59, {{"docs", {10, true}}}}}},
        WindowCase{"DeletionsOlderThanSixtySecondsLeaveTheWindow",
                   {},
                   {Deletions{0, "docs", 0, 9}, Deletions{59.5, "docs", 9, 1}, Check{60.5, {}}}},
        WindowCase{"BurstIsDueOnceQuietForOneSecond",
                   {},
                   {Deletions{0, "docs", 0, 10}, Check{0, {}}, Check{0.9, {}},
                    Check{1, {{"docs", {10, true}}}}}},
        // 11 files by 5 s after the first; the burst goes on, but is judged then.
        WindowCase{"SteadyStreamIsDueFiveSecondsAfterItBegan",
                   {},
                   streamOfDeletions("docs", 0, 0, 12, 5, {11, true})},
        WindowCase{"JudgedBurstIsDueAgainOnlyWhenItGrows",
                   {{"docs", 30}},
                   {Deletions{0, "docs", 0, 10}, Check{1, {{"docs", {10, false}}}}, Check{2, {}},
                    Deletions{3, "docs", 0, 1}, Check{5, {}}, Deletions{6, "docs", 10, 1},
                    Check{6.5, {}}, Check{7, {{"docs", {11, false}}}}, Check{20, {}}}},
        // The stream after a judged burst is judged 5 s after its own first deletion.
        WindowCase{"StreamAfterAJudgedBurstWaitsItsOwnFiveSeconds",
                   {},
                   Script{Deletions{0, "docs", 0, 10}, Check{1, {{"docs", {10, true}}}}} +
                       streamOfDeletions("docs", 10, 10, 12, 15, {21, true})},
        // A few deletions long before a stream are counted with it, but do not make
        // the stream's five seconds begin before the stream.
        WindowCase{"StreamAfterAPauseWaitsItsOwnFiveSeconds",
                   {},
                   Script{Deletions{0, "docs", 0, 5}, Check{1, {}}} +
                       streamOfDeletions("docs", 30, 5, 12, 35, {16, true})},
        // Unseen changes are judged however few deletions were seen, once.
        WindowCase{"UnseenChangesAreDueOnceQuiet",
                   {},
                   {Unseen{0, "docs"}, Check{0.5, {}}, Check{1, {{"docs", {0, false}}}},
                    Check{2, {}}}},
        WindowCase{"UnseenChangesGoingOnAreDueFiveSecondsAfterTheyBegan",
                   {},
                   {Unseen{0, "docs"}, Unseen{0.8, "docs"}, Unseen{1.6, "docs"},
                    Unseen{2.4, "docs"}, Unseen{3.2, "docs"}, Unseen{4, "docs"},
                    Check{4.5, {}}, Unseen{4.8, "docs"}, Check{5, {{"docs", {0, false}}}}}},
        WindowCase{"FewDeletionsWithUnseenChangesAreDue",
                   {{"logs", 5}},
                   {Deletions{0, "docs", 0, 3}, Unseen{0.2, "docs"}, Unseen{0.2, "logs"},
                    Check{1, {}}, Check{1.2, {{"docs", {3, false}}, {"logs", {0, false}}}}}}),
    CaseName());

// Where the verdict turns: at least ten files, and at least as many as are left.
struct VerdictCase {
    const char* name;
    std::int64_t deleted;
    std::int64_t remaining;
    bool mass;
};

class MassDeletionVerdictTest : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(MassDeletionVerdictTest, IsMassDeletion) {
    const VerdictCase& c = GetParam();
    EXPECT_EQ(CDeletionWindow::isMassDeletion(c.deleted, c.remaining), c.mass);
}

INSTANTIATE_TEST_SUITE_P(MassDeletion, MassDeletionVerdictTest,
                         ::testing::Values(VerdictCase{"NineOfNine", 9, 0, false},
                                           VerdictCase{"TenOfTwenty", 10, 10, true},
                                           VerdictCase{"TenOfTwentyOne", 10, 11, false},
                                           VerdictCase{"HundredOfHundredFifty", 100, 50, true}),
                         CaseName());

}  // namespace
}  // namespace syncthing_test
