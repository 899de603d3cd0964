// vantrel-ctl: the operator's actions on the node whose install root holds this
// executable. It reads the node's settings and API key (root and the service's group),
// asks the local Syncthing, and leaves alarm changes to the running service.
#include "ctl/Conflicts.h"
#include "ctl/CtlArgs.h"
#include "ctl/CtlNode.h"
#include "ctl/KeptFiles.h"
#include "ctl/MassDeletionClear.h"
#include "ctl/RebuildFolder.h"
#include "ctl/RestoreKept.h"
#include "ctl/ScanRestored.h"
#include "kept/KeptName.h"
#include "rest/SyncthingCall.h"
#include "status/FolderFigures.h"

#include <log4cplus/consoleappender.h>
#include <log4cplus/initializer.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>
#include <chrono>
#include <cstring>
#include <iostream>
#include <memory>

namespace {

// kUsage is for a command line that cannot be parsed, kFailure for one that was understood but not
// carried out.
const int kDone = 0;
const int kFailure = 1;
const int kUsage = 2;
// Beyond this many files a resolve asks Syncthing to scan the whole folder.
const std::size_t kMostScannedPaths = 100;

int fail(const std::string& reason) {
    std::cerr << "vantrel-ctl: " << reason << std::endl;
    return kFailure;
}

// The appender's first argument sends the log to standard error, so that standard output holds
// only results and the --json output stays parseable. The level lets through warnings and worse.
void logToStderr() {
    log4cplus::SharedAppenderPtr appender(new log4cplus::ConsoleAppender(true, true));
    appender->setLayout(std::make_unique<log4cplus::PatternLayout>("vantrel-ctl: %m%n"));
    log4cplus::Logger root = log4cplus::Logger::getRoot();
    root.addAppender(appender);
    root.setLogLevel(log4cplus::WARN_LOG_LEVEL);
}

std::int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Turns an age into a point in time: 3600 s gives now minus 3,600,000 ms. Without --since the
// result is empty, which is not the same as 0.
std::optional<std::int64_t> sinceMs(const SCtlArgs& args) {
    if (!args.sinceS) return std::nullopt;
    return nowMs() - *args.sinceS * 1000;
}

int listDeleted(const CCtlNode& node, const SCtlArgs& args, const std::string& folderDir) {
    CKeptFilesDTO kept;
    std::string error;
    if (!listKeptFiles(node, args.folder, folderDir, sinceMs(args), kept, error)) {
        return fail(error);
    }
    dropHeldAgain(folderDir, kept);
    if (args.json) {
        std::cout << node.mapper().writeToString(kept) << std::endl;
    } else {
        std::cout << formatKeptFiles(kept) << std::flush;
    }
    return kDone;
}

// After a restore the request is left without a wait: the service, busy with what
// the restore brought, takes it within a few cycles.
void reportClear(const CCtlNode& node, const std::string& folder, bool afterRestore) {
    std::string error;
    // With 0, clearMassDeletion looks just once after leaving the file, so Queued is to be
    // expected after a restore and is no sign of trouble; hence the two wordings below.
    const auto wait = afterRestore ? std::chrono::milliseconds(0) : kClearWait;
    switch (clearMassDeletion(node.dataDir(), folder, error, wait)) {
        case ClearOutcome::NotRaised:
            // A restore may follow ordinary deletions that raised no alarm, so only an explicit
            // clear says that there was none.
            if (!afterRestore) std::cout << "no mass-deletion alarm of " << folder << " is raised\n";
            break;
        case ClearOutcome::Cleared:
            std::cout << "alarm 1067 of " << folder << " cleared\n";
            break;
        case ClearOutcome::Queued:
            std::cout << "alarm 1067 of " << folder
                      << (afterRestore ? ": the service clears it as it takes the request\n"
                                       : ": the service has not taken the request yet (is it "
                                         "running?); it clears the alarm when it does\n");
            break;
        case ClearOutcome::Failed:
            std::cerr << "vantrel-ctl: " << error << std::endl;
            break;
    }
}

// Syncthing's watcher would notice the files too; asking spares the wait.
bool scanChanged(const CCtlNode& node, const std::string& folder,
                 const std::vector<std::string>& paths, std::string& error) {
    // 100 paths are sent as they are; 101 become an empty list, which asks for the whole folder.
    const std::vector<std::string> subs =
        paths.size() > kMostScannedPaths ? std::vector<std::string>() : paths;
    SCallResult result =
        callSyncthing([&] { return node.syncthing().scanFolder(node.apiKey(), folder, subs); });
    if (!result.answered()) error = result.describe();
    return result.answered();
}

// The files are back once renamed into place: the scan only hastens their way to the
// other nodes, and its outcome is told, not failed on.
void reportScan(const CCtlNode& node, const std::string& folder,
                const std::vector<std::string>& restored) {
    std::string error;
    switch (scanRestored(node, folder, scanTargets(restored), error)) {
        case ScanOutcome::Scanned:
            break;
        case ScanOutcome::StillScanning:
            std::cout << "Syncthing is still scanning them; they reach the other nodes as it "
                         "goes\n";
            break;
        case ScanOutcome::Refused:
            std::cerr << "vantrel-ctl: Syncthing did not take the scan of the restored files ("
                      << error << "): they reach the other nodes once it notices them\n";
            break;
    }
}

int restore(const CCtlNode& node, const SCtlArgs& args, const std::string& folderDir) {
    CKeptFilesDTO kept;
    std::string error;
    if (!listKeptFiles(node, args.folder, folderDir, sinceMs(args), kept, error)) {
        return fail(error);
    }
    std::vector<std::string> unmatched;
    const std::vector<CKeptFileDTO> chosen =
        selectKeptFiles(kept.files, args.paths, args.atMs, unmatched);
    // One path with nothing kept stops the command before any file is moved, so a mistyped name
    // does not leave a restore half done. The message names only the first such path.
    if (!unmatched.empty()) {
        return fail(unmatched.front() + ": nothing of it is kept for " + args.folder +
                    (args.atMs ? " at " + formatKeptTime(*args.atMs) : "") +
                    (args.sinceS ? " within --since" : ""));
    }
    // A file in the way gives place only when a version was asked for by its time: it is then kept
    // as a version itself. Otherwise it stays, and its path is listed as skipped.
    const SRestoreOutcome outcome =
        restoreKeptFiles(folderDir, chosen, args.atMs.has_value(), nowMs());
    for (const std::string& path : outcome.restored) std::cout << "restored " << path << "\n";
    // A skip is a normal result and goes to standard output; it does not change the exit code. A
    // failed file goes to standard error and does.
    for (const std::string& skipped : outcome.skipped) std::cout << "skipped " << skipped << "\n";
    for (const std::string& failed : outcome.failed) std::cerr << "not restored " << failed << "\n";
    std::cout << args.folder << ": " << outcome.restored.size() << " restored, "
              << outcome.skipped.size() << " skipped, " << outcome.failed.size() << " failed"
              << std::endl;
    std::string notCounted;
    if (!countRestore(node.dataDir(), outcome, notCounted)) {
        std::cerr << "vantrel-ctl: not counted for monitoring: " << notCounted << "\n";
    }
    // The test does more than save a call: for no paths scanTargets returns an empty list, which
    // would scan the whole folder. This comes before the check for failures, so that files
    // restored beside failed ones are scanned too.
    if (!outcome.restored.empty()) reportScan(node, args.folder, outcome.restored);
    // Returning here passes over reportClear, so the alarm is left standing while files are still
    // missing. Skipped files do not hold it back.
    if (!outcome.failed.empty()) {
        return fail(std::to_string(outcome.failed.size()) + " files of " + args.folder +
                    " could not be restored");
    }
    reportClear(node, args.folder, true);
    return kDone;
}

// The folder named, or every folder this node synchronises when none is.
bool chooseFolders(const CCtlNode& node, const SCtlArgs& args,
                   std::map<std::string, std::string>& folders, std::string& error) {
    // The map leads from a folder's name to its directory. With a folder named it holds that one
    // entry, and run looks it up again under the same name.
    if (args.folder.empty()) return node.listFolders(folders, error);
    std::string dir;
    if (!node.findFolder(args.folder, dir, error)) return false;
    folders[args.folder] = dir;
    return true;
}

// From the running service's tally; a resolve, which changes files, looks at them.
int listConflictsOf(const CCtlNode& node, const SCtlArgs& args,
                    const std::map<std::string, std::string>& folders) {
    const CConflictsDTO conflicts = listConflicts(folders, node.nodeNamesByShortId(),
                                                  readLiveFolderTallies(node.dataDir()));
    if (args.json) {
        std::cout << node.mapper().writeToString(conflicts) << std::endl;
    } else {
        std::cout << formatConflicts(conflicts) << std::flush;
    }
    return kDone;
}

int resolve(const CCtlNode& node, const SCtlArgs& args,
            const std::map<std::string, std::string>& folders) {
    const CConflictsDTO conflicts = listConflicts(folders, node.nodeNamesByShortId());
    int resolvedCount = 0;
    std::string error;
    for (const CConflictDTO& conflict : conflicts.conflicts) {
        // With no path given each listed conflict is resolved; otherwise only one whose path
        // equals the first word in args.paths exactly.
        if (!args.paths.empty() && conflict.path != args.paths.front()) continue;
        SResolved resolved;
        const std::string& dir = folders.at(conflict.folder);
        // The first conflict that cannot be resolved ends the command. Those before it stay
        // resolved, and their scans have already been asked for.
        if (!resolveConflict(dir, conflict, args.keep, resolved, error)) return fail(error);
        std::cout << conflict.folder << "/" << conflict.path << ": kept " << resolved.kept
                  << ", removed " << resolved.removed.size() << " conflict cop"
                  << (resolved.removed.size() == 1 ? "y" : "ies") << std::endl;
        std::vector<std::string> touched = resolved.removed;
        touched.push_back(conflict.path);
        if (!scanChanged(node, conflict.folder, touched, error)) {
            std::cerr << "vantrel-ctl: Syncthing did not take the scan (" << error
                      << "); it notices the change by itself" << std::endl;
        }
        ++resolvedCount;
    }
    // A given path that matches no conflict ends here too, so a mistyped one gives exit code 1 and
    // not a silent success.
    if (resolvedCount == 0) {
        return fail(args.paths.empty()
                        ? "no conflict to resolve"
                        : "no conflict for " + args.paths.front() + " in " + args.folder);
    }
    return kDone;
}

int run(const SCtlArgs& args) {
    CCtlNode node;
    std::string error;
    std::map<std::string, std::string> folders;
    // The order matters: the node is asked for its folders only once open has succeeded. Whichever
    // step fails leaves its reason in the same `error`.
    if (!node.open(error) || !chooseFolders(node, args, folders, error)) return fail(error);
    if (args.verb == CtlVerb::Conflicts) return listConflictsOf(node, args, folders);
    if (args.verb == CtlVerb::Resolve) return resolve(node, args, folders);
    // The verbs below work on a single folder. `at` throws when the name is not in the map, and
    // the catch in main turns that into a message and exit code 1.
    const std::string& folderDir = folders.at(args.folder);
    switch (args.verb) {
        case CtlVerb::Deleted:
            return listDeleted(node, args, folderDir);
        case CtlVerb::Restore:
            return restore(node, args, folderDir);
        case CtlVerb::Clear:
            reportClear(node, args.folder, false);
            return kDone;
        case CtlVerb::Rebuild: {
            // options.wait keeps its default of 600 s, so the command gives up after about ten
            // minutes even if files are still arriving.
            SRebuildOptions options;
            options.force = args.force;
            return rebuildFolder(node, args.folder, folderDir, options);
        }
        // Both have returned above. They are listed in place of a default label, so that a
        // compiler which checks switches over enums can point out a verb added later.
        case CtlVerb::Conflicts:
        case CtlVerb::Resolve:
            break;
    }
    return kFailure;
}

}  // namespace

int main(int argc, char* argv[]) {
    const std::vector<std::string> words(argv + 1, argv + argc);
    // Help is recognised only as the sole word; beside other words it goes to parseCtlArgs like
    // the rest.
    if (words.size() == 1 && (words.front() == "--help" || words.front() == "-h")) {
        std::cout << kCtlUsage;
        return kDone;
    }
    SCtlArgs args;
    std::string error;
    if (!parseCtlArgs(words, args, error)) {
        std::cerr << "vantrel-ctl: " << error << " (vantrel-ctl --help shows the usage)\n";
        return kUsage;
    }
    // Has to come before logToStderr, since log4cplus must be up before an appender is made. It
    // stands outside the try so that logging still works in the catch and is shut down when main
    // returns.
    log4cplus::Initializer logging;
    logToStderr();
    try {
        return run(args);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}
