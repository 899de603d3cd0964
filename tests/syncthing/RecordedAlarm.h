// An alarm as a test's sink records it, comparable and printable in expectations.
#pragma once

#include <ostream>
#include <string>

namespace syncthing_test {

struct Alarm {
    int status;
    int style;
    std::string keyIdTag;
    std::string text;

    bool operator==(const Alarm& other) const {
        return status == other.status && style == other.style && keyIdTag == other.keyIdTag &&
               text == other.text;
    }
};

inline std::ostream& operator<<(std::ostream& out, const Alarm& alarm) {
    return out << "{" << alarm.status << ", style " << alarm.style << ", " << alarm.keyIdTag << ", "
               << alarm.text << "}";
}

}  // namespace syncthing_test
