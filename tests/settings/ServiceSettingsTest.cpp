/*
 * Writes texts to cfg/platform/vantrel.conf in a temporary root, calls loadServiceSettings and
 * checks the settings or the error. A missing file gives the defaults, and a good one replaces
 * just the keys it names. A bad one must return false, leave the caller's settings as they were
 * and give an error that starts with the path and the line but quotes nothing of the line. The
 * last suite puts things at the path that exist but cannot be read, and where root would read them
 * anyway it loads in a child process without root's rights.
 */
#include "settings/ServiceSettings.h"

#include "tests/testutils/TempRoot.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <ostream>

namespace fs = std::filesystem;

namespace {

class ServiceSettingsTest : public ::testing::Test {
protected:
    // Must lead to the same file that writeConf() writes, because the tests expect the errors to
    // start with this path.
    std::string confPath() const { return m_root.cfgFile("platform", "vantrel.conf"); }
    void writeConf(const std::string& text) { m_root.writeFile("cfg/platform/vantrel.conf", text); }

    testutils::TempRoot m_root;
    vantrel::SServiceSettings m_settings;
    std::string m_strError;
};

// No file is written, and that is no error. The empty user, password and tokens mean that none is
// set.
TEST_F(ServiceSettingsTest, MissingFileGivesTheDefaults) {
    ASSERT_TRUE(vantrel::loadServiceSettings(m_settings, m_strError));
    EXPECT_EQ("wqplx@2368", m_settings.apiKey);
    EXPECT_TRUE(m_settings.closedNetwork);
    EXPECT_EQ(1000, m_settings.maxPeers);
    EXPECT_EQ(1, m_settings.watchDelayS);
    EXPECT_EQ(30, m_settings.keepDeletedDays);
    EXPECT_EQ("nats://127.0.0.1:4222", m_settings.busUrl);
    EXPECT_EQ("", m_settings.busUser);
    EXPECT_EQ("", m_settings.busPassword);
    EXPECT_EQ("", m_settings.busToken);
    EXPECT_FALSE(m_settings.webListen.off);
    EXPECT_EQ("127.0.0.1:8385", m_settings.webListen.hostPort());
    EXPECT_EQ("", m_settings.webToken);
}

// One listen line and what it must become: whether the page is off, the address as host and port,
// and whether that address is on the loopback.
struct WebListenCase {
    const char* conf;
    bool off;
    std::string hostPort;
    bool loopback;
};

TEST_F(ServiceSettingsTest, WebListenTakesOffAndAddressesWithAPort) {
    // Added to every case because an address outside the loopback is refused without a token. It
    // also holds each of the marks - _ . ~ beside letters and digits, so a check that is too
    // strict would fail here.
    const std::string token = "\ntoken = 0123456789abcdef-_.~XYZ\n";
    const WebListenCase cases[] = {
        {"listen = off", true, "127.0.0.1:8385", true},
        {"listen = 127.0.0.1:1", false, "127.0.0.1:1", true},
        {"listen = 127.8.9.10:65535", false, "127.8.9.10:65535", true},
        {"listen = [::1]:8385", false, "[::1]:8385", true},
        {"listen = 10.99.0.1:8385", false, "10.99.0.1:8385", false},
        {"listen = 0.0.0.0:80", false, "0.0.0.0:80", false},
        {"listen = [::]:8385", false, "[::]:8385", false},
        {"listen = [fd00::7]:8080", false, "[fd00::7]:8080", false},
    };
    // All cases load into the same m_settings, so a load must not keep values of the one before:
    // the first case sets off, and the second expects it to be false again. With off, the address
    // stays at its default.
    for (const WebListenCase& c : cases) {
        writeConf(std::string("[web]\n") + c.conf + token);
        ASSERT_TRUE(vantrel::loadServiceSettings(m_settings, m_strError)) << c.conf << m_strError;
        EXPECT_EQ(c.off, m_settings.webListen.off) << c.conf;
        EXPECT_EQ(c.hostPort, m_settings.webListen.hostPort()) << c.conf;
        EXPECT_EQ(c.loopback, m_settings.webListen.isLoopback()) << c.conf;
        EXPECT_EQ("0123456789abcdef-_.~XYZ", m_settings.webToken);
    }
}

// A page on the loopback needs no token; one that others reach does, unless it is off.
TEST_F(ServiceSettingsTest, WebTokenIsOptionalOnTheLoopbackAndWhenOff) {
    // None of these files has a token key; the same files with an outside address are refused in
    // the table of bad files.
    for (const char* listen : {"127.0.0.1:8385", "[::1]:9000", "off"}) {
        writeConf(std::string("[web]\nlisten = ") + listen + "\n");
        EXPECT_TRUE(vantrel::loadServiceSettings(m_settings, m_strError)) << listen << m_strError;
    }
}

TEST_F(ServiceSettingsTest, NodeNamesAreTakenAsGivenOnceEach) {
    // The value is split at the commas into "node1", "node2", "node1" and "\"quoted\" name" once
    // the spaces around each are gone. The second node1 is dropped, the order of first mention
    // stays, and the double quotes are part of the name.
    writeConf("[cluster]\nnodes = node1, node2 ,node1,\"quoted\" name\n");
    ASSERT_TRUE(vantrel::loadServiceSettings(m_settings, m_strError)) << m_strError;
    EXPECT_EQ(m_settings.clusterNodes,
              (std::vector<std::string>{"node1", "node2", "\"quoted\" name"}));
}

// Single quotes, '@' and '/' are the value's own: the bus library gets user and
// password as they are, never inside a URL.
TEST_F(ServiceSettingsTest, BusCredentialsKeepSingleQuotesAtSignsAndSlashes) {
    // The spaces before the # end the value, so the password is a/b@c'd without them. A # that
    // follows the value directly is an error instead, as the rows named CutByAHash show.
    writeConf("[bus]\nuser = 'ops'@plant\npassword = a/b@c'd   # as written\n");
    ASSERT_TRUE(vantrel::loadServiceSettings(m_settings, m_strError)) << m_strError;
    EXPECT_EQ("'ops'@plant", m_settings.busUser);
    EXPECT_EQ("a/b@c'd", m_settings.busPassword);
}

TEST_F(ServiceSettingsTest, ReadsEveryKeyAndKeepsDefaultsForAbsentOnes) {
    // Each value differs from its default, so a key that was read but not stored would show. The
    // numbers 1 for max_peers and 0 for keep_deleted_days are the smallest allowed: the table of
    // bad files has 0 and -1 refused. The [bus] token is left out and must keep its default.
    writeConf(
        "[syncthing]\n"
        "api_key = k3y-0123ab   # the comment is not part of the value\n"
        "closed_network = false\n"
        "max_peers = 1\n"
        "watch_delay_s = 60\n"
        "keep_deleted_days = 0\n"
        "\n"
        "# a comment line\n"
        "[bus]\n"
        "url = nats://10.99.0.1:4333\n"
        "user = vantrel\n"
        "password = s3cret\n");
    ASSERT_TRUE(vantrel::loadServiceSettings(m_settings, m_strError)) << m_strError;
    EXPECT_EQ("k3y-0123ab", m_settings.apiKey);
    EXPECT_FALSE(m_settings.closedNetwork);
    EXPECT_EQ(1, m_settings.maxPeers);
    EXPECT_EQ(60, m_settings.watchDelayS);
    EXPECT_EQ(0, m_settings.keepDeletedDays);
    EXPECT_EQ("nats://10.99.0.1:4333", m_settings.busUrl);
    EXPECT_EQ("vantrel", m_settings.busUser);
    EXPECT_EQ("s3cret", m_settings.busPassword);
    EXPECT_EQ("", m_settings.busToken);
}

// Every bad line holds "S3cr3t", which must not reach the error: a wrapped or
// mistyped line may carry part of a password.
struct BadFileCase {
    const char* name;
    std::string content;
    int line;  // the line the error names
};

// gtest prints a parameter in its messages; the name says which case failed.
void PrintTo(const BadFileCase& c, std::ostream* os) { *os << c.name; }

// Takes the temporary root and the helpers from the fixture above and adds one bad file per test.
class ServiceSettingsBadFileTest : public ServiceSettingsTest,
                                   public ::testing::WithParamInterface<BadFileCase> {};

TEST_P(ServiceSettingsBadFileTest, NamesFileAndLineWithoutQuotingIt) {
    writeConf(GetParam().content);
    m_settings.busUrl = "untouched";
    EXPECT_FALSE(vantrel::loadServiceSettings(m_settings, m_strError));
    const std::string where = confPath() + ", line " + std::to_string(GetParam().line) + ": ";
    // A position of 0 means that the error begins with the path and the line, not just that it
    // holds them somewhere.
    EXPECT_EQ(0u, m_strError.find(where)) << m_strError;
    EXPECT_EQ(std::string::npos, m_strError.find("S3cr3t")) << m_strError;
    EXPECT_EQ("untouched", m_settings.busUrl);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ServiceSettingsBadFileTest,
    ::testing::Values(
        BadFileCase{"UnknownKey", "[bus]\nurl = nats://h:1\nS3cr3t = 4222\n", 3},
        BadFileCase{"UnknownSection", "[syncthnig]\napi_key = S3cr3t\n", 2},
        BadFileCase{"KeyBeforeAnySection", "# settings\napi_key = S3cr3t\n", 2},
        BadFileCase{"LineWithoutEquals", "[bus]\nurl nats://S3cr3t:1\n", 2},
        BadFileCase{"WrappedPassword", "[bus]\nuser = vantrel\npassword = half-of-the\nS3cr3t\n",
                    4},
        BadFileCase{"KeyTwice", "[bus]\nurl = nats://a:1\nurl = nats://S3cr3t:2\n", 3},
        BadFileCase{"ClosedNetworkYes", "[syncthing]\nclosed_network = yes # S3cr3t\n", 2},
        BadFileCase{"ClosedNetworkEmpty", "[syncthing]\n\nclosed_network =   # S3cr3t\n", 3},
        BadFileCase{"MaxPeersZero", "[syncthing]\nmax_peers = 0 # S3cr3t\n", 2},
        BadFileCase{"MaxPeersNegative", "[syncthing]\nmax_peers = -5 # S3cr3t\n", 2},
        BadFileCase{"MaxPeersNotANumber", "[syncthing]\nmax_peers = 12S3cr3t\n", 2},
        BadFileCase{"MaxPeersTooLarge", "[syncthing]\nmax_peers = 99999999999 # S3cr3t\n", 2},
        BadFileCase{"ApiKeyEmpty", "[syncthing]\napi_key = # S3cr3t\n", 2},
        BadFileCase{"ApiKeyNotAscii", "[syncthing]\napi_key = S3cr3té\n", 2},
        BadFileCase{"ApiKeyTooLong",
                    "[syncthing]\napi_key = S3cr3t" + std::string(1020, 'k') + "\n", 2},
        BadFileCase{"NodesWithAnEmptyName", "[cluster]\nnodes = node1,,S3cr3t\n", 2},
        BadFileCase{"NodesEndingInAComma", "[cluster]\nnodes = S3cr3t,\n", 2},
        BadFileCase{"NodesEmpty", "[cluster]\nnodes = # S3cr3t\n", 2},
        BadFileCase{"WatchDelayZero", "[syncthing]\nwatch_delay_s = 0 # S3cr3t\n", 2},
        BadFileCase{"WatchDelayNegative", "[syncthing]\nwatch_delay_s = -1 # S3cr3t\n", 2},
        BadFileCase{"WatchDelayFraction", "[syncthing]\nwatch_delay_s = 1.5 # S3cr3t\n", 2},
        BadFileCase{"WatchDelayTooLong", "[syncthing]\nwatch_delay_s = 9999 # S3cr3t\n", 2},
        BadFileCase{"WatchDelayEmpty", "[syncthing]\nwatch_delay_s = # S3cr3t\n", 2},
        BadFileCase{"KeepDeletedNegative", "[syncthing]\nkeep_deleted_days = -1 # S3cr3t\n", 2},
        BadFileCase{"KeepDeletedFraction", "[syncthing]\nkeep_deleted_days = 1.5 # S3cr3t\n", 2},
        BadFileCase{"KeepDeletedTooLong", "[syncthing]\nkeep_deleted_days = 99999 # S3cr3t\n", 2},
        BadFileCase{"KeepDeletedEmpty", "[syncthing]\nkeep_deleted_days = # S3cr3t\n", 2},
        BadFileCase{"PasswordCutByAHash", "[bus]\nuser = vantrel\npassword = S3cr3t#tail\n", 3},
        BadFileCase{"ApiKeyCutByAHash", "[syncthing]\napi_key = S3cr3t#tail # note\n", 2},
        BadFileCase{"PasswordWithADoubleQuote", "[bus]\npassword = S3cr3t\"x\n", 2},
        BadFileCase{"PasswordWithABackslash", "[bus]\npassword = S3cr3t\\x\n", 2},
        BadFileCase{"UserWithADoubleQuote", "[bus]\nuser = \"S3cr3t\"\n", 2},
        BadFileCase{"TokenWithATab", "[bus]\ntoken = S3cr3t\tx\n", 2},
        BadFileCase{"WebListenHostName", "[web]\nlisten = localhost:8385 # S3cr3t\n", 2},
        BadFileCase{"WebListenWithoutPort", "[web]\nlisten = 127.0.0.1 # S3cr3t\n", 2},
        BadFileCase{"WebListenPortZero", "[web]\nlisten = 127.0.0.1:0 # S3cr3t\n", 2},
        BadFileCase{"WebListenPortTooLarge", "[web]\nlisten = 127.0.0.1:65536 # S3cr3t\n", 2},
        BadFileCase{"WebListenPortSigned", "[web]\nlisten = 127.0.0.1:+80 # S3cr3t\n", 2},
        BadFileCase{"WebListenIpv6WithoutBrackets", "[web]\nlisten = ::1:8385 # S3cr3t\n", 2},
        BadFileCase{"WebListenBracketedIpv4", "[web]\nlisten = [127.0.0.1]:8385 # S3cr3t\n", 2},
        BadFileCase{"WebListenOffInCapitals", "[web]\nlisten = OFF # S3cr3t\n", 2},
        BadFileCase{"WebListenEmpty", "[web]\nlisten = # S3cr3t\n", 2},
        BadFileCase{"WebTokenTooShort", "[web]\ntoken = S3cr3t\n", 2},
        BadFileCase{"WebTokenWithASlash", "[web]\ntoken = S3cr3t/0123456789abcdef\n", 2},
        BadFileCase{"WebTokenWithAPercent", "[web]\ntoken = S3cr3t%200123456789abcdef\n", 2},
        BadFileCase{"WebOutsideLoopbackWithoutToken",
                    "[web]\n# page for the HMIs\nlisten = 10.99.0.1:8385 # S3cr3t\n", 3},
        BadFileCase{"WebOnAllInterfacesWithoutToken", "[web]\nlisten = [::]:8385 # S3cr3t\n",
                    2}),
    [](const ::testing::TestParamInfo<BadFileCase>& param) { return param.param.name; });

// Something at the settings path that cannot be read must stop the start: with the
// defaults the service would run on the published API key.
struct UnreadableCase {
    // One thing to put at the settings path. place gets both the root and the path, as some cases
    // make a file system entry there and one writes a file with a mode of its own.
    const char* name;
    std::function<void(const testutils::TempRoot& root, const std::string& path)> place;
    bool unprivileged;  // root reads any file whatever its mode
};

// gtest prints a parameter in its messages; the name says which case failed.
void PrintTo(const UnreadableCase& c, std::ostream* os) { *os << c.name; }

class ServiceSettingsUnreadableTest : public ServiceSettingsTest,
                                      public ::testing::WithParamInterface<UnreadableCase> {
protected:
    // loadServiceSettings, in a child process without root's rights when asked; the
    // child's error comes back through a pipe.
    bool load() {
        // Without root's rights the file mode already counts, and the other cases fail for root
        // too, so the load can run in this process.
        if (!GetParam().unprivileged || ::geteuid() != 0) {
            return vantrel::loadServiceSettings(m_settings, m_strError);
        }
        // Lets the child pass through the temporary root. Otherwise it could be stopped at that
        // directory and never reach the file whose mode is being tested.
        fs::permissions(m_root.path(), fs::perms::others_exec, fs::perm_options::add);
        int errorPipe[2];
        // Made before the fork so that both processes hold its ends.
        EXPECT_EQ(0, ::pipe(errorPipe));
        const pid_t child = ::fork();
        if (child == 0) {
            const uid_t nobody = 65534;
            // The group goes first: once the user id is given up, the process may no longer change
            // its group.
            if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(2);
            // The child fills its own copy of m_settings and m_strError; the parent sees only the
            // exit status and what comes through the pipe.
            const bool loaded = vantrel::loadServiceSettings(m_settings, m_strError);
            // The exit status tells the outcomes apart: 0 for a refused load, 1 for a load that
            // succeeded, 2 when the child could not do its part. _exit leaves at once, without the
            // exit handlers and buffered output inherited from the test process.
            const ssize_t written = ::write(errorPipe[1], m_strError.data(), m_strError.size());
            ::_exit(written < 0 ? 2 : loaded ? 1 : 0);
        }
        ::close(errorPipe[1]);
        // The parent has closed its own write end by now; with that end open, read() would never
        // report the end of the data and this loop would hang.
        char buffer[4096];
        for (ssize_t n; (n = ::read(errorPipe[0], buffer, sizeof buffer)) > 0;) {
            m_strError.append(buffer, static_cast<size_t>(n));
        }
        ::close(errorPipe[0]);
        // The value -1 does not count as a normal exit, so if waitpid() leaves it unchanged the
        // expectation below fails.
        int status = -1;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "the child failed";
        // A child that crashed or could not drop its rights counts as loaded, so the caller's
        // EXPECT_FALSE fails too and the case cannot pass by accident.
        return !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    }
};

TEST_P(ServiceSettingsUnreadableTest, IsAStartUpErrorNamingTheFile) {
    GetParam().place(m_root, confPath());
    // Not the default key, so the check at the end would notice both a stored value and a fall
    // back to the defaults.
    m_settings.apiKey = "untouched";
    EXPECT_FALSE(load());
    EXPECT_EQ(0u, m_strError.find(confPath() + ": cannot be read")) << m_strError;
    EXPECT_EQ("untouched", m_settings.apiKey);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ServiceSettingsUnreadableTest,
    ::testing::Values(UnreadableCase{"Directory",
                                     [](const testutils::TempRoot&, const std::string& path) {
                                         // On Linux a directory can be opened for reading and
                                         // fails only at the read itself, so checking the open
                                         // alone would not be enough.
                                         fs::create_directory(path);
                                     },
                                     false},
                      UnreadableCase{"DanglingSymlink",
                                     [](const testutils::TempRoot&, const std::string& path) {
                                         // Opening this link reports "no such file", just as for a
                                         // missing file, which gives the defaults. The loader has
                                         // to tell the two apart, since here something does stand
                                         // at the path.
                                         fs::create_symlink(path + ".gone", path);
                                     },
                                     false},
                      UnreadableCase{"SymlinkLoop",
                                     [](const testutils::TempRoot&, const std::string& path) {
                                         // The link points to itself, so following it never
                                         // reaches a file and the open fails.
                                         fs::create_symlink(path, path);
                                     },
                                     false},
                      UnreadableCase{"NoReadPermission",
                                     [](const testutils::TempRoot& root, const std::string&) {
                                         // The content would load without error, so only mode 0
                                         // can be the reason for the refusal.
                                         root.writeFile("cfg/platform/vantrel.conf", "[bus]\n", 0);
                                     },
                                     true}),
    [](const ::testing::TestParamInfo<UnreadableCase>& param) { return param.param.name; });

}  // namespace
