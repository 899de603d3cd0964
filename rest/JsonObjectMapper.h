// Writes and reads every struct described with BOOST_DESCRIBE_STRUCT as JSON, and
// vectors of them as arrays. Fields are written in declaration order, without
// whitespace, a null field as null. On reading, keys a struct does not declare are
// skipped, an absent key leaves its field null, JSON null gives a null field.
#pragma once

#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

class CJsonMappingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class CJsonObjectMapper {
public:
    template <class T>
    std::string writeToString(const T& value) const;

    // Throws CJsonMappingError when the text is not JSON or does not fit T.
    template <class T>
    T readFromString(const std::string& text) const;
};

// The JSON file at `path` read as T; nothing when it cannot be read or does not fit T.
template <class T>
std::optional<T> readJsonFile(const std::string& path);

#include "JsonObjectMapperImpl.h"

template <class T>
std::optional<T> readJsonFile(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    try {
        return CJsonObjectMapper().readFromString<T>(text.str());
    } catch (const CJsonMappingError&) {
        return std::nullopt;
    }
}
