#include "settings/ServiceSettings.h"

#include <algorithm>
#include <cctype>
#include <boost/program_options.hpp>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <system_error>
#include <vector>

#include "platform/FileUtil.h"

namespace fs = std::filesystem;
namespace po = boost::program_options;

namespace vantrel {
namespace {

const char* const kBusCredentialText =
    "text without '\"', '\\' or control characters, which the bus's login cannot carry";

// Turns a key's text into its setting; false when the text is not a valid value.
using Assign = std::function<bool(const std::string& text, SServiceSettings& settings)>;

struct SKey {
    const char* name;      // section.key, as the config-file parser names it
    const char* expected;  // what a valid value is, for the error
    Assign assign;
};

Assign text(std::string SServiceSettings::*member) {
    return [member](const std::string& value, SServiceSettings& settings) {
        settings.*member = value;
        return true;
    };
}

// The bus library writes the login into its CONNECT request's JSON without escaping:
// a '"' or '\\' there breaks the request, and the server answers only "Protocol Error".
Assign busCredential(std::string SServiceSettings::*member) {
    return [member](const std::string& value, SServiceSettings& settings) {
        const bool sendable = std::none_of(value.begin(), value.end(), [](char c) {
            return c == '"' || c == '\\' || static_cast<unsigned char>(c) < ' ';
        });
        if (!sendable) return false;
        settings.*member = value;
        return true;
    };
}

// The key travels in an HTTP header and in Syncthing's environment.
Assign apiKey() {
    return [](const std::string& value, SServiceSettings& settings) {
        const bool printable =
            std::all_of(value.begin(), value.end(), [](char c) { return c > ' ' && c < 0x7f; });
        if (value.empty() || value.size() > 1024 || !printable) return false;
        settings.apiKey = value;
        settings.apiKeySet = true;
        return true;
    };
}

// Names separated by commas, blanks around them ignored; a name given twice counts once.
Assign nodeNames() {
    return [](const std::string& value, SServiceSettings& settings) {
        std::vector<std::string> names;
        std::istringstream list(value);
        for (std::string name; std::getline(list, name, ',');) {
            const size_t first = name.find_first_not_of(" \t");
            if (first == std::string::npos) return false;
            name = name.substr(first, name.find_last_not_of(" \t") - first + 1);
            if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
        }
        if (names.empty() || value.back() == ',') return false;
        settings.clusterNodes = names;
        return true;
    };
}

Assign webListen() {
    return [](const std::string& value, SServiceSettings& settings) {
        const std::optional<SWebListen> listen = parseWebListen(value);
        if (!listen) return false;
        settings.webListen = *listen;
        return true;
    };
}

// The token travels in a header and in a URL's query: characters a URL carries as they
// are, and enough of them that nobody guesses it.
Assign webToken() {
    return [](const std::string& value, SServiceSettings& settings) {
        const bool urlSafe = std::all_of(value.begin(), value.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ||
                   c == '.' || c == '~';
        });
        if (value.size() < 16 || value.size() > 1024 || !urlSafe) return false;
        settings.webToken = value;
        return true;
    };
}

Assign flag(bool SServiceSettings::*member) {
    return [member](const std::string& value, SServiceSettings& settings) {
        if (value != "true" && value != "false") return false;
        settings.*member = value == "true";
        return true;
    };
}

Assign wholeNumber(int SServiceSettings::*member, int least, int most) {
    return [member, least, most](const std::string& value, SServiceSettings& settings) {
        int number = 0;
        const char* end = value.data() + value.size();
        const std::from_chars_result parsed = std::from_chars(value.data(), end, number);
        if (parsed.ec != std::errc() || parsed.ptr != end) return false;
        if (number < least || number > most) return false;
        settings.*member = number;
        return true;
    };
}

const std::vector<SKey>& knownKeys() {
    static const std::vector<SKey> keys{
        {"syncthing.api_key", "1 to 1024 printable ASCII characters without spaces", apiKey()},
        {"syncthing.closed_network", "true or false", flag(&SServiceSettings::closedNetwork)},
        {"syncthing.max_peers", "a whole number of at least 1",
         wholeNumber(&SServiceSettings::maxPeers, 1, std::numeric_limits<int>::max())},
        {"syncthing.watch_delay_s", "a whole number of seconds from 1 to 60",
         wholeNumber(&SServiceSettings::watchDelayS, 1, 60)},
        {"syncthing.keep_deleted_days", "a whole number of days from 0 to 3650",
         wholeNumber(&SServiceSettings::keepDeletedDays, 0, 3650)},
        {"cluster.nodes", "node names separated by commas, none empty", nodeNames()},
        {"web.listen", "off, an IPv4 address:port or [IPv6 address]:port", webListen()},
        {"web.token",
         "16 to 1024 characters of letters, digits, '-', '_', '.' and '~' (openssl rand -hex 24)",
         webToken()},
        {"bus.url", "text", text(&SServiceSettings::busUrl)},
        {"bus.user", kBusCredentialText, busCredential(&SServiceSettings::busUser)},
        {"bus.password", kBusCredentialText, busCredential(&SServiceSettings::busPassword)},
        {"bus.token", kBusCredentialText, busCredential(&SServiceSettings::busToken)},
    };
    return keys;
}

// A "[section]" line, judged as the config-file parser judges it.
bool isSectionHeader(const std::string& line) {
    const std::string beforeComment = line.substr(0, line.find('#'));
    const size_t first = beforeComment.find_first_not_of(" \t\r\n");
    const size_t last = beforeComment.find_last_not_of(" \t\r\n");
    return first != std::string::npos && beforeComment[first] == '[' && beforeComment[last] == ']';
}

// The parser ends a value at any '#': "password = ab#cd" would quietly give "ab", and
// the node would fail to log in for no visible reason. A '#' right after a character
// of the value is taken for such a cut; a comment is set apart by a blank.
bool valueCutByComment(const std::string& line) {
    const size_t equals = line.find('=');
    const size_t hash = line.find('#');
    if (equals == std::string::npos || hash == std::string::npos || hash <= equals + 1) {
        return false;
    }
    return line[hash - 1] != ' ' && line[hash - 1] != '\t';
}

// The file's lines go through boost's config-file parser one at a time, behind the
// section header in force, so that every error can be given its line number.
class CSettingsReader {
public:
    explicit CSettingsReader(const std::string& path) : m_strPath(path) {
        for (const SKey& key : knownKeys()) {
            m_keys.add_options()(key.name, po::value<std::string>());
            m_mapKeys.emplace(key.name, &key);
        }
    }

