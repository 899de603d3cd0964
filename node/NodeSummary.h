// The summary each node shares with the plant over the bus (channel 221, at most one a
// period): its verdict, its folders not complete, its peers connected out of expected,
// its raised alarms by code and its unresolved conflicts. Nothing secret is in it, and a
// summary read from the bus is taken only when it is small and well-formed.
#pragma once

#include "rest/SyncthingStatusDto.h"

#include <boost/describe.hpp>
#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>

constexpr int kNodeSummaryChannel = 221;
constexpr std::chrono::seconds kNodeSummaryPeriod{5};
constexpr std::size_t kMaxNodeSummaryBytes = 4096;

struct CFolderBehindDTO {
    DtoString folder;
    DtoDouble percent;
};
BOOST_DESCRIBE_STRUCT(CFolderBehindDTO, (), (folder, percent))

struct CNodeSummaryDTO {
    DtoString node;
    DtoString verdict;  // OK, WARNING or CRITICAL
    DtoInt64 timeMs;    // when the node made it
    DtoList<CFolderBehindDTO> folders;
    DtoInt64 peersConnected;
    DtoInt64 peersExpected;
    DtoMap<std::int64_t> alarms;  // raised alarms by code
    DtoInt64 conflicts;           // conflict copies present
    DtoList<std::string> catchingUp;  // folders taking the plant's state (FolderCatchUp.h)
};
BOOST_DESCRIBE_STRUCT(CNodeSummaryDTO, (),
                      (node, verdict, timeMs, folders, peersConnected, peersExpected, alarms,
                       conflicts, catchingUp))

// When the next summary is due after the one due at `due` (none before the first), sent
// at `now`: one period after the deadline rather than after now, so the cycle's jitter
// does not stretch a period by a cycle; one period after now when it fell behind.
std::chrono::steady_clock::time_point nextSummaryDue(
    std::optional<std::chrono::steady_clock::time_point> due,
    std::chrono::steady_clock::time_point now);

// The node's own verdict from its summary: CRITICAL for Syncthing down, a folder in
// error or lost, a peer unreachable; WARNING for a node missing, a mass deletion, a
// folder behind or catching up, a peer not connected or a conflict; OK otherwise.
std::string summaryVerdict(const CNodeSummaryDTO& summary);

// The summary in one line, its verdict first and then what it rests on, for a status
// display: "WARNING - 1 of 2 peers connected; alarms raised: 1066; 1 folder behind".
std::string summaryHeadline(const CNodeSummaryDTO& summary);

// A summary as read from the bus; nothing for one too large, not JSON of this form,
// without a node name (at most 64 bytes), with a verdict that is no verdict, or with
// more than 64 folders behind or catching up.
std::optional<CNodeSummaryDTO> parseNodeSummary(const unsigned char* data, std::size_t size);

// ROOT/data/run/plant.json: the latest summary of every node heard, this one included.
struct CHeardNodeDTO {
    DtoInt64 receivedMs;
    DtoObject<CNodeSummaryDTO> summary;
};
BOOST_DESCRIBE_STRUCT(CHeardNodeDTO, (), (receivedMs, summary))

struct CPlantFileDTO {
    DtoInt64 periodS;
    DtoInt64 writtenMs;
    DtoMap<CHeardNodeDTO> nodes;
};
BOOST_DESCRIBE_STRUCT(CPlantFileDTO, (), (periodS, writtenMs, nodes))

// The plant file at `path`; nothing when it cannot be read or is not one.
std::optional<CPlantFileDTO> readPlantFile(const std::string& path);
