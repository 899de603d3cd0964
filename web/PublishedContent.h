// The page's content on an installed node: the plant from ROOT/data/run/plant.json
// and the node's report as vantrel-status makes them, with the status library's own
// code, so the page says what the command says.
#pragma once

#include "web/NodeReportCache.h"
#include "web/WebContent.h"

#include <string>
#include <vector>

namespace vantrel {

class CPublishedContent : public CWebContent {
public:
    // A report younger than this is served again rather than made anew.
    static constexpr std::chrono::seconds kNodeReportFreshFor{1};

    // `dataDir`: ROOT/data; `expectedNodes`: [cluster] nodes.
    CPublishedContent(std::string dataDir, std::vector<std::string> expectedNodes);

    std::string plantJson() override;
    void nodeTexts(NodeReady ready) override;

private:
    const std::string m_strPlantFile;
    const std::vector<std::string> m_vecExpectedNodes;
    CNodeReportCache m_objNodeReports;
};

}  // namespace vantrel
