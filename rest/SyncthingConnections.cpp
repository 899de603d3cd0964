/*
 * Asks Syncthing for its connections through readSyncthing and yields nothing when either the
 * answer or its connections map is absent.
 */
#include "rest/SyncthingConnections.h"

#include "rest/SyncthingCall.h"

#include <utility>

std::optional<ConnectionMap> readConnections(const SSyncthingApi& syncthing) {
    std::optional<CConnectionsDTO> answer = readSyncthing<CConnectionsDTO>(
        [&] { return syncthing.restOp->getConnections(syncthing.apiKey); }, *syncthing.mapper);
    if (!answer || !answer->connections) return std::nullopt;
    return std::move(*answer->connections);
}
