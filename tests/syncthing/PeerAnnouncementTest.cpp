// The broadcast message: the addresses a node announces, what a receiver accepts of a
// peer's, and messages of every malformed shape.
#include "MngThreadTestSupport.h"
#include "rest/JsonObjectMapper.h"
#include "rest/SyncthingStatusDto.h"
#include "syncthing/peers/PeerAddresses.h"
#include "syncthing/peers/PeerAnnouncement.h"

#include <gtest/gtest.h>

namespace syncthing_test {
namespace {

using syncthing_test::operator<<;

using Strings = std::vector<std::string>;

// A std::string, so the messages below can join it to string literals with +.
const std::string A = kPeerA;

// Hands over the bytes with their length, so the parser gets the exact size of the text and
// nothing here depends on a closing NUL. The result tells whether the message counts, and the
// announcement is filled by reference.
bool parse(const std::string& text, SPeerAnnouncement& announcement) {
    return parsePeerAnnouncement(reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                                 announcement);
}

// Joins the items as they stand, so each must already be JSON text: {"1", "null"} gives [1,null],
// and an address has to go through quoted() first. No items give [].
std::string jsonArray(const Strings& items) {
    std::string json;
    for (const std::string& item : items) json += (json.empty() ? "" : ",") + item;
    return "[" + json + "]";
}

// Adds the quotes but escapes nothing: text holding a quote or a backslash would have to be
// escaped by the caller.
std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// ---- What this node announces ----

struct SenderCase {
    const char* name;
    // Raw input in the order the node has it; entries may be names, junk or repeats.
    Strings nodeAddresses;
    // 0 stands for a port not known yet, and then no URL is expected at all.
    unsigned short port;
    // The exact result, order included; empty when nothing may be announced.
    Strings urls;
};

class ListenerUrlsTest : public ::testing::TestWithParam<SenderCase> {};

// Compares whole lists, so a URL too many, one missing or one out of order fails the case.
TEST_P(ListenerUrlsTest, RoutableIpLiteralsInOrderWithTheRealPort) {
    EXPECT_EQ(peer_addresses::listenerUrls(GetParam().nodeAddresses, GetParam().port),
              GetParam().urls);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ListenerUrlsTest,
    ::testing::Values(
        SenderCase{"TwoNetworksInOrder",
                   {"10.99.0.1", "10.98.0.1"},
                   22000,
                   {"tcp://10.99.0.1:22000", "tcp://10.98.0.1:22000"}},
        SenderCase{"Ipv6InBrackets",
                   {"fd00::1", "10.0.0.5"},
                   22000,
                   {"tcp://[fd00::1]:22000", "tcp://10.0.0.5:22000"}},
        SenderCase{"PortSyncthingPickedItself", {"10.0.0.5"}, 41234, {"tcp://10.0.0.5:41234"}},
        SenderCase{"LoopbackAndUnspecifiedLeftOut",
                   {"127.0.0.1", "0.0.0.0", "::1", "::", "127.8.0.1", "10.0.0.5"},
                   22000,
                   {"tcp://10.0.0.5:22000"}},
        SenderCase{"NamesAndJunkLeftOut",
                   {"node2.plant", "", "10.0.0", "fe80::1%eth0", "[fd00::1]", " 10.0.0.5"},
                   22000,
                   {}},
        SenderCase{"RepeatOnce", {"10.0.0.5", "10.0.0.5"}, 22000, {"tcp://10.0.0.5:22000"}},
        SenderCase{"PortUnknown", {"10.0.0.5"}, 0, {}}),
    CaseName());

// Fills each member the tests compare; the id is A throughout, so only the three arguments vary.
SPeerAnnouncement announcementOf(const Strings& addresses, const std::string& node,
                                 const std::string& started) {
    SPeerAnnouncement announcement;
    announcement.deviceId = A;
    announcement.addresses = addresses;
    announcement.nodeName = node;
    announcement.started = started;
    return announcement;
}

// Compares the text byte for byte, which pins the member order and the escaping: the quote and the
// newline in the node name must come out as the two-character sequences \" and \n.
TEST(PeerAnnouncementBuildTest, IdFirstThenAddressesThenNodeThenStartWithoutWhitespace) {
    EXPECT_EQ(
        buildPeerAnnouncement(announcementOf({"tcp://10.99.0.1:22000", "tcp://[fd00::1]:22000"},
                                             "node\"2\n", "2026-12-17T10:00:00.1+01:00")),
        "{\"DEVICE_ID\":\"" + A +
            "\",\"ADDRESSES\":[\"tcp://10.99.0.1:22000\",\"tcp://[fd00::1]:22000\"],"
            "\"NODE\":\"node\\\"2\\n\",\"STARTED\":\"2026-12-17T10:00:00.1+01:00\"}");
    // Without addresses and without a start, both members are left out altogether, not written as
    // [] or "".
    EXPECT_EQ(buildPeerAnnouncement(announcementOf({}, "node2", "")),
              "{\"DEVICE_ID\":\"" + A + "\",\"NODE\":\"node2\"}");
}

// The addresses are already in the spelling and order a receiver keeps, so its validation must
// hand them back unchanged. The node name is nine bytes of UTF-8, which shows that text outside
// ASCII survives both directions.
TEST(PeerAnnouncementBuildTest, WhatIsBuiltParsesBackTheSame) {
    const SPeerAnnouncement built = announcementOf(
        {"tcp://10.99.0.1:22000", "tcp://[fd00::1]:22000"}, "节点二", "2026-12-17T10:00:00Z");
    SPeerAnnouncement parsed;
    // An ASSERT, as the members tell nothing once the parse has failed.
    ASSERT_TRUE(parse(buildPeerAnnouncement(built), parsed));
    EXPECT_EQ(parsed.deviceId, A);
    EXPECT_EQ(parsed.addresses, built.addresses);
    EXPECT_EQ(parsed.nodeName, "节点二");
    EXPECT_EQ(parsed.started, built.started);
}

// ---- What a receiver accepts of a peer's addresses ----

struct ReceiverCase {
    const char* name;
    Strings announced;  // JSON strings
    // What is left, in the order announced and in the canonical spelling, which can differ from
    // the announced one.
    Strings accepted;
};

class PeerAddressValidationTest : public ::testing::TestWithParam<ReceiverCase> {};

// The parse must succeed in every row, also where no address is accepted: a bad address costs only
// itself, not the message or its id.
TEST_P(PeerAddressValidationTest, OnlyTcpIpLiteralsWithAPortAreKept) {
    Strings entries;
    for (const std::string& address : GetParam().announced) entries.push_back(quoted(address));
    SPeerAnnouncement announcement;
    ASSERT_TRUE(parse("{\"DEVICE_ID\":\"" + A + "\",\"ADDRESSES\":" + jsonArray(entries) + "}",
                      announcement));
    EXPECT_EQ(announcement.addresses, GetParam().accepted);
}

// The other spelling of an accepted address names its family; nothing else changes.
TEST(PeerAddressSpellingTest, TheFamilySchemeOfAnAcceptedAddress) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"tcp://10.99.0.2:22000", "tcp4://10.99.0.2:22000"},
        {"tcp://[fd00::2]:22000", "tcp6://[fd00::2]:22000"},
        {"tcp://[::ffff:10.0.0.1]:1", "tcp6://[::ffff:10.0.0.1]:1"},
        {"dynamic", "dynamic"},
    };
    for (const auto& c : cases) EXPECT_EQ(peer_addresses::withFamilyScheme(c.first), c.second);
}

