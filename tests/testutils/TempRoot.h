// A throw-away install root (app/bin, cfg/platform, cfg/product, data) that the
// platform's path helpers answer from while it lives.
#pragma once

#include <string>

namespace testutils {

class TempRoot {
public:
    TempRoot();
    ~TempRoot();

    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    const std::string& path() const { return m_strPath; }
    std::string binDir() const { return m_strPath + "/app/bin"; }
    std::string dataDir() const { return m_strPath + "/data"; }
    std::string cfgFile(const std::string& area, const std::string& name) const;

    // Writes a file below the root (parents created); `mode` as for chmod.
    void writeFile(const std::string& relPath, const std::string& content, int mode = 0644) const;
    static std::string readFile(const std::string& path);

private:
    std::string m_strPath;
};

}  // namespace testutils
