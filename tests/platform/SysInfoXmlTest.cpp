/*
 * Checks the system information that is read from sysinfo.xml: the local node, a service's run
 * data, the deployed applications and their processes. The fixture writes the file under a
 * temporary root, creates the interface through createSysInfoInstance() and searches the captured
 * ERROR records. Creation is expected to succeed whatever state the file is in; faults surface
 * when an operation is called, as a nonzero result plus a log record. The broken files include
 * ones built to exceed the limits on nesting and size.
 */
#include "platform/SysInfo.h"

#include "tests/testutils/LogCapture.h"
#include "tests/testutils/TempRoot.h"

#include <boost/shared_ptr.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The entries are arranged to catch mix-ups. OTHER stands before BASE, so taking the first service
// fails; the node's domain 3 differs from BASE's domain 1; application 4 has no deployed
// attribute; and one address is padded with blanks that must be trimmed.
const char* const kFullFile = R"(<?xml version="1.0" encoding="UTF-8"?>
<sysinfo>
  <node name="node1" domainId="3" description="控制室 A">
    <address>10.99.0.1</address>
    <address> 127.0.0.1 </address>
  </node>
  <service name="OTHER" domainId="9" appId="9" locationId="9"/>
  <service name="BASE" domainId="1" appId="12" locationId="7"/>
  <application id="4"/>
  <application id="5" deployed="false">
    <process name="ghost"/>
  </application>
  <application id="1" deployed="true">
    <process name="hmi"/>
    <process name="report" disabled="true"/>
    <process name="alarm" disabled="false"/>
  </application>
</sysinfo>
)";

std::string repeated(const std::string& text, int times) {
    std::string result;
    for (int i = 0; i < times; ++i) result += text;
    return result;
}

// Qt's DOM parser overflows the stack on the first two without the bounds checked first.
const std::string kNeverClosedFile = "<sysinfo>" + repeated("<a>", 80000);
// Each reference would expand to another opening tag, although the raw text shows just the sysinfo
// element. Counting tags in the text would therefore miss the depth, and the declaration itself
// has to be refused. Like the file above, it holds about 240,000 characters and so stays under the
// size limit, which would otherwise reject it first.
const std::string kEntityNestedFile = "<!DOCTYPE sysinfo [<!ENTITY o '<a>'>]><sysinfo>" +
                                      repeated("&o;", 80000) + "</sysinfo>";
// The padding alone is 262144 bytes, exactly the limit; the 19 bytes of the two tags push the file
// over it.
const std::string kLargeFile = "<sysinfo>" + std::string(256 * 1024, ' ') + "</sysinfo>";

class SysInfoXmlTest : public ::testing::Test {
protected:
    void writeSysInfo(const std::string& content) {
        m_root.writeFile("cfg/platform/sysinfo.xml", content);
    }

    // Expects success even when the file is missing or broken, since the tests for such files also
    // come through here and look for the failure in the later calls.
    boost::shared_ptr<CSysInfoInterface> sysInfo() {
        boost::shared_ptr<CSysInfoInterface> instance;
        EXPECT_TRUE(createSysInfoInstance(instance));
        EXPECT_TRUE(instance);
        return instance;
    }

    bool errorLogged(const std::string& part) const {
        for (const std::string& message : m_log.messages(log4cplus::ERROR_LOG_LEVEL)) {
            if (message.find(part) != std::string::npos) return true;
        }
        return false;
    }

    testutils::TempRoot m_root;
    testutils::LogCapture m_log;
};

TEST_F(SysInfoXmlTest, AnswersEveryOperationFromTheFile) {
    writeSysInfo(kFullFile);
    auto info = sysInfo();

    SNodeInfo node;
    ASSERT_EQ(0, info->getLocalNodeInfo(node));
    EXPECT_EQ("node1", node.name);
    EXPECT_EQ(3, node.domainId);
    EXPECT_EQ("控制室 A", node.description);
    EXPECT_EQ("10.99.0.1", node.addresses[0]);
    EXPECT_EQ("127.0.0.1", node.addresses[1]);
    EXPECT_EQ("", node.addresses[2]);

    SAppRunInfo run;
    ASSERT_EQ(0, info->getAppRunInfo("BASE", run));
    EXPECT_EQ(1, run.domainId);
    EXPECT_EQ(12, run.appId);
    EXPECT_EQ(7, run.locationId);
    // The node name is not part of the service entry; it comes from the node element.
    EXPECT_EQ("node1", run.nodeName);

    std::vector<qor_public::SAppDeploy> apps;
    ASSERT_EQ(0, info->getLocalDeployInfo(apps));
    ASSERT_EQ(2u, apps.size()) << "deployed defaults to true; deployed=\"false\" is left out";
    EXPECT_EQ(4, apps[0].appId);
    EXPECT_EQ(1, apps[1].appId);

    std::map<int, std::vector<qor_public::SProcessInfo>> procs;
    ASSERT_EQ(0, info->getAppProcessList(1, procs));
    // Asserted before procs[1] is used, because operator[] would insert an empty list for a
    // missing key.
    ASSERT_EQ(1u, procs.count(1));
    const std::vector<qor_public::SProcessInfo>& list = procs[1];
    ASSERT_EQ(3u, list.size());
    EXPECT_EQ("hmi", list[0].procName);
    EXPECT_FALSE(list[0].disabled);
    EXPECT_EQ("report", list[1].procName);
    EXPECT_TRUE(list[1].disabled);
    EXPECT_EQ("alarm", list[2].procName);
    EXPECT_FALSE(list[2].disabled);
}

