/*
 * Checks how service settings are loaded from a configuration file under a temporary root. A test
 * writes the text, or leaves the file out, then calls loadServiceSettings() with the fixture's
 * settings and error string. A missing file is a success that yields defaults, a readable one
 * overrides only the keys it holds, and a faulty one fails as a whole with a message that names
 * the file.
 */
#include "platform/ServiceSettings.h"

#include "tests/testutils/TempRoot.h"

#include <gtest/gtest.h>

namespace {

class ServiceSettingsTest : public ::testing::Test {
protected:
    void writeConf(const std::string& text) { m_root.writeFile("cfg/platform/vantrel.conf", text); }

    testutils::TempRoot m_root;
    qor_public::SServiceSettings m_settings;
    std::string m_strError;
};

TEST_F(ServiceSettingsTest, MissingFileGivesTheDefaults) {
    ASSERT_TRUE(qor_public::loadServiceSettings(m_settings, m_strError));
    EXPECT_EQ("wqplx@2368", m_settings.apiKey);
    EXPECT_EQ("nats://127.0.0.1:4222", m_settings.busUrl);
    EXPECT_EQ("", m_settings.busUser);
    EXPECT_EQ("", m_settings.busPassword);
    EXPECT_EQ("", m_settings.busToken);
}

// The API key line also carries a trailing comment: the value must end before the blanks that
// precede the # sign. There is no token line, so busToken has to match what a missing file gives.
TEST_F(ServiceSettingsTest, ReadsEveryKeyAndKeepsDefaultsForAbsentOnes) {
    writeConf(
        "[syncthing]\n"
        "api_key = k3y-0123ab   # the comment is not part of the value\n"
        "[bus]\n"
        "url = nats://10.99.0.1:4333\n"
        "user = vantrel\n"
        "password = s3cret\n");
    ASSERT_TRUE(qor_public::loadServiceSettings(m_settings, m_strError)) << m_strError;
    EXPECT_EQ("k3y-0123ab", m_settings.apiKey);
    EXPECT_EQ("nats://10.99.0.1:4333", m_settings.busUrl);
    EXPECT_EQ("vantrel", m_settings.busUser);
    EXPECT_EQ("s3cret", m_settings.busPassword);
    EXPECT_EQ("", m_settings.busToken);
}

struct BadFileCase {
    const char* name;
    const char* content;
};

class ServiceSettingsBadFileTest : public ServiceSettingsTest,
                                   public ::testing::WithParamInterface<BadFileCase> {};

TEST_P(ServiceSettingsBadFileTest, FailsNamingTheFileAndLeavesSettingsAlone) {
    writeConf(GetParam().content);
    // A marker that differs from both the default and the URLs in the cases. UnknownKey and
    // KeyTwice have a valid url line ahead of the fault, so a loader that assigned values while
    // reading would overwrite the marker before it failed.
    m_settings.busUrl = "untouched";
    EXPECT_FALSE(qor_public::loadServiceSettings(m_settings, m_strError));
    EXPECT_NE(std::string::npos, m_strError.find("vantrel.conf")) << m_strError;
    EXPECT_EQ("untouched", m_settings.busUrl);
}

// In KeyTwice neither value wins; the repetition itself is the error.
INSTANTIATE_TEST_SUITE_P(
    Files, ServiceSettingsBadFileTest,
    ::testing::Values(BadFileCase{"UnknownKey", "[bus]\nurl = nats://h:1\nport = 4222\n"},
                      BadFileCase{"UnknownSection", "[syncthnig]\napi_key = x\n"},
                      BadFileCase{"LineWithoutEquals", "[bus]\nurl nats://h:1\n"},
                      BadFileCase{"KeyTwice", "[bus]\nurl = nats://a:1\nurl = nats://b:2\n"}),
    [](const ::testing::TestParamInfo<BadFileCase>& param) { return param.param.name; });

}  // namespace
