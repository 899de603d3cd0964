// The command line of vantrel-ctl: what each verb accepts, what is a usage error, and
// the durations of --since.
#include "ctl/CtlArgs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

// gtest's name generator: the case's own name.
template <class Case>
std::string caseName(const testing::TestParamInfo<Case>& info) {
    // Gives readable names such as Verbs/CtlArgsAccepted.ParsesVerbFolderAndOptions/Deleted. gtest
    // accepts only letters, digits and underscores here, and each name once within a suite, so a
    // new row needs a name that keeps to this.
    return info.param.name;
}

// A command line and what the parser must make of it. The folder has no field: each row uses docs,
// which the test expects.
struct SAcceptedCase {
    const char* name;
    std::vector<std::string> args;
    CtlVerb verb;
    std::optional<std::int64_t> sinceS;
    std::vector<std::string> paths;
    bool json;
    // Last and with a default, so the rows without --at can leave it out.
    std::optional<std::int64_t> atMs = std::nullopt;
};

// gtest finds this by argument type and prints the name in a failure; without it, it would dump
// the struct's bytes.
void PrintTo(const SAcceptedCase& c, std::ostream* out) { *out << c.name; }

// Durations are expected in seconds: 2h is 2 * 3600 = 7200. Paths are expected in the order given,
// also with an option between them, and a trailing slash is kept, as in dir/. Times are in
// milliseconds: 1714557600 * 1000 + 42 for the row that ends in .042Z.
const SAcceptedCase kAcceptedCases[] = {
    {"Deleted", {"deleted", "docs"}, CtlVerb::Deleted, std::nullopt, {}, false},
    {"DeletedSinceJson",
     {"deleted", "docs", "--since", "2h", "--json"},
     CtlVerb::Deleted,
     7200,
     {},
     true},
    // Options may come before the folder.
    {"DeletedOptionsFirst",
     {"deleted", "--json", "--since", "10m", "docs"},
     CtlVerb::Deleted,
     600,
     {},
     true},
    {"RestoreAll", {"restore", "docs"}, CtlVerb::Restore, std::nullopt, {}, false},
    {"RestorePathsSince",
     {"restore", "docs", "a.txt", "--since", "3d", "dir/sub", "dir/"},
     CtlVerb::Restore,
     3 * 86400,
     {"a.txt", "dir/sub", "dir/"},
     false},
    {"Clear", {"clear", "docs"}, CtlVerb::Clear, std::nullopt, {}, false},
    // 2024-05-01T10:00:00Z is 1714557600 s after the epoch.
    {"RestoreAt",
     {"restore", "docs", "a.txt", "--at", "2024-05-01T10:00:00.042Z"},
     CtlVerb::Restore,
     std::nullopt,
     {"a.txt"},
     false,
     1714557600042},
    {"RestoreAtBeforePaths",
     {"restore", "docs", "--at", "2024-05-01T10:00:00.000Z", "dir", "b.txt"},
     CtlVerb::Restore,
     std::nullopt,
     {"dir", "b.txt"},
     false,
     1714557600000},
};

class CtlArgsAccepted : public testing::TestWithParam<SAcceptedCase> {};

TEST_P(CtlArgsAccepted, ParsesVerbFolderAndOptions) {
    const SAcceptedCase& c = GetParam();
    SCtlArgs parsed;
    std::string error;
    // Stops the case here on a refusal, since the fields below mean nothing then, and shows the
    // parser's reason.
    ASSERT_TRUE(parseCtlArgs(c.args, parsed, error)) << error;
    EXPECT_EQ(parsed.verb, c.verb);
    EXPECT_EQ(parsed.folder, "docs");
    // Compares optionals, so a row without --since also checks that the value stays unset, which
    // is not the same as 0. The same holds for atMs.
    EXPECT_EQ(parsed.sinceS, c.sinceS);
    EXPECT_EQ(parsed.paths, c.paths);
    EXPECT_EQ(parsed.json, c.json);
    EXPECT_EQ(parsed.atMs, c.atMs);
}

INSTANTIATE_TEST_SUITE_P(Verbs, CtlArgsAccepted, testing::ValuesIn(kAcceptedCases),
                         caseName<SAcceptedCase>);

struct SUsageErrorCase {
    const char* name;
    std::vector<std::string> args;
    const char* error;  // a part of the error, so the operator sees what is wrong
};

void PrintTo(const SUsageErrorCase& c, std::ostream* out) { *out << c.name; }

