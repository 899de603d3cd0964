/*
 * Builds the manager's setup for an installed node. The overload without settings reads them and
 * passes them to the other, which settles the API key first and then takes the directories from
 * the node layout. The system information, the clock and the callbacks keep their defaults, for
 * the caller to fill in.
 */
#include "syncthing/MngSetup.h"

#include "platform/FileUtil.h"
#include "platform/Logging.h"
#include "settings/NodeApiKey.h"

namespace {

// The setting's documented default: published, so it keeps nobody out.
const char* const kPublishedApiKey = "wqplx@2368";

// The node's own API key when the settings set none.
vantrel::SServiceSettings withApiKey(vantrel::SServiceSettings settings) {
    std::string error;
    if (!vantrel::resolveNodeApiKey(settings, true, error)) {
        QLOG_ERROR("%s", error.c_str());
        // Whatever the failed call left in the key must not go further: an empty one makes the
        // manager's init() stop.
        settings.apiKey.clear();
    } else if (settings.apiKey == kPublishedApiKey) {
        QLOG_WARN(
            "api_key in vantrel.conf is the published default: any local user can "
            "drive syncthing with it; remove it or set a key of this node's own");
    }
    return settings;
}

}  // namespace

SMngSetup installedSetup(vantrel::SServiceSettings settings, unsigned short restPort) {
    SMngSetup setup;
    setup.settings = withApiKey(std::move(settings));
    const CNodeLayout node = qor_public::CFileUtil::getNodeLayout();
    setup.homeDir = QString::fromStdString(node.syncthingHome());
    setup.dataDir = QString::fromStdString(node.dataDir());
    setup.restPort = restPort;
    return setup;
}

SMngSetup installedSetup(unsigned short restPort) {
    vantrel::SServiceSettings settings;
    std::string error;
    if (!vantrel::loadServiceSettings(settings, error)) QLOG_ERROR("%s", error.c_str());
    return installedSetup(settings, restPort);
}
