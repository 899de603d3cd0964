/*
 * Compiles the lines of a .stignore into regular expressions once and then judges paths against
 * them. The constructor trims each line, takes its prefixes off, has globToRegex() translate the
 * rest and appends the result to m_vecPatterns. ignored() then asks firstMatch() about each
 * directory above a path and last about the path itself. The vector keeps the order of the lines,
 * and that order decides between patterns, so it must not be sorted or regrouped.
 */
#include "syncthing/folders/IgnoredPaths.h"

#include <fstream>
#include <optional>

namespace {

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::string trimmed(const std::string& line) {
    const size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos) return std::string();
    return line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
}

// A glob as an ECMAScript expression: "**" crosses directories, "*" and "?" do not.
std::optional<std::string> globToRegex(const std::string& glob) {
    std::string out;
    int braces = 0;
    for (size_t i = 0; i < glob.size(); ++i) {
        const char c = glob[i];
        // Has to be tested before the single star: otherwise "a**" would become two "[^/]*" and
        // stop at the first slash.
        if (c == '*' && i + 1 < glob.size() && glob[i + 1] == '*') {
            out += ".*";
            ++i;
        } else if (c == '*') {
            out += "[^/]*";
        } else if (c == '?') {
            out += "[^/]";
        } else if (c == '[') {
            const size_t end = glob.find(']', i + 1);
            if (end == std::string::npos) return std::nullopt;
            std::string set = glob.substr(i + 1, end - i - 1);
            if (!set.empty() && set[0] == '!') set[0] = '^';
            out += "[" + set + "]";
            i = end;
        } else if (c == '{') {
            ++braces;
            out += "(?:";
        } else if (c == '}' && braces > 0) {
            // Outside an open group "}" and "," miss these branches and are matched literally, so
            // "a,b" is one name and "{a,b}" becomes "(?:a|b)".
            --braces;
            out += ")";
        } else if (c == ',' && braces > 0) {
            out += "|";
        } else if (c == '\\' && i + 1 < glob.size()) {
            out += "\\";
            out += glob[++i];
        } else if (std::string("^$.|+()\\]{}").find(c) != std::string::npos) {
            out += "\\";
            out += c;
        } else {
            out += c;
        }
    }
    if (braces != 0) return std::nullopt;
    return out;
}

}  // namespace

CIgnoredPaths CIgnoredPaths::ofFolder(const std::string& dir) {
    std::ifstream file(dir + "/.stignore");
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return CIgnoredPaths(lines);
}

CIgnoredPaths::CIgnoredPaths(const std::vector<std::string>& lines) {
    for (const std::string& raw : lines) {
        std::string line = trimmed(raw);
        if (line.empty() || startsWith(line, "//") || startsWith(line, "#")) continue;
        SPattern pattern;
        auto flags = std::regex::ECMAScript | std::regex::optimize;
        // Repeats until no prefix is left, so "!(?i)x" and "(?i)!x" give the same pattern.
        for (bool prefix = true; prefix;) {
            prefix = false;
            if (startsWith(line, "!")) {
                pattern.ignores = false;
                line.erase(0, 1);
                prefix = true;
            } else if (startsWith(line, "(?i)")) {
                flags |= std::regex::icase;
                line.erase(0, 4);
                prefix = true;
            } else if (startsWith(line, "(?d)")) {
                line.erase(0, 4);
                prefix = true;
            }
        }
        const bool anchored = startsWith(line, "/");
        if (anchored) line.erase(0, 1);
        const std::optional<std::string> body = globToRegex(line);
        if (!body || body->empty()) continue;
        const std::string atDepth = anchored ? std::string() : "(?:.*/)?";
        try {
            pattern.match = std::regex(atDepth + *body, flags);
        } catch (const std::regex_error&) {
            continue;
        }
        m_vecPatterns.push_back(std::move(pattern));
    }
}

const CIgnoredPaths::SPattern* CIgnoredPaths::firstMatch(const std::string& path) const {
    for (const SPattern& pattern : m_vecPatterns) {
        // The whole path has to match: "build" does not match "build/x", which is why ignored()
        // walks the directories above.
        if (std::regex_match(path, pattern.match)) return &pattern;
    }
    return nullptr;
}

// A directory the patterns ignore takes everything below it along.
bool CIgnoredPaths::ignored(const std::string& path) const {
    // For "a/b/c.txt" this tries "a", then "a/b". An ignored directory ends the search, so a "!"
    // pattern for the file itself cannot bring it back.
    for (size_t end = path.find('/'); end != std::string::npos; end = path.find('/', end + 1)) {
        const SPattern* parent = firstMatch(path.substr(0, end));
        if (parent != nullptr && parent->ignores) return true;
    }
    const SPattern* own = firstMatch(path);
    return own != nullptr && own->ignores;
}
