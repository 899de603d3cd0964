// The file_sync_cfg.xml reader on arbitrary text. Only reading: deciding which folders
// to keep creates directories and writes files, which a fuzzer must not do anywhere a
// text names.
#include "FuzzSupport.h"
#include "node/FileSyncCfg.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::discardLogRecords();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const QByteArray content(reinterpret_cast<const char*>(data), static_cast<int>(size));
    std::vector<SFileSyncFolder> folders;
    (void)parseFileSyncCfg("file_sync_cfg.xml", content, folders);
    fuzz_support::checkDomDepthBound(content);
    return 0;
}