// An option is known or unknown by verb: --json is accepted for deleted above and refused for
// restore here. In OnlyOptionsNoFolder the 2h is used up as the value of --since, so no folder is
// left. The path rows expect the refused path in the message, and they cover parent, dot, absolute
// and empty paths.
const SUsageErrorCase kUsageErrorCases[] = {
    {"NoVerb", {}, "no command"},
    {"UnknownVerb", {"undo", "docs"}, "unknown command undo"},
    {"NoFolder", {"deleted"}, "no FOLDER"},
    {"OnlyOptionsNoFolder", {"restore", "--since", "2h"}, "no FOLDER"},
    {"SinceWithoutValue", {"deleted", "docs", "--since"}, "--since needs"},
    // The folder must not be taken for the missing duration.
    {"SinceBeforeFolderWithoutValue", {"deleted", "--since", "docs"}, "--since needs"},
    {"SinceUnknownUnit", {"restore", "docs", "--since", "5x"}, "--since needs"},
    {"JsonOnRestore", {"restore", "docs", "--json"}, "unknown option --json"},
    {"SinceOnClear", {"clear", "docs", "--since", "2h"}, "unknown option --since"},
    {"UnknownOption", {"deleted", "docs", "--all"}, "unknown option --all"},
    {"SecondFolderForDeleted", {"deleted", "docs", "photos"}, "unexpected argument photos"},
    {"SecondFolderForClear", {"clear", "docs", "photos"}, "unexpected argument photos"},
    {"RestoreParentPath", {"restore", "docs", "../etc/passwd"}, "../etc/passwd: a PATH"},
    {"RestoreParentInside", {"restore", "docs", "a/../../b"}, "a/../../b: a PATH"},
    {"RestoreDotPath", {"restore", "docs", "."}, ".: a PATH"},
    {"RestoreDotComponent", {"restore", "docs", "dir/./a"}, "dir/./a: a PATH"},
    {"RestoreAbsolutePath", {"restore", "docs", "/etc/passwd"}, "/etc/passwd: a PATH"},
    {"RestoreEmptyPath", {"restore", "docs", ""}, "a PATH"},
    {"AtWithoutPath", {"restore", "docs", "--at", "2024-05-01T10:00:00.000Z"}, "--at needs the PATH"},
    {"AtWithoutValue", {"restore", "docs", "a.txt", "--at"}, "--at needs a time"},
    // The path must not be taken for the missing time.
    {"AtBeforePathWithoutValue", {"restore", "docs", "--at", "a.txt"}, "--at needs a time"},
    {"AtWithoutMilliseconds", {"restore", "docs", "a.txt", "--at", "2024-05-01T10:00:00Z"},
     "--at needs a time"},
    {"AtNoSuchDay", {"restore", "docs", "a.txt", "--at", "2024-02-30T10:00:00.000Z"},
     "--at needs a time"},
    {"AtDuration", {"restore", "docs", "a.txt", "--at", "2h"}, "--at needs a time"},
    {"AtOnDeleted", {"deleted", "docs", "--at", "2024-05-01T10:00:00.000Z"},
     "unknown option --at"},
};

class CtlArgsUsageError : public testing::TestWithParam<SUsageErrorCase> {};

TEST_P(CtlArgsUsageError, IsRefusedWithTheReason) {
    const SUsageErrorCase& c = GetParam();
    SCtlArgs parsed;
    std::string error;
    EXPECT_FALSE(parseCtlArgs(c.args, parsed, error));
    // Looks for a part of the message, so its other wording may change. An empty error fails too,
    // as no row expects an empty text.
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(CommandLines, CtlArgsUsageError, testing::ValuesIn(kUsageErrorCases),
                         caseName<SUsageErrorCase>);

struct SDurationCase {
    const char* text;
    std::optional<std::int64_t> seconds;
};

// The quotes make the empty text and the leading space of " 5m" visible in a failure.
void PrintTo(const SDurationCase& c, std::ostream* out) { *out << '"' << c.text << '"'; }

// Rounded down to 106751991167300, so multiplying it by 86400 again stays within the type. One day
// more would pass the maximum.
const std::int64_t kMostDays = std::numeric_limits<std::int64_t>::max() / 86400;

// A valid text is a whole number followed directly by one of s, m, h or d; a sign, fraction, space
// or absent part gives nothing. The last two rows fail at different steps: one in the
// multiplication by 86400, the other already in reading the digits.
const SDurationCase kDurationCases[] = {
    {"90s", 90},
    {"10m", 600},
    {"2h", 7200},
    {"3d", 3 * 86400},
    {"0m", 0},
    {"106751991167300d", kMostDays * 86400},  // the most days that fit
    {"5x", std::nullopt},
    {"m", std::nullopt},
    {"5", std::nullopt},
    {"-1m", std::nullopt},
    {"1.5h", std::nullopt},
    {" 5m", std::nullopt},
    {"", std::nullopt},
    {"106751991167301d", std::nullopt},       // fits as a number, not as seconds
    {"99999999999999999999s", std::nullopt},  // does not fit as a number
};

class DurationText : public testing::TestWithParam<SDurationCase> {};

TEST_P(DurationText, GivesSecondsOrNothing) {
    // Zero seconds and no value differ here: 0m must give 0, while m must give nothing.
    EXPECT_EQ(parseDurationS(GetParam().text), GetParam().seconds);
}

// No name generator here: texts such as "" or "1.5h" are not valid test names, so gtest numbers
// the cases by their position.
INSTANTIATE_TEST_SUITE_P(Texts, DurationText, testing::ValuesIn(kDurationCases));

}  // namespace
