/*
 * Turns a list of words that starts with the verb into an SCtlArgs, and holds the usage text.
 * parseCtlArgs settles the verb first, because the options and paths allowed depend on it. It then
 * hands each further word in order to takeOption or takePositional, and checkComplete judges the
 * combination at the end. Parsing stops at the first problem with its reason in `error`, and
 * `parsed` may then be partly filled.
 */
#include "ctl/CtlArgs.h"

#include "kept/KeptName.h"

#include <charconv>
#include <limits>
#include <map>

const char* const kCtlUsage =
    "usage: vantrel-ctl deleted FOLDER [--since DURATION] [--json]\n"
    "       vantrel-ctl restore FOLDER [--since DURATION] [PATH ...]\n"
    "       vantrel-ctl restore FOLDER PATH ... --at TIME\n"
    "       vantrel-ctl clear FOLDER\n"
    "       vantrel-ctl rebuild FOLDER [--force]\n"
    "       vantrel-ctl conflicts [FOLDER] [--json]\n"
    "       vantrel-ctl resolve FOLDER PATH --keep current|newest|COPY\n"
    "       vantrel-ctl resolve FOLDER --keep newest | resolve --all --keep newest\n"
    "deleted  lists every version this node keeps for FOLDER because a peer deleted or\n"
    "         replaced it: when it was kept, size, whose change it was, path\n"
    "restore  puts the kept files back (the newest kept version of each; with PATHs only\n"
    "         those files or directories); they reach the other nodes by sync. A file\n"
    "         that exists again with other content is skipped, never overwritten.\n"
    "         --at TIME: the version of PATH kept at TIME, as deleted prints it; a file\n"
    "         there now is kept as a version of its own first\n"
    "clear    clears this node's mass-deletion alarm (1067) of FOLDER: the deletion was meant\n"
    "rebuild  fetches every file of a lost FOLDER (alarm 1068) from the peers as a new\n"
    "         replica and waits until all are here; nothing changes on any other node.\n"
    "         --force: also a folder that is not lost, and first moves what its\n"
    "         directory holds aside to FOLDER.lost-<time> (never deleted)\n"
    "conflicts lists each file with conflict copies: the copies, whose edit each holds,\n"
    "         their size and time\n"
    "resolve  keeps one version of PATH (the current file, the newest, or the copy named)\n"
    "         and removes its conflict copies; that reaches every node. What is removed\n"
    "         is kept on the other nodes like any deletion\n"
    "DURATION is a whole number with s, m, h or d: 90s, 10m, 2h, 3d.\n"
    "Exit status: 0 done, 1 failure (the reason on standard error), 2 usage.\n";

namespace {

// Verbs match exactly, with case. An unknown word leaves `verb` as it was, so the caller must go
// by the result.
bool parseVerb(const std::string& text, CtlVerb& verb) {
    static const std::map<std::string, CtlVerb> verbs{
        {"deleted", CtlVerb::Deleted},     {"restore", CtlVerb::Restore},
        {"clear", CtlVerb::Clear},         {"rebuild", CtlVerb::Rebuild},
        {"conflicts", CtlVerb::Conflicts}, {"resolve", CtlVerb::Resolve}};
    const auto found = verbs.find(text);
    if (found == verbs.end()) return false;
    verb = found->second;
    return true;
}

}  // namespace

// Splits the text into a number and a one-letter unit and multiplies them: "10m" gives 10 * 60 =
// 600. At least two characters are needed, so a bare "m" is refused before anything is parsed.
std::optional<std::int64_t> parseDurationS(const std::string& text) {
    static const std::map<char, std::int64_t> units{{'s', 1}, {'m', 60}, {'h', 3600}, {'d', 86400}};
    if (text.size() < 2) return std::nullopt;
    const auto unit = units.find(text.back());
    if (unit == units.end()) return std::nullopt;
    std::int64_t number = 0;
    const char* end = text.data() + text.size() - 1;
    const std::from_chars_result parsed = std::from_chars(text.data(), end, number);
    // from_chars stops at the first character that is no digit, so the end must be compared too:
    // "1.5h" stops at the point and "10 m" at the space, and both are refused. It does accept a
    // minus sign, hence the test for negative numbers. A number too large for 64 bits shows up in
    // `ec`.
    if (parsed.ec != std::errc() || parsed.ptr != end || number < 0) return std::nullopt;
    // Dividing the limit tests the product without computing it, since signed overflow is
    // undefined. For days the largest number accepted is 9223372036854775807 / 86400 =
    // 106751991167300.
    if (number > std::numeric_limits<std::int64_t>::max() / unit->second) return std::nullopt;
    return number * unit->second;
}