Strings numbered(int count) {
    Strings addresses;
    for (int n = 1; n <= count; ++n)
        addresses.push_back("tcp://10.0.0." + std::to_string(n) + ":22000");
    return addresses;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PeerAddressValidationTest,
    ::testing::Values(
        ReceiverCase{"Ipv4AndIpv6InOrder",
                     {"tcp://[fd00::2]:22000", "tcp://10.99.0.2:22001"},
                     {"tcp://[fd00::2]:22000", "tcp://10.99.0.2:22001"}},
        ReceiverCase{"Ipv6Canonical", {"tcp://[FD00:0:0::2]:22000"}, {"tcp://[fd00::2]:22000"}},
        ReceiverCase{"PortBounds",
                     {"tcp://10.0.0.1:1", "tcp://10.0.0.2:65535"},
                     {"tcp://10.0.0.1:1", "tcp://10.0.0.2:65535"}},
        ReceiverCase{"BadPorts",
                     {"tcp://10.0.0.1:0", "tcp://10.0.0.1:65536", "tcp://10.0.0.1",
                      "tcp://10.0.0.1:", "tcp://10.0.0.1:+1", "tcp://10.0.0.1:22000/x",
                      "tcp://10.0.0.1:0022000"},
                     {}},
        ReceiverCase{"NamesAreNeverLookedUp", {"tcp://node2:22000", "tcp://node2.plant:22000"}, {}},
        ReceiverCase{"OtherSchemes",
                     {"quic://10.0.0.1:22000", "TCP://10.0.0.1:22000", "dynamic",
                      "relay://10.0.0.1:22067", " tcp://10.0.0.1:22000"},
                     {}},
        ReceiverCase{"Ipv6MustBeBracketedAndIpv4MustNot",
                     {"tcp://fd00::1:22000", "tcp://[10.0.0.1]:22000", "tcp://[fd00::1:22000"},
                     {}},
        ReceiverCase{"LoopbackAndUnspecified",
                     {"tcp://127.0.0.1:22000", "tcp://127.9.9.9:22000", "tcp://0.0.0.0:22000",
                      "tcp://[::1]:22000", "tcp://[::]:22000", "tcp://[::ffff:127.0.0.1]:22000"},
                     {}},
        ReceiverCase{"RepeatsDroppedFirstKept",
                     {"tcp://10.0.0.2:22000", "tcp://10.0.0.1:22000", "tcp://10.0.0.2:22000",
                      "tcp://[fd00::1]:22000", "tcp://[fd00:0::1]:22000"},
                     {"tcp://10.0.0.2:22000", "tcp://10.0.0.1:22000", "tcp://[fd00::1]:22000"}},
        ReceiverCase{"AtMostEight", numbered(12), numbered(8)},
        ReceiverCase{"InvalidEntriesDoNotCountTowardsEight",
                     {"tcp://x:1", "tcp://x:2", "tcp://x:3", "tcp://x:4", "tcp://x:5", "tcp://x:6",
                      "tcp://x:7", "tcp://x:8", "tcp://10.0.0.1:22000"},
                     {"tcp://10.0.0.1:22000"}}),
    CaseName());

