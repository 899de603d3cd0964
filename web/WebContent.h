// What the page's server serves, apart from the page itself: the texts the status
// command prints, made from what the service publishes.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace vantrel {

// The node's report in the two forms served; made together, from one report.
struct SNodeTexts {
    std::string json;        // as vantrel-status --json
    std::string prometheus;  // as vantrel-status --prometheus
};

class CWebContent {
public:
    using NodeReady = std::function<void(std::shared_ptr<const SNodeTexts>)>;

    virtual ~CWebContent() = default;
    // As vantrel-status --cluster --json; called on the server's thread, so quick.
    virtual std::string plantJson() = 0;
    // Calls `ready` with the node's report, at once or later and from another thread:
    // asking the local Syncthing takes longer than the server may wait.
    virtual void nodeTexts(NodeReady ready) = 0;
};

}  // namespace vantrel
