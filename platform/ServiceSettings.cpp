/*
 * Loads the service settings from an INI file, where "bus.url" is the key url in section [bus].
 * Values are parsed into a local copy that starts with the defaults and is assigned to the
 * caller's settings only on success, so a failure leaves them untouched.
 */
#include "ServiceSettings.h"

#include "FileUtil.h"

#include <boost/program_options.hpp>

#include <fstream>

namespace po = boost::program_options;

namespace qor_public {

bool loadServiceSettings(SServiceSettings& settings, std::string& error) {
    const std::string path = CFileUtil::getPathOfCfgFile("vantrel.conf", "platform");
    std::ifstream file(path);
    if (!file) return true;  // every key is optional, so is the file

    SServiceSettings read;
    po::options_description keys;
    keys.add_options()
        ("syncthing.api_key", po::value(&read.apiKey)->default_value(read.apiKey))
        ("bus.url", po::value(&read.busUrl)->default_value(read.busUrl))
        ("bus.user", po::value(&read.busUser)->default_value(read.busUser))
        ("bus.password", po::value(&read.busPassword)->default_value(read.busPassword))
        ("bus.token", po::value(&read.busToken)->default_value(read.busToken));
    try {
        po::variables_map values;
        // The false makes an unregistered key throw.
        po::store(po::parse_config_file(file, keys, false), values);
        // store only fills the map; notify writes the values into the members of read.
        po::notify(values);
    } catch (const std::exception& e) {
        error = path + ": " + e.what();
        return false;
    }
    settings = read;
    return true;
}

}  // namespace qor_public