// ---- Messages of every shape: the id counts whatever the other members hold ----

struct ShapeCase {
    const char* name;
    // The complete payload, which need not be valid JSON.
    std::string message;
    // The expected result of the parse. Where it is false, the two members below are not compared.
    bool accepted;
    Strings addresses;
    // Expected after cleaning and cutting to 64 bytes. The cut never splits a character: 62
    // letters followed by a three-byte character would make 65 bytes, so that character goes as a
    // whole and 62 bytes remain.
    std::string nodeName;
};

class AnnouncementShapeTest : public ::testing::TestWithParam<ShapeCase> {};

// A member of the wrong type or with unusable content must read as empty and leave the id and the
// other members as they are.
TEST_P(AnnouncementShapeTest, MalformedMembersNeverSpoilAValidId) {
    SPeerAnnouncement announcement;
    ASSERT_EQ(parse(GetParam().message, announcement), GetParam().accepted);
    // A refused message makes no promise about the contents of the announcement, so nothing more
    // is checked.
    if (!GetParam().accepted) return;
    EXPECT_EQ(announcement.deviceId, A);
    EXPECT_EQ(announcement.addresses, GetParam().addresses);
    EXPECT_EQ(announcement.nodeName, GetParam().nodeName);
}

// Puts the members straight after the id, so the argument is either empty or starts with its own
// comma: ",\"NODE\":7" gives an object of two members.
std::string withMembers(const std::string& members) {
    return "{\"DEVICE_ID\":\"" + A + "\"" + members + "}";
}