namespace {

// Takes one option (and its value) of the verb; false when the verb has no such option
// or its value is wrong, with `error` set.
bool takeOption(const std::vector<std::string>& args, std::size_t& i, SCtlArgs& parsed,
                std::string& error) {
    const std::string& arg = args[i];
    const CtlVerb verb = parsed.verb;
    const bool hasValue = i + 1 < args.size();
    if (arg == "--json" && (verb == CtlVerb::Deleted || verb == CtlVerb::Conflicts)) {
        parsed.json = true;
    } else if (arg == "--force" && verb == CtlVerb::Rebuild) {
        parsed.force = true;
    } else if (arg == "--all" && verb == CtlVerb::Resolve) {
        parsed.allFolders = true;
    } else if (arg == "--since" && (verb == CtlVerb::Deleted || verb == CtlVerb::Restore)) {
        // hasValue is tested first, because args[++i] would otherwise read past the end. The
        // increment consumes the value, so the caller's loop goes on with the word after it. An
        // empty optional from the parser counts as a wrong value.
        if (!hasValue || !(parsed.sinceS = parseDurationS(args[++i]))) {
            error = "--since needs a duration such as 10m, 2h or 3d";
            return false;
        }
    } else if (arg == "--at" && verb == CtlVerb::Restore) {
        if (!hasValue || !(parsed.atMs = parseKeptTime(args[++i]))) {
            error = "--at needs a time as vantrel-ctl deleted prints it, such as "
                    "2027-01-03T19:57:16.123Z";
            return false;
        }
    } else if (arg == "--keep" && verb == CtlVerb::Resolve) {
        // An empty value is refused here because checkComplete reads an empty `keep` as an option
        // that was not given.
        if (!hasValue || args[i + 1].empty()) {
            error = "--keep needs current, newest or a conflict copy";
            return false;
        }
        parsed.keep = args[++i];
    } else {
        error = "unknown option " + arg;
        return false;
    }
    return true;
}

// FOLDER first, then the PATHs that restore (any number) and resolve (one) take.
bool takePositional(const std::string& arg, SCtlArgs& parsed, std::string& error) {
    // resolve takes a path only while it has none, so a second one ends as an unexpected argument;
    // restore takes any number.
    const bool takesPaths = parsed.verb == CtlVerb::Restore ||
                            (parsed.verb == CtlVerb::Resolve && parsed.paths.empty());
    if (parsed.folder.empty() && !parsed.allFolders) {
        parsed.folder = arg;
    } else if (takesPaths && isFolderRelativePath(arg)) {
        parsed.paths.push_back(arg);
    } else {
        error = takesPaths ? arg + ": a PATH is relative to the folder, without '.' or '..'"
                           : "unexpected argument " + arg;
        return false;
    }
    return true;
}

// Judges what no single word can show, such as a missing folder. For resolve the tests form one
// chain, so the first gap is the one reported, and the result is whether `error` is still empty.
// The string passed to parseCtlArgs must therefore be empty at the start, or a correct resolve
// command would fail.
bool checkComplete(const SCtlArgs& parsed, std::string& error) {
    if (parsed.verb == CtlVerb::Resolve) {
        if (parsed.keep.empty())
            error = "resolve needs --keep current, newest or a conflict copy";
        else if (parsed.allFolders && !parsed.folder.empty())
            error = "--all takes no FOLDER";
        else if (parsed.folder.empty() && !parsed.allFolders)
            error = "no FOLDER given";
        else if (parsed.paths.empty() && parsed.keep != "newest")
            error = "only --keep newest resolves a whole folder; name the PATH";
        return error.empty();
    }
    // conflicts is the one verb besides resolve that may go without a folder.
    if (parsed.folder.empty() && parsed.verb != CtlVerb::Conflicts) {
        error = "no FOLDER given";
        return false;
    }
    if (parsed.atMs && parsed.paths.empty()) {
        error = "--at needs the PATH of the version";
        return false;
    }
    return true;
}

}  // namespace

bool parseCtlArgs(const std::vector<std::string>& args, SCtlArgs& parsed, std::string& error) {
    if (args.empty() || !parseVerb(args.front(), parsed.verb)) {
        error = args.empty() ? "no command given" : "unknown command " + args.front();
        return false;
    }
    for (std::size_t i = 1; i < args.size(); ++i) {
        // A lone "-" counts as a positional word. A longer word that starts with a dash is read as
        // an option, unless the option before it consumed it as its value.
        const bool option = args[i].size() > 1 && args[i].front() == '-';
        if (option ? !takeOption(args, i, parsed, error)
                   : !takePositional(args[i], parsed, error)) {
            return false;
        }
    }
    return checkComplete(parsed, error);
}
