// Which kept homes Syncthing can start from as the same device with its index.
#include "syncthing/process/HomeCheck.h"
#include "tests/testutils/TempRoot.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

namespace {

namespace fs = std::filesystem;

const char* const kHome = "data/syncthing_home";

// A home as Syncthing leaves it: identity, configuration and a leveldb index.
void writeUsableHome(const testutils::TempRoot& root) {
    root.writeFile(
        std::string(kHome) + "/cert.pem",
        "-----BEGIN CERTIFICATE-----\nMIIBmzCCASCgAwIBAgIIB\n-----END CERTIFICATE-----\n");
    root.writeFile(std::string(kHome) + "/key.pem",
                   "-----BEGIN EC PRIVATE KEY-----\nMIGkAgEBBDA=\n-----END EC PRIVATE KEY-----\n",
                   0600);
    root.writeFile(std::string(kHome) + "/config.xml", "<configuration version=\"36\"/>\n", 0600);
    root.writeFile(std::string(kHome) + "/index-v0.14.0.db/CURRENT", "MANIFEST-000004\n");
    root.writeFile(std::string(kHome) + "/index-v0.14.0.db/MANIFEST-000004", "manifest");
    fs::permissions(root.dataDir() + "/syncthing_home", fs::perms::owner_all);
}

struct HomeCase {
    const char* name;
    std::function<void(const testutils::TempRoot&)> spoil;
    std::string problem;  // empty: usable
};

class HomeCheckTest : public ::testing::TestWithParam<HomeCase> {};

TEST_P(HomeCheckTest, NamesWhatKeepsSyncthingFromStartingAsTheSameDevice) {
    testutils::TempRoot root;
    writeUsableHome(root);
    GetParam().spoil(root);
    EXPECT_EQ(homeProblem(QString::fromStdString(root.dataDir() + "/syncthing_home")),
              GetParam().problem);
}

std::string homeFile(const testutils::TempRoot& root, const std::string& name) {
    return root.dataDir() + "/syncthing_home/" + name;
}

void truncateFile(const std::string& path) { fs::resize_file(path, 0); }

INSTANTIATE_TEST_SUITE_P(
    Homes, HomeCheckTest,
    ::testing::Values(
        HomeCase{"Usable", [](const testutils::TempRoot&) {}, ""},
        HomeCase{
            "NoDatabaseYet",
            [](const testutils::TempRoot& r) { fs::remove_all(homeFile(r, "index-v0.14.0.db")); },
            ""},
        HomeCase{"KeyOfZeroBytes",
                 [](const testutils::TempRoot& r) { truncateFile(homeFile(r, "key.pem")); },
                 "key.pem holds no readable private key"},
        HomeCase{"KeyCutShort",
                 [](const testutils::TempRoot& r) { fs::resize_file(homeFile(r, "key.pem"), 40); },
                 "key.pem holds no readable private key"},
        HomeCase{"KeyMissing",
                 [](const testutils::TempRoot& r) { fs::remove(homeFile(r, "key.pem")); },
                 "key.pem holds no readable private key"},
        HomeCase{"CertificateOfZeroBytes",
                 [](const testutils::TempRoot& r) { truncateFile(homeFile(r, "cert.pem")); },
                 "cert.pem holds no readable certificate"},
        HomeCase{"CertificateNotBase64",
                 [](const testutils::TempRoot& r) {
                     r.writeFile(std::string(kHome) + "/cert.pem",
                                 "-----BEGIN CERTIFICATE-----\n#!%\n-----END CERTIFICATE-----\n");
                 },
                 "cert.pem holds no readable certificate"},
        HomeCase{"ConfigNotXml",
                 [](const testutils::TempRoot& r) {
                     r.writeFile(std::string(kHome) + "/config.xml", "not xml at all");
                 },
                 "config.xml is not a Syncthing configuration"},
        HomeCase{"ConfigOfAnotherProgram",
                 [](const testutils::TempRoot& r) {
                     r.writeFile(std::string(kHome) + "/config.xml", "<sysinfo/>");
                 },
                 "config.xml is not a Syncthing configuration"},
        HomeCase{"ConfigMissing",
                 [](const testutils::TempRoot& r) { fs::remove(homeFile(r, "config.xml")); },
                 "config.xml cannot be read"},
        HomeCase{"DatabaseCurrentEmpty",
                 [](const testutils::TempRoot& r) {
                     truncateFile(homeFile(r, "index-v0.14.0.db/CURRENT"));
                 },
                 "the index database has no CURRENT file"},
        HomeCase{"DatabaseManifestTruncated",
                 [](const testutils::TempRoot& r) {
                     truncateFile(homeFile(r, "index-v0.14.0.db/MANIFEST-000004"));
                 },
                 "the index database's manifest is missing or empty"},
        HomeCase{"DatabaseNamesNoManifest",
                 [](const testutils::TempRoot& r) {
                     r.writeFile(std::string(kHome) + "/index-v0.14.0.db/CURRENT", "../../x\n");
                 },
                 "the index database's manifest is missing or empty"},
        HomeCase{"HomeIsAFile",
                 [](const testutils::TempRoot& r) {
                     fs::remove_all(r.dataDir() + "/syncthing_home");
                     r.writeFile(kHome, "a file");
                 },
                 "it is not a directory"},
        HomeCase{"HomeIsASymlink",
                 [](const testutils::TempRoot& r) {
                     fs::rename(r.dataDir() + "/syncthing_home", r.dataDir() + "/elsewhere");
                     fs::create_directory_symlink(r.dataDir() + "/elsewhere",
                                                  r.dataDir() + "/syncthing_home");
                 },
                 "it is not a directory"},
        HomeCase{"HomeOfAnotherUser",
                 [](const testutils::TempRoot& r) {
                     // Another owner than the one running the test, root or not.
                     const uid_t other = ::geteuid() == 65534 ? 0 : 65534;
                     ASSERT_EQ(::chown((r.dataDir() + "/syncthing_home").c_str(), other,
                                       static_cast<gid_t>(-1)),
                               0);
                 },
                 "it belongs to another user"}),
    [](const ::testing::TestParamInfo<HomeCase>& param) { return param.param.name; });

}  // namespace