// STARTED is read like NODE; one that does not fit reads as none, and the peer then
// counts as never restarted.
TEST(AnnouncementStartTest, ReadAsPrintableTextOrNone) {
    // Each pair holds the members to add and the start expected. A number or an array reads as
    // none, while a newline inside a string is only dropped, so "a\nb" becomes "ab".
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", ""},
        {",\"STARTED\":\"2026-12-17T10:00:00.123456789Z\"", "2026-12-17T10:00:00.123456789Z"},
        {",\"STARTED\":1797542044", ""},
        {",\"STARTED\":[\"t\"]", ""},
        {",\"STARTED\":\"a\\nb\"", "ab"}};
    for (const auto& c : cases) {
        // A fresh object per row, so a start read from an earlier row cannot pass for this one's.
        SPeerAnnouncement announcement;
        ASSERT_TRUE(parse(withMembers(c.first), announcement)) << c.first;
        EXPECT_EQ(announcement.started, c.second) << c.first;
    }
}

// Repeats one entry, given as JSON text. With the entries used below, 10000 numbers make about
// 20,000 bytes and 3000 addresses about 54,000, and both are accepted; 10000 addresses make about
// 190,000 and are refused. So the size of the message decides, not the number of entries.
std::string manyAddresses(int count, const std::string& entry) {
    Strings entries(static_cast<size_t>(count), entry);
    return withMembers(",\"ADDRESSES\":" + jsonArray(entries));
}

// The rows go from wrong types to extreme sizes. Among entries of mixed types only the string
// directly in the array counts; the one in a nested array does not. In the node name, invalid
// UTF-8 bytes vanish but the "(" after them stays. 1500 nested brackets in an unknown member do no
// harm. The oversize row is valid JSON whose padding alone equals kMaxAnnouncementBytes, so the id
// around it takes the message over the bound.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnnouncementShapeTest,
    ::testing::Values(
        ShapeCase{"IdAlone", withMembers(""), true, {}, ""},
        ShapeCase{"AddressesNumber", withMembers(",\"ADDRESSES\":5"), true, {}, ""},
        ShapeCase{"AddressesObject",
                  withMembers(",\"ADDRESSES\":{\"a\":\"tcp://10.0.0.1:1\"}"),
                  true,
                  {},
                  ""},
        ShapeCase{
            "AddressesString", withMembers(",\"ADDRESSES\":\"tcp://10.0.0.1:1\""), true, {}, ""},
        ShapeCase{"AddressesNull", withMembers(",\"ADDRESSES\":null"), true, {}, ""},
        ShapeCase{
            "AddressesOfOtherTypes",
            withMembers(",\"ADDRESSES\":[1,null,{},[\"tcp://10.0.0.1:1\"],\"tcp://10.0.0.2:2\"]"),
            true,
            {"tcp://10.0.0.2:2"},
            ""},
        ShapeCase{"AddressWithNul",
                  withMembers(",\"ADDRESSES\":[\"tcp://10.0.0.1:1\\u0000x\"]"),
                  true,
                  {},
                  ""},
        ShapeCase{"LongAddress",
                  withMembers(",\"ADDRESSES\":[\"tcp://10.0.0.1:" + std::string(3000, '1') + "\"]"),
                  true,
                  {},
                  ""},
        ShapeCase{"TenThousandEntries", manyAddresses(10000, "1"), true, {}, ""},
        ShapeCase{"ThreeThousandRepeatsKeepOne",
                  manyAddresses(3000, "\"tcp://1.2.3.4:5\""),
                  true,
                  {"tcp://1.2.3.4:5"},
                  ""},
        ShapeCase{"TenThousandAddressesOverTheBound",
                  manyAddresses(10000, "\"tcp://10.0.0.1:1\""),
                  false,
                  {},
                  ""},
        ShapeCase{
            "AddressesBeforeTheId",
            "{\"ADDRESSES\":[\"tcp://10.0.0.1:1\"],\"NODE\":\"n\",\"DEVICE_ID\":\"" + A + "\"}",
            true,
            {"tcp://10.0.0.1:1"},
            "n"},
        ShapeCase{"NodeNumber", withMembers(",\"NODE\":7"), true, {}, ""},
        ShapeCase{"NodeControlCharactersDropped",
                  withMembers(",\"NODE\":\"a\\nb\\u0007c\\u0085d\""),
                  true,
                  {},
                  "abcd"},
        ShapeCase{
            "NodeInvalidUtf8Dropped", withMembers(",\"NODE\":\"a\xff\xc3(b\""), true, {}, "a(b"},
        ShapeCase{"NodeCutAtSixtyFourBytes",
                  withMembers(",\"NODE\":\"" + std::string(100, 'n') + "\""),
                  true,
                  {},
                  std::string(64, 'n')},
        ShapeCase{"NodeCutAtACharacterBoundary",
                  withMembers(",\"NODE\":\"" + std::string(62, 'n') + "节点\""),
                  true,
                  {},
                  std::string(62, 'n')},
        ShapeCase{"DeepNestingElsewhere",
                  withMembers(",\"x\":" + std::string(1500, '[') + std::string(1500, ']')),
                  true,
                  {},
                  ""},
        ShapeCase{"HalfAMillionBrackets", std::string(500000, '['), false, {}, ""},
        ShapeCase{"OversizeButValid",
                  withMembers(std::string(kMaxAnnouncementBytes, ' ')),
                  false,
                  {},
                  ""}),
    CaseName());