TEST_F(SysInfoXmlTest, ReadsAtMostEightAddressesInOrder) {
    std::string xml = R"(<sysinfo><node name="n" domainId="1">)";
    // Offers ten addresses, numbered 0 to 9 in the last part; the loop below expects slots 0 to 7
    // to hold the first eight in file order.
    for (int i = 0; i < 10; ++i) xml += "<address>10.0.0." + std::to_string(i) + "</address>";
    writeSysInfo(xml + "</node></sysinfo>");

    SNodeInfo node;
    ASSERT_EQ(0, sysInfo()->getLocalNodeInfo(node));
    for (int i = 0; i < 8; ++i) EXPECT_EQ("10.0.0." + std::to_string(i), node.addresses[i]);
}

TEST_F(SysInfoXmlTest, ProcessListHasNoEntryForAnUnknownApplication) {
    writeSysInfo(kFullFile);
    // Starts with an entry for 99 so that the test also shows a stale one being removed. An
    // unknown application is no error: the call returns 0 and the map is empty.
    std::map<int, std::vector<qor_public::SProcessInfo>> procs{{99, {}}};
    ASSERT_EQ(0, sysInfo()->getAppProcessList(99, procs));
    EXPECT_TRUE(procs.empty());
}

// Each case breaks the file in one way; the operation fails and the log says why.
struct BrokenCase {
    const char* name;
    const char* content;  // nullptr: no file at all
    const char* logged;   // part of the ERROR record
};

class SysInfoXmlBrokenTest : public SysInfoXmlTest,
                             public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(SysInfoXmlBrokenTest, EveryOperationNeedingThatPartFails) {
    const BrokenCase& c = GetParam();
    if (c.content != nullptr) writeSysInfo(c.content);
    auto info = sysInfo();
    SNodeInfo node;
    SAppRunInfo run;
    EXPECT_NE(0, info->getLocalNodeInfo(node));
    EXPECT_NE(0, info->getAppRunInfo("BASE", run));
    EXPECT_TRUE(errorLogged(c.logged)) << "no ERROR record containing: " << c.logged;
}

// Two cases need explaining. NoNode has a sound service entry, yet getAppRunInfo() must fail
// because its result includes the node's name. In NestedTooDeep, sysinfo is level 1 and takes 9
// columns, and each <a> takes 3, so the 256th <a> would be level 257 and its last character is at
// 9 + 256 * 3 = 777.
INSTANTIATE_TEST_SUITE_P(
    Files, SysInfoXmlBrokenTest,
    ::testing::Values(
        BrokenCase{"Missing", nullptr, "sysinfo.xml"},
        BrokenCase{"Malformed", "<sysinfo>\n  <node name=\"n\" domainId=\"1\">\n</sysinfo>\n",
                   "sysinfo.xml: line 3, column"},
        BrokenCase{"WrongRoot", "<info><node name=\"n\" domainId=\"1\"/></info>", "<sysinfo>"},
        BrokenCase{"NoNode",
                   "<sysinfo><service name=\"BASE\" domainId=\"1\" appId=\"1\" "
                   "locationId=\"1\"/></sysinfo>",
                   "no <node>"},
        BrokenCase{"NodeDomainNotANumber",
                   "<sysinfo><node name=\"n\" domainId=\"one\"/><service name=\"BASE\" "
                   "domainId=\"x\" appId=\"1\" locationId=\"1\"/></sysinfo>",
                   "is not an integer"},
        BrokenCase{"NestedTooDeep", kNeverClosedFile.c_str(),
                   "sysinfo.xml: line 1, column 777: elements nest deeper than 256 levels"},
        BrokenCase{"EntityDeclared", kEntityNestedFile.c_str(), "entity declarations are not read"},
        BrokenCase{"TooLarge", kLargeFile.c_str(), "sysinfo.xml is larger than 262144 bytes"}),
    [](const ::testing::TestParamInfo<BrokenCase>& param) { return param.param.name; });

TEST_F(SysInfoXmlTest, UnknownServiceNameFails) {
    writeSysInfo(kFullFile);
    SAppRunInfo run;
    EXPECT_NE(0, sysInfo()->getAppRunInfo("NOPE", run));
    EXPECT_TRUE(errorLogged("NOPE"));
}

// Values that other formats accept as booleans are refused here. The two calls read different
// attributes, so each one must log its own.
TEST_F(SysInfoXmlTest, FlagOtherThanTrueOrFalseFails) {
    writeSysInfo(R"(<sysinfo><application id="1" deployed="yes"><process name="p" disabled="1"/>
                    </application></sysinfo>)");
    auto info = sysInfo();
    std::vector<qor_public::SAppDeploy> apps;
    std::map<int, std::vector<qor_public::SProcessInfo>> procs;
    EXPECT_NE(0, info->getLocalDeployInfo(apps));
    EXPECT_NE(0, info->getAppProcessList(1, procs));
    EXPECT_TRUE(errorLogged("deployed=\"yes\""));
    EXPECT_TRUE(errorLogged("disabled=\"1\""));
}

}  // namespace
