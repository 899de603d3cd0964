/*
 * Checks the mapper between JSON text and the DTOs for devices, folders, events and completion.
 * Writing is compared with exact text, including key order, nulls and escapes. Reading is mostly
 * checked by writing the result back, which makes null fields visible next to filled ones. Text
 * that is not JSON, or does not fit the declared types, must raise CJsonMappingError with a
 * message that gives the byte offset or the path of the value.
 */
#include "rest/JsonObjectMapper.h"
#include "rest/SyncthingDto.h"
#include "rest/SyncthingStatusDto.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using EventList = std::vector<LocalIndexUpdatedEvent>;

// One constant mapper serves all the tests, so neither reading nor writing may depend on state
// left by an earlier call.
const CJsonObjectMapper mapper;

CFolderDeivceDTO folderDevice(const std::string& id) {
    CFolderDeivceDTO device;
    device.deviceId = id;
    return device;
}

// Only the id is set; the other sixteen values come from the DTO's construction, among them the
// address "dynamic" and the compression "metadata". The exact text pins these values as well as
// the order of the keys.
TEST(JsonWriteTest, DeviceWithOnlyItsIdGoesOutWithAllSeventeenKeysInOrder) {
    CDeviceDTO device;
    device.deviceID = "MFZWI3D-BONSGYC-YLTMRWG-C43ENR5-QXGZDMM-FZWI3DP-BONSGYY-LTMRWAD";
    EXPECT_EQ(mapper.writeToString(std::vector<CDeviceDTO>{device}),
              R"([{"deviceID":"MFZWI3D-BONSGYC-YLTMRWG-C43ENR5-QXGZDMM-FZWI3DP-BONSGYY-LTMRWAD",)"
              R"("name":"","addresses":["dynamic"],"compression":"metadata","certName":"",)"
              R"("introducer":false,"skipIntroductionRemovals":false,"introducedBy":"",)"
              R"("paused":false,"allowedNetworks":[],"autoAcceptFolders":false,"maxSendKbps":0,)"
              R"("maxRecvKbps":0,"ignoredFolders":[],"maxRequestKiB":0,"untrusted":false,)"
              R"("remoteGUIPort":0}])");
}

TEST(JsonWriteTest, FoldersGoOutWithTheirDeviceEntries) {
    CFolderDTO alone;
    alone.id = "plat-logs";
    alone.path = "/data/logs";
    CFolderDTO shared;
    shared.id = "prod-reports";
    shared.path = "/data/reports";
    // A constructed folder already holds an empty device list, so the pointer access is valid
    // without emplace(). The first folder shows that list as [] in the output.
    shared.devices->push_back(folderDevice("AAA"));
    shared.devices->push_back(folderDevice("BBB"));

    EXPECT_EQ(mapper.writeToString(std::vector<CFolderDTO>{alone, shared}),
              R"([{"id":"plat-logs","path":"/data/logs","type":"sendreceive","devices":[]},)"
              R"({"id":"prod-reports","path":"/data/reports","type":"sendreceive","devices":[)"
              R"({"deviceId":"AAA","introducedBy":"","encryptionPassword":""},)"
              R"({"deviceId":"BBB","introducedBy":"","encryptionPassword":""}]}])");
}

TEST(JsonWriteTest, NullFieldsGoOutAsNull) {
    LocalIndexUpdatedEvent event;
    // Unlike the configuration DTOs, an event starts with every field null, data included.
    // Creating data makes it an object whose own fields are null, and all the keys are still
    // written.
    event.data.emplace();
    EXPECT_EQ(mapper.writeToString(event),
              R"({"id":null,"globalID":null,"type":null,"time":null,"data":)"
              R"({"folder":null,"items":null,"filenames":null,"sequence":null,"version":null}})");
}

TEST(JsonWriteTest, TextIsEscapedAsJsonAndUtf8PassesUnchanged) {
    CFolderDTO folder;
    folder.id = "quote\" back\\ nl\n tab\t ctl\x01 slash/";
    folder.path = "/数据/冲突";
    EXPECT_EQ(
        mapper.writeToString(folder),
        R"({"id":"quote\" back\\ nl\n tab\t ctl\u0001 slash/","path":"/数据/冲突","type":"sendreceive","devices":[]})");
}

