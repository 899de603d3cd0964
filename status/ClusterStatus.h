// vantrel-status --cluster: the whole plant from any node, read from the summaries the
// nodes share over the bus (ROOT/data/run/plant.json, kept by the local service); it
// asks no one. A node whose summary is older than three periods counts as not heard.
#pragma once

#include "node/NodeSummary.h"

#include <boost/describe.hpp>
#include <cstdint>
#include <string>
#include <vector>

struct CClusterNodeDTO {
    std::string node;
    std::string verdict;  // OK, WARNING, CRITICAL, or NOT HEARD
    DtoInt64 ageS;        // how old its summary is; null when never heard
    std::vector<CFolderBehindDTO> folders;
    DtoInt64 peersConnected;
    DtoInt64 peersExpected;
    std::map<std::string, std::int64_t> alarms;
    DtoInt64 conflicts;
    std::vector<std::string> catchingUp;  // folders taking the plant's state
};
BOOST_DESCRIBE_STRUCT(CClusterNodeDTO, (),
                      (node, verdict, ageS, folders, peersConnected, peersExpected, alarms,
                       conflicts, catchingUp))

struct CClusterReportDTO {
    std::string status;  // the worst node's: OK, WARNING, CRITICAL or UNKNOWN
    std::int32_t exitCode = 3;
    std::string reason;  // the first line's words
    std::int64_t timeMs = 0;
    std::vector<CClusterNodeDTO> nodes;
};
BOOST_DESCRIBE_STRUCT(CClusterReportDTO, (), (status, exitCode, reason, timeMs, nodes))

// The plant from the file at `plantFile`; `expectedNodes` ([cluster] nodes) are listed
// whether heard or not.
CClusterReportDTO collectClusterStatus(const std::string& plantFile,
                                       const std::vector<std::string>& expectedNodes,
                                       std::int64_t nowMs);
std::string formatClusterText(const CClusterReportDTO& report);
