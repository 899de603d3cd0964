// The path a file below .stversions is a version of: its name without the time a
// versioning put before its extension.
#include "node/KeptTally.h"

#include "tests/testutils/CaseName.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using testutils::CaseName;
using testutils::operator<<;

struct VersionCase {
    const char* name;
    std::string keptAs;
    std::string path;
};

class KeptVersionOfTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(KeptVersionOfTest, TakesOutTheVersionsTime) {
    EXPECT_EQ(keptVersionOf(GetParam().keptAs), GetParam().path);
}

// The time is a tilde, eight digits, a hyphen and six digits, optionally followed by a hyphen and
// three more. It is taken out wherever the file name's extensions begin, so
// "logs~20270103-195716.tar.gz" gives "logs.tar.gz". Names that do not fit stay unchanged:
// "f~2027010-195716.txt" has a date of only seven digits, and a time in a directory's name is left
// alone.
INSTANTIATE_TEST_SUITE_P(
    Kept, KeptVersionOfTest,
    ::testing::Values(VersionCase{"TrashCanKeepsTheName", "a/report.txt", "a/report.txt"},
                      VersionCase{"SecondsBeforeTheExtension", "a/report~20270103-195716.txt",
                                  "a/report.txt"},
                      VersionCase{"Milliseconds", "report~20270103-195716-123.txt", "report.txt"},
                      VersionCase{"NoExtension", "d/notes~20270103-195716", "d/notes"},
                      VersionCase{"TwoExtensionsTheTimeBeforeTheFirst",
                                  "logs~20270103-195716.tar.gz", "logs.tar.gz"},
                      VersionCase{"ATildeThatIsNoTime", "a~b.txt", "a~b.txt"},
                      VersionCase{"ATimeInADirectoryName", "x~20270103-195716/f.txt",
                                  "x~20270103-195716/f.txt"},
                      VersionCase{"ShortTime", "f~2027010-195716.txt", "f~2027010-195716.txt"}),
    CaseName());

}  // namespace
