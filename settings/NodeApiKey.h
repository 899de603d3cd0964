// The API key of a node whose vantrel.conf sets none: a random key of the node's own,
// made once and kept in ROOT/data/run/syncthing-api.key (mode 0640: the service's user
// and group, so vantrel-status run by root or a member of that group can read it).
// A published key in force would let any local user drive Syncthing.
#pragma once

#include "settings/ServiceSettings.h"

#include <string>

namespace vantrel {

// Sets settings.apiKey to the node's own key when the settings file gives none. With
// `create`, a key is made when there is none yet; without (readers), a missing key
// is an error. False, with `error` saying why without quoting the file, when no key
// can be had.
bool resolveNodeApiKey(SServiceSettings& settings, bool create, std::string& error);

}  // namespace vantrel
