// How a kept version's name carries its time, and the time as people read and type it.
#include "kept/KeptName.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <ostream>
#include <string>

namespace {

// 2027-01-03T19:57:16.123Z
const std::int64_t kAt = 1799006236123;

struct SNameCase {
    const char* name;
    const char* kept;
};

void PrintTo(const SNameCase& c, std::ostream* out) { *out << '"' << c.name << '"'; }

const SNameCase kNameCases[] = {
    {"report.txt", "report~20270103-195716-123.txt"},
    {"archive.tar.gz", "archive.tar~20270103-195716-123.gz"},
    {"Makefile", "Makefile~20270103-195716-123"},
    {".bashrc", ".bashrc~20270103-195716-123"},
    {"trailing.", "trailing~20270103-195716-123."},
    {"a~b.txt", "a~b~20270103-195716-123.txt"},
    // A name that itself looks kept is kept once more; its own tag stays part of it.
    {"x~20200101-000000-000.txt", "x~20200101-000000-000~20270103-195716-123.txt"},
    {"ext.b~c", "ext~20270103-195716-123.b~c"},
};

class KeptFileName : public testing::TestWithParam<SNameCase> {};

TEST_P(KeptFileName, CarriesTheTimeBeforeTheExtensionAndGivesTheNameBack) {
    const SNameCase& c = GetParam();
    EXPECT_EQ(keptFileName(c.name, kAt), c.kept);
    const std::optional<SKeptName> parsed = parseKeptFileName(c.kept);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->name, c.name);
    EXPECT_EQ(parsed->keptAtMs, kAt);
}

INSTANTIATE_TEST_SUITE_P(Names, KeptFileName, testing::ValuesIn(kNameCases));

// Syncthing's own tag, to the second in local time (this process's zone, as Syncthing's).
TEST(KeptFileName, SyncthingsOwnTagIsReadInLocalTime) {
    std::tm local{};
    local.tm_year = 2027 - 1900;
    local.tm_mon = 0;
    local.tm_mday = 3;
    local.tm_hour = 19;
    local.tm_min = 57;
    local.tm_sec = 16;
    local.tm_isdst = -1;
    const std::int64_t ms = static_cast<std::int64_t>(std::mktime(&local)) * 1000;
    const std::optional<SKeptName> parsed = parseKeptFileName("report~20270103-195716.txt");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->name, "report.txt");
    EXPECT_EQ(parsed->keptAtMs, ms);
}

// Files kept before versions carried their time, and names that only look close.
const char* const kUntimedNames[] = {
    "report.txt",
    "report~20270103-19571.txt",
    "report~20270103-195716-12.txt",   // a digit short
    "report~20271303-195716-123.txt",  // no thirteenth month
    "report~20270230-195716-123.txt",  // no 30 February
    "report~20270103-245716-123.txt",
    "report~20270103-195716-123.tar.gz",  // the extension holds no dot
    "~20270103-195716-123.txt",           // no name before it
    "report-20270103-195716-123.txt",
};

class UntimedKeptName : public testing::TestWithParam<const char*> {};

TEST_P(UntimedKeptName, HoldsNoTime) { EXPECT_FALSE(parseKeptFileName(GetParam())); }

INSTANTIATE_TEST_SUITE_P(Names, UntimedKeptName, testing::ValuesIn(kUntimedNames));

TEST(KeptTime, ReadsBackAsWritten) {
    for (const std::int64_t ms : {std::int64_t{0}, kAt, std::int64_t{951782400999}}) {
        const std::string text = formatKeptTime(ms);
        EXPECT_EQ(parseKeptTime(text), ms) << text;
    }
    EXPECT_EQ(formatKeptTime(kAt), "2027-01-03T19:57:16.123Z");
    EXPECT_EQ(formatKeptTime(951782400999), "2000-02-29T00:00:00.999Z");
}

const char* const kMalformedTimes[] = {
    "",
    "2027-01-03T19:57:16Z",        // no milliseconds
    "2027-01-03T19:57:16.123",     // no zone
    "2027-01-03T19:57:16.123+01:00",
    "2027-01-03 19:57:16.123Z",
    "2027-01-03T19:57:16.1234Z",
    "2027-13-03T19:57:16.123Z",
    "2027-02-29T19:57:16.123Z",  // 2027 is no leap year
    "2027-01-03T19:60:16.123Z",
    "20270103-195716-123",
    "yesterday",
};

class MalformedKeptTime : public testing::TestWithParam<const char*> {};

TEST_P(MalformedKeptTime, IsNoTime) { EXPECT_FALSE(parseKeptTime(GetParam())); }

INSTANTIATE_TEST_SUITE_P(Texts, MalformedKeptTime, testing::ValuesIn(kMalformedTimes));

}  // namespace