TEST(JsonWriteTest, ConfigurationReadBackWritesTheSameText) {
    CDeviceDTO device;
    device.deviceID = "AAA";
    // Appends to the list that construction filled with "dynamic", so the device goes out with two
    // addresses.
    device.addresses->push_back("tcp://10.99.0.2:22000");
    CFolderDTO folder;
    folder.id = "f";
    folder.path = "/p";
    folder.devices->push_back(folderDevice("AAA"));
    const std::string devices = mapper.writeToString(std::vector<CDeviceDTO>{device, device});
    const std::string folders = mapper.writeToString(std::vector<CFolderDTO>{folder});

    // Reading starts with all fields null, so a key lost on the way would return as null and
    // change the text. Equal text therefore shows that each key was both written and read.
    EXPECT_EQ(mapper.writeToString(mapper.readFromString<std::vector<CDeviceDTO>>(devices)),
              devices);
    EXPECT_EQ(mapper.writeToString(mapper.readFromString<std::vector<CFolderDTO>>(folders)),
              folders);
}

// Each case reads an event list and writes it back, which shows every field, null or not.
struct ReadCase {
    const char* name;
    std::string text;
    std::string readBack;
};

// Data that is present but has no values. This differs from "data":null, which is expected when
// the event has no data key or a null one.
const std::string kNullData =
    R"({"folder":null,"items":null,"filenames":null,"sequence":null,"version":null})";

// Key order in the input does not matter: the full event has time before type, and the text
// written back has them in the declared order. In the case of unknown keys, the nested id 99 and
// the inner folder "no" must not reach the fields of the same name outside. The 64-bit case uses
// 2^63 - 1, the largest value allowed, and 2^32, which 32 bits cannot hold.
const ReadCase kReadCases[] = {
    {"empty array is an empty list", "[]", "[]"},
    {"whitespace between tokens", " [ { \"id\" : 7 } , { } ]\n ",
     R"([{"id":7,"globalID":null,"type":null,"time":null,"data":null},)"
     R"({"id":null,"globalID":null,"type":null,"time":null,"data":null}])"},
    {"full event as Syncthing sends it",
     R"([{"id":12,"globalID":40,"time":"2024-05-01T10:00:00.123456789+08:00",)"
     R"("type":"LocalIndexUpdated","data":{"folder":"plat-logs","items":2,)"
     R"("filenames":["a.txt","sub/b.sync-conflict-20240501-100000-MFZWI3D.txt"],)"
     R"("sequence":9,"version":9}}])",
     R"([{"id":12,"globalID":40,"type":"LocalIndexUpdated",)"
     R"("time":"2024-05-01T10:00:00.123456789+08:00","data":{"folder":"plat-logs","items":2,)"
     R"("filenames":["a.txt","sub/b.sync-conflict-20240501-100000-MFZWI3D.txt"],)"
     R"("sequence":9,"version":9}}])"},
    {"event without data has null data", R"([{"id":3}])",
     R"([{"id":3,"globalID":null,"type":null,"time":null,"data":null}])"},
    {"data without filenames has a null list", R"([{"data":{"folder":"f"}}])",
     R"([{"id":null,"globalID":null,"type":null,"time":null,"data":)"
     R"({"folder":"f","items":null,"filenames":null,"sequence":null,"version":null}}])"},
    {"empty filenames is an empty list", R"([{"data":{"filenames":[]}}])",
     R"([{"id":null,"globalID":null,"type":null,"time":null,"data":)"
     R"({"folder":null,"items":null,"filenames":[],"sequence":null,"version":null}}])"},
    {"JSON null gives null fields", R"([{"id":null,"type":null,"data":{"filenames":null}}])",
     R"([{"id":null,"globalID":null,"type":null,"time":null,"data":)" + kNullData + "}]"},
    {"unknown keys are skipped, whatever their shape",
     R"([{"id":1,"extra":{"id":99,"data":{"folder":"no"}},)"
     R"("list":[{"id":7},[1,[2]],"s",null,true,-1.5e3],"flag":false,"n":null,)"
     R"("data":{"more":{"filenames":["no"]},"folder":"f","x":[{}]}}])",
     R"([{"id":1,"globalID":null,"type":null,"time":null,"data":)"
     R"({"folder":"f","items":null,"filenames":null,"sequence":null,"version":null}}])"},
    {"keys match case-sensitively", R"([{"ID":5,"Data":{"folder":"f"},"globalId":6}])",
     R"([{"id":null,"globalID":null,"type":null,"time":null,"data":null}])"},
    {"64-bit event ids are kept", R"([{"id":9223372036854775807,"globalID":4294967296}])",
     R"([{"id":9223372036854775807,"globalID":4294967296,"type":null,"time":null,"data":null}])"},
    {"escapes are decoded", R"([{"data":{"filenames":["\u51b2\u7a81 \"q\" \\ \/ \n"]}}])",
     R"([{"id":null,"globalID":null,"type":null,"time":null,"data":)"
     R"({"folder":null,"items":null,"filenames":["冲突 \"q\" \\ / \n"],"sequence":null,)"
     R"("version":null}}])"},
};