    bool read(std::istream& in, SServiceSettings& settings, std::string& error) {
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            if (!readLine(line, number, settings, error)) {
                error = where(number) + error;
                return false;
            }
        }
        if (in.bad()) {
            error = m_strPath + ": cannot be read";
            return false;
        }
        return checkTogether(settings, error);
    }

private:
    std::string where(int line) const { return m_strPath + ", line " + std::to_string(line) + ": "; }

    // What no single key can judge alone.
    bool checkTogether(const SServiceSettings& settings, std::string& error) const {
        const SWebListen& web = settings.webListen;
        if (!web.off && !web.isLoopback() && settings.webToken.empty()) {
            error = where(m_mapLines.at("web.listen")) +
                    "web.listen is not a loopback address, so web.token must be set";
            return false;
        }
        return true;
    }

    // On failure `error` says what is wrong without quoting the line.
    bool readLine(const std::string& line, int number, SServiceSettings& settings,
                  std::string& error) {
        if (isSectionHeader(line)) {
            m_strHeader = line;
            return true;
        }
        std::istringstream text(m_strHeader + "\n" + line + "\n");
        std::vector<po::option> options;
        try {
            options = po::parse_config_file<char>(text, m_keys, false).options;
        } catch (const po::unknown_option&) {
            error = "unknown key";
            return false;
        } catch (const po::error&) {
            error = "not a key = value line";
            return false;
        }
        for (const po::option& option : options) {
            if (valueCutByComment(line)) {
                error = option.string_key +
                        ": a '#' starts a comment and would cut the value short; choose a value "
                        "without '#'";
                return false;
            }
            if (!m_mapLines.emplace(option.string_key, number).second) {
                error = option.string_key + " is set twice";
                return false;
            }
            const SKey* key = m_mapKeys.at(option.string_key);  // the parser knows no other
            if (!key->assign(option.value.front(), settings)) {
                error = option.string_key + " must be " + key->expected;
                return false;
            }
        }
        return true;
    }

    const std::string m_strPath;
    po::options_description m_keys;
    std::map<std::string, const SKey*> m_mapKeys;
    std::string m_strHeader;
    std::map<std::string, int> m_mapLines;  // the line each key was set on
};

// False with `error` set when what is at `path` cannot be read as a file.
bool openRegularFile(const std::string& path, std::ifstream& file, std::string& error) {
    std::error_code failure;
    const fs::file_status status = fs::status(path, failure);
    if (failure || !fs::is_regular_file(status)) {
        error = path + ": cannot be read: " +
                (failure ? failure.message() : std::string("not a regular file"));
        return false;
    }
    file.open(path);
    if (!file) {
        error = path + ": cannot be read: " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

qor_net::SMbServer busServer(const SServiceSettings& settings) {
    return {settings.busUrl, settings.busUser, settings.busPassword, settings.busToken};
}

bool loadServiceSettings(SServiceSettings& settings, std::string& error) {
    const std::string path = qor_public::CFileUtil::getPathOfCfgFile("vantrel.conf", "platform");
    std::error_code ignored;
    // Every key is optional, so is the file; but something there that cannot be
    // read must not leave the defaults (and the published API key) in force.
    if (fs::symlink_status(path, ignored).type() == fs::file_type::not_found) return true;
    std::ifstream file;
    if (!openRegularFile(path, file, error)) return false;
    SServiceSettings read;
    if (!CSettingsReader(path).read(file, read, error)) return false;
    settings = read;
    return true;
}

}  // namespace vantrel
