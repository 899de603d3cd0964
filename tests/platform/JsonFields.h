// Members of a parsed JSON object as text, for comparisons in tests. rapidjson's
// own accessors assert on a missing member or another type; these give a text
// that fails the comparison with a readable message instead.
#pragma once

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>

namespace platformtests {

// An object parsed from `text`; an empty one when `text` is not a JSON object.
inline rapidjson::Document parseObject(const std::string& text) {
    rapidjson::Document doc;
    doc.Parse(text.c_str());
    if (doc.HasParseError() || !doc.IsObject()) doc.SetObject();
    return doc;
}

// The member written as JSON ("true", "12", "\"x\""), or "<missing>".
inline std::string jsonOf(const rapidjson::Value& object, const char* name) {
    const auto it = object.FindMember(name);
    if (it == object.MemberEnd()) return "<missing>";
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    it->value.Accept(writer);
    return buffer.GetString();
}

// The member's string value, or "<not a string>".
inline std::string stringOf(const rapidjson::Value& object, const char* name) {
    const auto it = object.FindMember(name);
    if (it == object.MemberEnd() || !it->value.IsString()) return "<not a string>";
    return std::string(it->value.GetString(), it->value.GetStringLength());
}

}  // namespace platformtests