TEST(JsonReadTest, EventListsReadAsDeclared) {
    for (const ReadCase& c : kReadCases) {
        // Adds the case's name to a failure message, since one test runs through the whole table.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mapper.writeToString(mapper.readFromString<EventList>(c.text)), c.readBack);
    }
}

TEST(JsonReadTest, ArrayElementsKeepTheirOrder) {
    // The ids are neither rising nor falling, so sorting in either direction would show.
    const EventList events = mapper.readFromString<EventList>(R"([{"id":3},{"id":1},{"id":2}])");
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].id, 3);
    EXPECT_EQ(events[1].id, 1);
    EXPECT_EQ(events[2].id, 2);
}

// Reading starts from an object whose every field is null, so values on construction
// never stand in for keys the text does not have.
TEST(JsonReadTest, AbsentKeysAreNullEvenWhereConstructionGivesValues) {
    // A constructed folder has the type "sendreceive", and a constructed device entry has empty
    // texts. None of these may appear for keys that the input lacks, in the outer object or in the
    // nested one.
    const auto folder =
        mapper.readFromString<CFolderDTO>(R"({"id":"f","devices":[{"deviceId":"A"}]})");
    EXPECT_EQ(mapper.writeToString(folder),
              R"({"id":"f","path":null,"type":null,"devices":[)"
              R"({"deviceId":"A","introducedBy":null,"encryptionPassword":null}]})");

    const auto devices = mapper.readFromString<std::vector<CDeviceDTO>>(R"([{"paused":true}])");
    ASSERT_EQ(devices.size(), 1u);
    // paused is an optional, and an empty optional does not equal true, so this also shows that a
    // value is present.
    EXPECT_EQ(devices[0].paused, true);
    EXPECT_FALSE(devices[0].deviceID.has_value());
    EXPECT_FALSE(devices[0].addresses.has_value());
    EXPECT_FALSE(devices[0].compression.has_value());
    EXPECT_FALSE(devices[0].maxSendKbps.has_value());
}

// messagePart is searched for within the exception's text, so whatever surrounds it is left open.
struct BadTextCase {
    const char* name;
    std::string text;
    std::string messagePart;
};

