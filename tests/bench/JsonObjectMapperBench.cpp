// The JSON mapper beside rapidjson's own DOM on the same text: reading a large
// LocalIndexUpdated answer and writing a large configuration.
#include "rest/JsonObjectMapper.h"
#include "rest/SyncthingDto.h"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>
#include <vector>

namespace {

constexpr int kEvents = 1000;
constexpr int kDevices = 200;
constexpr int kFolders = 50;  // each shared with every device

const CJsonObjectMapper mapper;

// Writes the decimal digits of n over the end of a fixed id, so the length never changes: 7 ends
// in 0000007 and 199 in 0000199. The last group has seven places, enough for kDevices.
std::string deviceId(int n) {
    std::string id = "MFZWI3D-BONSGYC-YLTMRWG-C43ENR5-QXGZDMM-FZWI3DP-BONSGYY-0000000";
    const std::string digits = std::to_string(n);
    id.replace(id.size() - digits.size(), digits.size(), digits);
    return id;
}

// As Syncthing answers GET /rest/events?events=LocalIndexUpdated: one to three
// file names per event.
std::string eventsText() {
    std::vector<LocalIndexUpdatedEvent> events;
    for (int n = 1; n <= kEvents; ++n) {
        LocalIndexUpdatedData data;
        // The remainder spreads the events over seven folder ids, prod-reports-0 to
        // prod-reports-6.
        data.folder = "prod-reports-" + std::to_string(n % 7);
        data.filenames.emplace();
        // n % 3 + 1 names: event 3 gets one, event 4 two and event 5 three, which makes 2000 names
        // over the 1000 events. The numbers n * 10 + f do not collide between events, as f stays
        // below 3: event 5 has 50, 51 and 52.
        for (int f = 0; f <= n % 3; ++f) {
            data.filenames->push_back("daily/2024/05/report-" + std::to_string(n * 10 + f) +
                                      ".xlsx");
        }
        data.items = static_cast<int32_t>(data.filenames->size());
        data.sequence = n * 3;
        data.version = n * 3;
        LocalIndexUpdatedEvent event;
        event.id = n;
        event.globalID = n + 100;
        event.time = "2024-05-01T10:00:00.123456789+08:00";
        event.type = "LocalIndexUpdated";
        event.data = data;
        events.push_back(event);
    }
    // The mapper writes the text that both read benchmarks parse, so they work on the same bytes.
    return mapper.writeToString(events);
}

std::vector<CDeviceDTO> devices() {
    std::vector<CDeviceDTO> result(kDevices);
    for (int n = 0; n < kDevices; ++n) result[n].deviceID = deviceId(n);
    return result;
}

std::vector<CFolderDTO> folders() {
    std::vector<CFolderDTO> result(kFolders);
    for (int n = 0; n < kFolders; ++n) {
        result[n].id = "prod-reports-" + std::to_string(n);
        result[n].path = "/srv/data/reports/" + std::to_string(n);
        // 50 folders with 200 devices each give 10000 device entries, which make up the bulk of
        // the configuration text.
        for (int d = 0; d < kDevices; ++d) {
            CFolderDeivceDTO device;
            device.deviceId = deviceId(d);
            result[n].devices->push_back(device);
        }
    }
    return result;
}

void readEventsWithMapper(benchmark::State& state) {
    const std::string text = eventsText();
    for (auto _ : state) {
        auto events = mapper.readFromString<std::vector<LocalIndexUpdatedEvent>>(text);
        benchmark::DoNotOptimize(events.data());
        // A reader that gave up early would look fast, so a wrong count marks the run as failed
        // instead of reporting its time.
        if (events.size() != kEvents) state.SkipWithError("wrong number of events");
    }
    // Bytes over all iterations, from which the library derives a throughput that can be compared
    // with the DOM benchmark's.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void readEventsWithRapidjsonDom(benchmark::State& state) {
    const std::string text = eventsText();
    for (auto _ : state) {
        // A new document in each pass, so its allocation and release are timed, as the vector's
        // are in the mapper's benchmark. The result is a generic tree; no fields are copied into
        // typed objects here.
        rapidjson::Document document;
        document.Parse(text.c_str(), text.size());
        benchmark::DoNotOptimize(&document);
        if (document.HasParseError()) state.SkipWithError("parse error");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void writeConfigWithMapper(benchmark::State& state) {
    const std::vector<CDeviceDTO> deviceList = devices();
    const std::vector<CFolderDTO> folderList = folders();
    // Checked once before the timed loop: the folder text must read back as 50 folders, or the
    // times below would be for unusable output.
    if (mapper.readFromString<std::vector<CFolderDTO>>(mapper.writeToString(folderList)).size() !=
        kFolders) {
        state.SkipWithError("folders do not read back");
    }
    for (auto _ : state) {
        std::string deviceText = mapper.writeToString(deviceList);
        std::string folderText = mapper.writeToString(folderList);
        benchmark::DoNotOptimize(deviceText.data());
        benchmark::DoNotOptimize(folderText.data());
    }
}

std::string writeDocument(const rapidjson::Document& document) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    document.Accept(writer);
    // The copy into a string is part of the measured time; it gives this writer the same kind of
    // result as writeToString().
    return std::string(buffer.GetString(), buffer.GetSize());
}

void writeConfigWithRapidjsonDom(benchmark::State& state) {
    rapidjson::Document deviceDocument;
    rapidjson::Document folderDocument;
    // Parsing happens before the loop, so only writing is timed. Parse() copies the strings into
    // the document, so the temporary text may go at the end of the statement.
    deviceDocument.Parse(mapper.writeToString(devices()).c_str());
    folderDocument.Parse(mapper.writeToString(folders()).c_str());
    for (auto _ : state) {
        std::string deviceText = writeDocument(deviceDocument);
        std::string folderText = writeDocument(folderDocument);
        benchmark::DoNotOptimize(deviceText.data());
        benchmark::DoNotOptimize(folderText.data());
    }
}

}  // namespace

BENCHMARK(readEventsWithMapper)->Unit(benchmark::kMicrosecond);
BENCHMARK(readEventsWithRapidjsonDom)->Unit(benchmark::kMicrosecond);
BENCHMARK(writeConfigWithMapper)->Unit(benchmark::kMicrosecond);
BENCHMARK(writeConfigWithRapidjsonDom)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
