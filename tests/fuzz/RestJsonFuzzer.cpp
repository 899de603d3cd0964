// CJsonObjectMapper::readFromString on arbitrary REST answers, for the types the service
// reads; the first byte of the input picks the type. A text either throws
// CJsonMappingError or gives a value that writes out as JSON the mapper reads back to
// the same value. Any other exception escapes and counts as a crash.
#include "FuzzSupport.h"
#include "rest/JsonObjectMapper.h"
#include "rest/SyncthingDto.h"
#include "rest/SyncthingStatusDto.h"

#include <cstddef>
#include <cstdint>
#include <string>

using fuzz_support::check;

namespace {

template <class T>
void readAndWriteBack(const std::string& text) {
    const CJsonObjectMapper mapper;
    T value;
    try {
        value = mapper.readFromString<T>(text);
    } catch (const CJsonMappingError&) {
        return;
    }
    const std::string written = mapper.writeToString(value);
    check(mapper.writeToString(mapper.readFromString<T>(written)) == written,
          "a value read writes out as JSON that reads back to the same value");
}

using Reader = void (*)(const std::string&);

const Reader kReaders[] = {
    readAndWriteBack<DtoList<LocalIndexUpdatedEvent>>,
    readAndWriteBack<DtoList<CDeviceDTO>>,
    readAndWriteBack<CSystemStatusDTO>,
    readAndWriteBack<CSystemVersionDTO>,
    readAndWriteBack<CConnectionsDTO>,
    readAndWriteBack<DtoMap<CDeviceStatsDTO>>,
    readAndWriteBack<CFolderStatusDTO>,
    readAndWriteBack<CCompletionDTO>,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const Reader read = kReaders[data[0] % (sizeof kReaders / sizeof kReaders[0])];
    read(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    return 0;
}