// Offsets count bytes from 0: in [{"id":}] the brace that stands where a value should be is byte
// 7. In paths, $ is the root and list positions also start at 0, so $[1].data.items lies in the
// second event. The range cases sit one step outside the limits: 2147483648 is 2^31 and
// 9223372036854775808 is 2^63. Numbers are quoted as written, and 1e2 is refused as an integer
// although its value is whole.
const BadTextCase kBadTexts[] = {
    {"empty text", "", "invalid JSON at offset 0"},
    {"unterminated array", "[{", "invalid JSON at offset 2"},
    {"missing value", R"([{"id":}])", "invalid JSON at offset 7"},
    {"trailing text", "[] x", "invalid JSON at offset 3"},
    {"second document", "[][]", "invalid JSON at offset 2"},
    {"NUL byte after the document", std::string("[]\0[1]", 6), "invalid JSON at offset 2"},
    {"object where a list is expected", R"({"id":1})", "at $: expected an array, found an object"},
    {"null where a list is expected", "null", "at $: expected an array, found null"},
    {"number where an event is expected", "[1]", "at $[0]: expected an object, found the number 1"},
    {"text where an integer is expected", R"([{"id":"5"}])",
     "at $[0].id: expected a 64-bit integer, found a string"},
    {"integer above the 32-bit range", R"([{"data":{"items":2147483648}}])",
     "at $[0].data.items: expected a 32-bit integer, found the number 2147483648"},
    {"integer below the 32-bit range", R"([{"data":{"version":-2147483649}}])",
     "at $[0].data.version: expected a 32-bit integer, found the number -2147483649"},
    {"event id above the 64-bit range", R"([{"id":9223372036854775808}])",
     "at $[0].id: expected a 64-bit integer, found the number 9223372036854775808"},
    {"fraction where an integer is expected", R"([{"id":1.5}])",
     "at $[0].id: expected a 64-bit integer, found the number 1.5"},
    {"exponent where an integer is expected", R"([{"globalID":1e2}])",
     "at $[0].globalID: expected a 64-bit integer, found the number 1e2"},
    {"boolean where text is expected", R"([{"type":false}])",
     "at $[0].type: expected a string, found false"},
    {"boolean in a later element's data", R"([{},{"data":{"items":true}}])",
     "at $[1].data.items: expected a 32-bit integer, found true"},
    {"array where data is expected", R"([{"data":[]}])",
     "at $[0].data: expected an object, found an array"},
    {"text where the file list is expected", R"([{"data":{"filenames":"a"}}])",
     "at $[0].data.filenames: expected an array, found a string"},
    {"number in the file list", R"([{"data":{"filenames":["a",1]}}])",
     "at $[0].data.filenames[1]: expected a string, found the number 1"},
    {"null in the file list", R"([{"data":{"filenames":[null]}}])",
     "at $[0].data.filenames[0]: expected a string, found null"},
    {"skipped value nested deep enough to exhaust the stack",
     R"([{"x":)" + std::string(1000000, '['), "JSON nests deeper than 256 levels"},
};

TEST(JsonReadTest, TextThatIsNotJsonOrDoesNotFitThrows) {
    for (const BadTextCase& c : kBadTexts) {
        SCOPED_TRACE(c.name);
        try {
            mapper.readFromString<EventList>(c.text);
            // Reached only if the read did not throw. An exception of another type is not caught
            // below and fails the test as well.
            ADD_FAILURE() << "no CJsonMappingError";
        } catch (const CJsonMappingError& e) {
            EXPECT_NE(std::string(e.what()).find(c.messagePart), std::string::npos) << e.what();
        }
    }
}

// Written back, a number beyond a double's range would be infinity, which is no JSON.
// rapidjson itself refuses some of them, not all.
TEST(JsonReadTest, ANumberBeyondTheRangeOfADoubleThrows) {
    // First an ordinary fraction, to show that the field accepts numbers at all and that the
    // refusals below are due to range.
    EXPECT_DOUBLE_EQ(*mapper.readFromString<CCompletionDTO>(R"({"completion":99.5})").completion,
                     99.5);
    // The largest finite double is about 1.8e308. The first number is about 1.33e319 and the
    // second lies beyond the limit on the negative side.
    for (const std::string number : {"13.29999999999999e318", "-1e309"}) {
        EXPECT_THROW(mapper.readFromString<CCompletionDTO>("{\"completion\":" + number + "}"),
                     CJsonMappingError)
            << number;
    }
}

}  // namespace