// ---- The port Syncthing's TCP listener really uses ----

struct ListenerCase {
    const char* name;
    // The JSON text of a system status, as the mapper reads it.
    std::string status;
    // 0 when no TCP listener gives a port.
    unsigned short port;
};

class TcpListenPortTest : public ::testing::TestWithParam<ListenerCase> {};

// The status goes through the JSON mapper first, so a case also depends on the DTO reading the
// member names used in the text.
TEST_P(TcpListenPortTest, FromTheListenersLanAddress) {
    const auto status = CJsonObjectMapper().readFromString<CSystemStatusDTO>(GetParam().status);
    EXPECT_EQ(peer_addresses::tcpListenPort(status), GetParam().port);
}

// Builds one member of connectionServiceStatus. The error is inserted as JSON text, so it is
// either null or a string with its own quotes, while the LAN addresses come plain and are quoted
// here.
std::string listener(const std::string& key, const std::string& error, const Strings& lan) {
    Strings entries;
    for (const std::string& address : lan) entries.push_back(quoted(address));
    return quoted(key) + ":{\"error\":" + error + ",\"lanAddresses\":" + jsonArray(entries) +
           ",\"wanAddresses\":[]}";
}

// The key holds the configured address and lanAddresses the real one: with port 0 in the key and
// 41234 in the LAN address, 41234 is expected. A listener with an error and no LAN address gives 0
// although its key names 22000. A QUIC listener never supplies the port, even when it stands
// alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, TcpListenPortTest,
    ::testing::Values(
        ListenerCase{"Default",
                     "{\"connectionServiceStatus\":{" +
                         listener("quic://0.0.0.0:22000", "null", {"quic://0.0.0.0:22000"}) + "," +
                         listener("tcp://0.0.0.0:22000", "null", {"tcp://0.0.0.0:22000"}) + "}}",
                     22000},
        ListenerCase{"PickedPort",
                     "{\"connectionServiceStatus\":{" +
                         listener("tcp://0.0.0.0:0", "null", {"tcp://0.0.0.0:41234"}) + "}}",
                     41234},
        ListenerCase{"FailedListenerSkipped",
                     "{\"connectionServiceStatus\":{" +
                         listener("tcp://0.0.0.0:22000", "\"address already in use\"", {}) + "}}",
                     0},
        ListenerCase{"NoTcpListener",
                     "{\"connectionServiceStatus\":{" +
                         listener("quic://0.0.0.0:22000", "null", {"quic://0.0.0.0:22000"}) + "}}",
                     0},
        ListenerCase{"NoListenersAtAll", "{\"myID\":\"x\"}", 0}),
    CaseName());

}  // namespace
}  // namespace syncthing_test
