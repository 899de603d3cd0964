/*
 * Checks toValidUtf8(), which returns well-formed text unchanged and puts U+FFFD in place of
 * ill-formed parts. One parameterized test compares input and expected output from a table that
 * covers stray, truncated, overlong and out-of-range sequences.
 */
#include "platform/Utf8.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

const std::string kFffd = "\xEF\xBF\xBD";

// The texts are std::string, not char pointers, so that a NUL byte inside one does not end it.
struct Utf8Case {
    const char* name;
    std::string text;
    std::string valid;
};

// gtest prints a parameter in its messages; the name says which case failed.
void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }

class Utf8Test : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Test, ReplacesEachMaximalIllFormedPartOnce) {
    EXPECT_EQ(GetParam().valid, qor_public::toValidUtf8(GetParam().text));
}

// The number of replacements depends on how far a sequence could still have become valid. E5 86 is
// a proper start that lacks its third byte, so it yields one. After E0 a second byte of 80 is not
// allowed, so E0, 80 and AF yield one each; ED A0 and F4 90 break off after the first byte in the
// same way.
INSTANTIATE_TEST_SUITE_P(
    Texts, Utf8Test,
    ::testing::Values(Utf8Case{"Ascii", "docs/a.txt", "docs/a.txt"},
                      Utf8Case{"Chinese", "冲突 控制室", "冲突 控制室"},
                      Utf8Case{"FourByteSequence", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
                      Utf8Case{"NulAndControlsAreValid", std::string("a\0\x01\n", 4),
                               std::string("a\0\x01\n", 4)},
                      Utf8Case{"LoneContinuationByte", "a\x80z", "a" + kFffd + "z"},
                      Utf8Case{"ByteThatStartsNothing", "\xFF\xFE", kFffd + kFffd},
                      Utf8Case{"TruncatedAtTheEnd", "ab\xE5\x86", "ab" + kFffd},
                      Utf8Case{"TruncatedBeforeAscii", "\xE5\x86z", kFffd + "z"},
                      Utf8Case{"TruncatedBeforeAnotherLead", "\xE5\x86\xE5\x86\xB2", kFffd + "冲"},
                      Utf8Case{"OverlongSlash", "\xC0\xAF", kFffd + kFffd},
                      Utf8Case{"OverlongThreeBytes", "\xE0\x80\xAF", kFffd + kFffd + kFffd},
                      Utf8Case{"Surrogate", "\xED\xA0\x80", kFffd + kFffd + kFffd},
                      Utf8Case{"AboveU10FFFF", "\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
                      Utf8Case{"Latin1Name", "caf\xE9.txt", "caf" + kFffd + ".txt"}),
    [](const ::testing::TestParamInfo<Utf8Case>& param) { return param.param.name; });

}  // namespace
