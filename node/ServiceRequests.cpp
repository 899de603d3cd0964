/*
 * Turns a request into a file name and back, and works the requests directory with it. The name is
 * built from a kind's word, a dot and the folder id in lower-case hex; parsing looks up the same
 * table of words, so both directions agree. Taking requests parses each name found, passes over
 * those of another kind, and removes a file as its folder joins the result.
 */
#include "node/ServiceRequests.h"

#include "node/NodeLayout.h"

#include <filesystem>
#include <map>
#include <system_error>

namespace fs = std::filesystem;

namespace {

const char* const kHexDigits = "0123456789abcdef";

// A new RequestKind needs its entry here: serviceRequestName's at() throws for a kind that is
// missing.
const std::map<RequestKind, std::string>& kindNames() {
    static const std::map<RequestKind, std::string> names{
        {RequestKind::ClearMassDeletion, "clear-massDeletion"}, {RequestKind::Rebuild, "rebuild"}};
    return names;
}

int hexValue(char c) {
    // Upper-case digits are refused, since kHexDigits writes lower case only.
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::optional<std::string> fromHex(const std::string& hex) {
    // A name with nothing after the dot is therefore no request.
    if (hex.empty() || hex.size() % 2 != 0) return std::nullopt;
    std::string text;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = hexValue(hex[i]);
        const int low = hexValue(hex[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        // "61" gives 6 * 16 + 1 = 97, the letter a.
        text += static_cast<char>(high * 16 + low);
    }
    return text;
}

}  // namespace

std::string serviceRequestName(RequestKind kind, const std::string& folderId) {
    std::string name = kindNames().at(kind) + ".";
    for (const char c : folderId) {
        // Without the cast a byte from 0x80 up could be negative and index before kHexDigits.
        const auto byte = static_cast<unsigned char>(c);
        name += kHexDigits[byte >> 4];
        name += kHexDigits[byte & 0xF];
    }
    return name;
}

std::optional<SServiceRequest> parseServiceRequest(const std::string& fileName) {
    const std::size_t dot = fileName.find('.');
    if (dot == std::string::npos) return std::nullopt;
    for (const auto& kind : kindNames()) {
        if (fileName.compare(0, dot, kind.second) != 0 || kind.second.size() != dot) continue;
        const std::optional<std::string> folder = fromHex(fileName.substr(dot + 1));
        if (!folder) return std::nullopt;
        return SServiceRequest{kind.first, *folder};
    }
    return std::nullopt;
}

bool makeServiceRequestsDir(const std::string& dataDir) {
    std::error_code error;
    const fs::path dir = CNodeLayout(dataDir).requestsDir();
    fs::create_directories(dir, error);
    if (error) return false;
    // Set explicitly because the umask cuts the mode create_directories gives; this also resets a
    // directory that already existed.
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_all, fs::perm_options::replace,
                    error);
    return !error;
}

std::vector<std::string> takeServiceRequests(const std::string& dataDir, RequestKind kind) {
    std::vector<std::string> folders;
    std::error_code error;
    // A directory that cannot be opened sets `error`, so the loop never runs and the result is
    // empty.
    for (fs::directory_iterator it(CNodeLayout(dataDir).requestsDir(), error), end;
         !error && it != end; it.increment(error)) {
        const std::optional<SServiceRequest> request =
            parseServiceRequest(it->path().filename().string());
        if (!request || request->kind != kind) continue;
        // Kept apart from `error`, which would end the loop at the first file that cannot be
        // removed.
        std::error_code ignored;
        fs::remove(it->path(), ignored);
        folders.push_back(request->folder);
    }
    return folders;
}
