/*
 * Reduces the paths of restored files to at most kMostScannedDirs places to scan, which
 * scanRestored then passes to Syncthing, where an empty list stands for the whole folder.
 */
#include "ctl/ScanRestored.h"

#include "ctl/CtlNode.h"
#include "rest/SyncthingCall.h"
#include "rest/SynctingRestOp.h"

#include <iterator>
#include <set>

namespace {

// The directory `path` lies in, or only its top-level one; the path itself when it
// lies at the top.
std::string directoryOf(const std::string& path, bool topOnly) {
    // "a/b/c.txt" gives "a/b", or "a" with topOnly; "c.txt" gives itself either way.
    const std::size_t end = topOnly ? path.find('/') : path.rfind('/');
    return end == std::string::npos ? path : path.substr(0, end);
}

// Drops every target below another one; the set's order puts "a" before "a/b".
std::vector<std::string> outermost(const std::set<std::string>& targets) {
    std::vector<std::string> kept;
    for (const std::string& target : targets) {
        // The size test comes first to keep the index in the last test within range; the slash
        // test keeps "ab" from counting as below "a".
        const bool below = !kept.empty() && target.size() > kept.back().size() &&
                           target.compare(0, kept.back().size(), kept.back()) == 0 &&
                           target[kept.back().size()] == '/';
        if (!below) kept.push_back(target);
    }
    return kept;
}

std::vector<std::string> targetsAt(const std::vector<std::string>& paths, bool topOnly) {
    std::set<std::string> targets;
    for (const std::string& path : paths) targets.insert(directoryOf(path, topOnly));
    return outermost(targets);
}

}  // namespace

std::vector<std::string> scanTargets(const std::vector<std::string>& paths) {
    // 300 sibling directories under "a" give 300 targets, over the 256 allowed; the second pass
    // gives the single target "a". Empty `paths` also give an empty list, so a caller with nothing
    // restored must not scan.
    for (const bool topOnly : {false, true}) {
        std::vector<std::string> targets = targetsAt(paths, topOnly);
        if (targets.size() <= kMostScannedDirs) return targets;
    }
    return {};
}

ScanOutcome scanRestored(const CCtlNode& node, const std::string& folder,
                         const std::vector<std::string>& subs, std::string& error) {
    // A client of its own rather than node.syncthing(), so that kScanWait applies to this call
    // alone.
    CSynctingRestOp syncthing(CSynctingRestOp::kDefaultHost, CSynctingRestOp::kDefaultPort,
                              kScanWait);
    const SCallResult result =
        callSyncthing([&] { return syncthing.scanFolder(node.apiKey(), folder, subs); });
    if (result.outcome == CallOutcome::Unreachable) return ScanOutcome::StillScanning;
    if (result.answered()) return ScanOutcome::Scanned;
    error = result.describe();
    return ScanOutcome::Refused;
}
