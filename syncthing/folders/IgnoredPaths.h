// Which paths of a folder its ".stignore" keeps out of synchronisation, judged as
// Syncthing judges them, for the patterns the service writes there: "//" comments, the
// prefixes "!" (not ignored) and "(?i)" (any case), "(?d)" (taken as written), a leading
// "/" (from the folder's root only; otherwise at any depth), "*", "**", "?", "[...]"
// and "{a,b}". The first pattern that matches decides, and a pattern that matches a
// directory covers everything below it. A line the service does not understand
// ("#include", an unbalanced bracket) matches nothing.
#pragma once

#include <regex>
#include <string>
#include <vector>

class CIgnoredPaths {
public:
    // The patterns of DIR/.stignore; none when it is missing.
    static CIgnoredPaths ofFolder(const std::string& dir);
    explicit CIgnoredPaths(const std::vector<std::string>& lines);

    // `path` relative to the folder's root, "/" between its parts.
    bool ignored(const std::string& path) const;

private:
    struct SPattern {
        std::regex match;
        bool ignores = true;  // false for a "!" pattern
    };
    // The first pattern that matches `path` itself, or none.
    const SPattern* firstMatch(const std::string& path) const;

    std::vector<SPattern> m_vecPatterns;
};
