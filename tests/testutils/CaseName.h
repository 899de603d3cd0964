// Parameterised cases named after the `name` of their parameter, in test listings and
// failure messages.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace testutils {

// Prints a case as its `name`. A test file makes it visible to gtest with
// `using testutils::operator<<;` in the namespace of its cases.
template <class Case>
auto operator<<(std::ostream& os, const Case& c) -> decltype(c.name, os) {
    return os << c.name;
}

// Names a case after the `name` of its parameter, for INSTANTIATE_TEST_SUITE_P.
struct CaseName {
    template <class T>
    std::string operator()(const ::testing::TestParamInfo<T>& param) const {
        return param.param.name;
    }
};

}  // namespace testutils
