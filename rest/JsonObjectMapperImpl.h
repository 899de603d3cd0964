// Templates behind CJsonObjectMapper. Writing walks the value with rapidjson's Writer;
// reading feeds rapidjson's SAX reader into the target directly, without a DOM: each
// C++ type has one ValueReader that takes the JSON values it accepts, and an explicit
// stack of open objects and arrays says where the next value goes.
//
// Supported types: std::string, int32_t, int64_t, double, bool, std::vector<T>,
// std::map<std::string, T> (a JSON object keyed by text), std::optional<T> and structs
// described with BOOST_DESCRIBE_STRUCT whose fields are all std::optional.
// Reading a struct first makes every field null, so a key absent from the text
// leaves its field null whatever the struct's values on construction are.
#pragma once

#include "JsonObjectMapper.h"

#include <boost/describe.hpp>
#include <boost/mp11/algorithm.hpp>
#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace json_mapping_detail {

template <class T>
using Members = boost::describe::describe_members<T, boost::describe::mod_public>;

template <class T>
constexpr bool kIsDescribed = boost::describe::has_describe_members<T>::value;

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T, class Member>
using FieldType = std::remove_reference_t<decltype(std::declval<T&>().*Member::pointer)>;

// ---- Writing ----

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

inline void writeValue(JsonWriter& writer, const std::string& value) {
    writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
}
inline void writeValue(JsonWriter& writer, int32_t value) { writer.Int(value); }
inline void writeValue(JsonWriter& writer, int64_t value) { writer.Int64(value); }
inline void writeValue(JsonWriter& writer, double value) { writer.Double(value); }
inline void writeValue(JsonWriter& writer, bool value) { writer.Bool(value); }
template <class T>
void writeValue(JsonWriter& writer, const std::optional<T>& value);
template <class T>
void writeValue(JsonWriter& writer, const std::vector<T>& values);
template <class T>
void writeValue(JsonWriter& writer, const std::map<std::string, T>& values);
template <class T, std::enable_if_t<kIsDescribed<T>, int> = 0>
void writeValue(JsonWriter& writer, const T& object);

template <class T>
void writeValue(JsonWriter& writer, const std::optional<T>& value) {
    if (value) {
        writeValue(writer, *value);
    } else {
        writer.Null();
    }
}

template <class T>
void writeValue(JsonWriter& writer, const std::vector<T>& values) {
    writer.StartArray();
    for (const T& value : values) writeValue(writer, value);
    writer.EndArray();
}

template <class T>
void writeValue(JsonWriter& writer, const std::map<std::string, T>& values) {
    writer.StartObject();
    for (const auto& entry : values) {
        writer.Key(entry.first.data(), static_cast<rapidjson::SizeType>(entry.first.size()));
        writeValue(writer, entry.second);
    }
    writer.EndObject();
}

template <class T, std::enable_if_t<kIsDescribed<T>, int>>
void writeValue(JsonWriter& writer, const T& object) {
    writer.StartObject();
    boost::mp11::mp_for_each<Members<T>>([&](auto member) {
        writer.Key(member.name);
        writeValue(writer, object.*member.pointer);
    });
    writer.EndObject();
}

// ---- Reading ----

class ReadContext;
class ValueReader;

// Where the next JSON value goes: its reader, its storage and, for a struct's field,
// the field's name (for error messages).
struct Slot {
    const ValueReader* reader;
    void* target;
    const char* name;
};

// Takes the JSON values that fit one C++ type. The defaults reject the value.
class ValueReader {
public:
    virtual ~ValueReader() = default;
    virtual const char* expected() const = 0;

    virtual void null(ReadContext& context, void* target) const;
    virtual void boolean(ReadContext& context, void* target, bool value) const;
    virtual void number(ReadContext& context, void* target, const char* text,
                        std::size_t length) const;
    virtual void string(ReadContext& context, void* target, const char* text,
                        std::size_t length) const;
    virtual void startObject(ReadContext& context, void* target) const;
    virtual void startArray(ReadContext& context, void* target) const;

    // For an open object: the slot of the member with this key.
    virtual Slot member(void* object, const char* key, std::size_t length) const;
    // For an open array: a new element's slot.
    virtual Slot element(void* array) const;
};

// The rapidjson SAX handler: routes every value to the slot it belongs to.
class ReadContext : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, ReadContext> {
public:
    explicit ReadContext(Slot root) : m_root(root) {}

    bool Null() {
        const Slot slot = nextSlot();
        slot.reader->null(*this, slot.target);
        return true;
    }
    bool Bool(bool value) {
        const Slot slot = nextSlot();
        slot.reader->boolean(*this, slot.target, value);
        return true;
    }
    bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
        const Slot slot = nextSlot();
        slot.reader->number(*this, slot.target, text, length);
        return true;
    }
    bool String(const char* text, rapidjson::SizeType length, bool) {
        const Slot slot = nextSlot();
        slot.reader->string(*this, slot.target, text, length);
        return true;
    }
    bool StartObject() {
        const Slot slot = nextSlot();
        slot.reader->startObject(*this, slot.target);
        return true;
    }
    bool Key(const char* text, rapidjson::SizeType length, bool) {
        Frame& top = m_frames.back();
        top.next = top.reader->member(top.container, text, length);
        return true;
    }
    bool StartArray() {
        const Slot slot = nextSlot();
        slot.reader->startArray(*this, slot.target);
        return true;
    }
    bool EndObject(rapidjson::SizeType) {
        m_frames.pop_back();
        return true;
    }
    bool EndArray(rapidjson::SizeType) {
        m_frames.pop_back();
        return true;
    }

    void openObject(const ValueReader& reader, void* object) {
        open({&reader, object, {}, 0, false});
    }
    void openArray(const ValueReader& reader, void* array) { open({&reader, array, {}, 0, true}); }

    [[noreturn]] void mismatch(const char* expected, const std::string& found) const {
        throw CJsonMappingError("JSON does not fit at " + path() + ": expected " + expected +
                                ", found " + found);
    }

private:
    struct Frame {
        const ValueReader* reader;
        void* container;
        Slot next;             // object: the member named by the last key
        std::size_t elements;  // array: elements begun so far
        bool isArray;
    };

    // rapidjson's reader recurses once per level and reports each level before going
    // deeper, so this bound keeps hostile nesting from exhausting the stack.
    static constexpr std::size_t kMaxDepth = 256;

    void open(const Frame& frame) {
        if (m_frames.size() == kMaxDepth) {
            throw CJsonMappingError("JSON nests deeper than " + std::to_string(kMaxDepth) +
                                    " levels");
        }
        m_frames.push_back(frame);
    }

    Slot nextSlot() {
        if (m_frames.empty()) return m_root;
        Frame& top = m_frames.back();
        if (!top.isArray) return top.next;
        ++top.elements;
        return top.reader->element(top.container);
    }

    // "$", "$[3].data.filenames[0]": where the value being read sits.
    std::string path() const {
        std::string text = "$";
        for (const Frame& frame : m_frames) {
            text += frame.isArray ? "[" + std::to_string(frame.elements - 1) + "]"
                                  : std::string(".") + frame.next.name;
        }
        return text;
    }

    Slot m_root;
    std::vector<Frame> m_frames;
};

inline void ValueReader::null(ReadContext& context, void*) const {
    context.mismatch(expected(), "null");
}
inline void ValueReader::boolean(ReadContext& context, void*, bool value) const {
    context.mismatch(expected(), value ? "true" : "false");
}
inline void ValueReader::number(ReadContext& context, void*, const char* text,
                                std::size_t length) const {
    context.mismatch(expected(), "the number " + std::string(text, length));
}
inline void ValueReader::string(ReadContext& context, void*, const char*, std::size_t) const {
    context.mismatch(expected(), "a string");
}
inline void ValueReader::startObject(ReadContext& context, void*) const {
    context.mismatch(expected(), "an object");
}
inline void ValueReader::startArray(ReadContext& context, void*) const {
    context.mismatch(expected(), "an array");
}
// Only readers that open objects or arrays are ever asked for their members or elements.
inline Slot ValueReader::member(void*, const char*, std::size_t) const { return {}; }
inline Slot ValueReader::element(void*) const { return {}; }

// Consumes a value of any shape, nested objects and arrays included, and keeps nothing.
class SkipReader final : public ValueReader {
public:
    static const SkipReader& instance() {
        static const SkipReader reader{};
        return reader;
    }
    const char* expected() const override { return "any value"; }
    void null(ReadContext&, void*) const override {}
    void boolean(ReadContext&, void*, bool) const override {}
    void number(ReadContext&, void*, const char*, std::size_t) const override {}
    void string(ReadContext&, void*, const char*, std::size_t) const override {}
    void startObject(ReadContext& context, void*) const override {
        context.openObject(*this, nullptr);
    }
    void startArray(ReadContext& context, void*) const override {
        context.openArray(*this, nullptr);
    }
    Slot member(void*, const char*, std::size_t) const override { return {this, nullptr, ""}; }
    Slot element(void*) const override { return {this, nullptr, nullptr}; }
};

class StringReader final : public ValueReader {
public:
    const char* expected() const override { return "a string"; }
    void string(ReadContext&, void* target, const char* text, std::size_t length) const override {
        static_cast<std::string*>(target)->assign(text, length);
    }
};

template <class Integer>
class IntegerReader final : public ValueReader {
public:
    const char* expected() const override {
        return sizeof(Integer) == 4 ? "a 32-bit integer" : "a 64-bit integer";
    }
    void number(ReadContext& context, void* target, const char* text,
                std::size_t length) const override {
        const char* const end = text + length;
        const std::from_chars_result result =
            std::from_chars(text, end, *static_cast<Integer*>(target));
        if (result.ec != std::errc() || result.ptr != end) {
            ValueReader::number(context, target, text, length);
        }
    }
};

// Any JSON number; strtod because gcc 12's from_chars for double is not everywhere.
class DoubleReader final : public ValueReader {
public:
    const char* expected() const override { return "a number"; }
    void number(ReadContext& context, void* target, const char* text,
                std::size_t length) const override {
        const std::string digits(text, length);
        char* end = nullptr;
        const double value = std::strtod(digits.c_str(), &end);
        if (end != digits.c_str() + digits.size()) {
            ValueReader::number(context, target, text, length);
        }
        // Beyond a double's range strtod gives infinity, which is no JSON to write back.
        if (!std::isfinite(value)) {
            context.mismatch("a number within the range of a double", "the number " + digits);
        }
        *static_cast<double*>(target) = value;
    }
};

class BoolReader final : public ValueReader {
public:
    const char* expected() const override { return "true or false"; }
    void boolean(ReadContext&, void* target, bool value) const override {
        *static_cast<bool*>(target) = value;
    }
};

template <class T>
const ValueReader& readerFor();

// A null clears the optional; any other value is read into its content.
template <class T>
class OptionalReader final : public ValueReader {
public:
    const char* expected() const override { return readerFor<T>().expected(); }
    void null(ReadContext&, void* target) const override { optional(target).reset(); }
    void boolean(ReadContext& context, void* target, bool value) const override {
        readerFor<T>().boolean(context, content(target), value);
    }
    void number(ReadContext& context, void* target, const char* text,
                std::size_t length) const override {
        readerFor<T>().number(context, content(target), text, length);
    }
    void string(ReadContext& context, void* target, const char* text,
                std::size_t length) const override {
        readerFor<T>().string(context, content(target), text, length);
    }
    void startObject(ReadContext& context, void* target) const override {
        readerFor<T>().startObject(context, content(target));
    }
    void startArray(ReadContext& context, void* target) const override {
        readerFor<T>().startArray(context, content(target));
    }

private:
    static std::optional<T>& optional(void* target) {
        return *static_cast<std::optional<T>*>(target);
    }
    static T* content(void* target) { return &optional(target).emplace(); }
};

template <class T>
class VectorReader final : public ValueReader {
public:
    const char* expected() const override { return "an array"; }
    void startArray(ReadContext& context, void* target) const override {
        vector(target).clear();
        context.openArray(*this, target);
    }
    Slot element(void* array) const override {
        return {&readerFor<T>(), &vector(array).emplace_back(), nullptr};
    }

private:
    static std::vector<T>& vector(void* target) { return *static_cast<std::vector<T>*>(target); }
};

template <class T>
class MapReader final : public ValueReader {
public:
    const char* expected() const override { return "an object"; }
    void startObject(ReadContext& context, void* target) const override {
        map(target).clear();
        context.openObject(*this, target);
    }
    // A repeated key keeps the last value, as most JSON readers do.
    Slot member(void* object, const char* key, std::size_t length) const override {
        T& value = map(object)[std::string(key, length)];
        value = T{};
        return {&readerFor<T>(), &value, "{key}"};
    }

private:
    static std::map<std::string, T>& map(void* target) {
        return *static_cast<std::map<std::string, T>*>(target);
    }
};

template <class T>
class StructReader final : public ValueReader {
public:
    const char* expected() const override { return "an object"; }
    void startObject(ReadContext& context, void* target) const override {
        makeAllNull(*static_cast<T*>(target));
        context.openObject(*this, target);
    }
    Slot member(void* object, const char* key, std::size_t length) const override {
        for (const Field& field : fields()) {
            if (field.matches(key, length)) return {field.reader, field.locate(object), field.name};
        }
        return {&SkipReader::instance(), nullptr, ""};
    }

private:
    struct Field {
        const char* name;
        std::size_t length;
        const ValueReader* reader;
        void* (*locate)(void* object);

        // Keys are a few bytes long: a plain loop beats a call to memcmp.
        bool matches(const char* key, std::size_t keyLength) const {
            if (length != keyLength) return false;
            for (std::size_t i = 0; i < length; ++i) {
                if (name[i] != key[i]) return false;
            }
            return true;
        }
    };

    template <class Member>
    static void* locate(void* object) {
        return &(static_cast<T*>(object)->*Member::pointer);
    }

    static const std::vector<Field>& fields() {
        static const std::vector<Field> table = [] {
            std::vector<Field> result;
            boost::mp11::mp_for_each<Members<T>>([&](auto member) {
                using Member = decltype(member);
                result.push_back({Member::name, std::strlen(Member::name),
                                  &readerFor<FieldType<T, Member>>(), &locate<Member>});
            });
            return result;
        }();
        return table;
    }

    static void makeAllNull(T& object) {
        boost::mp11::mp_for_each<Members<T>>([&](auto member) {
            static_assert(IsOptional<FieldType<T, decltype(member)>>::value,
                          "every field of a mapped struct must be std::optional, so that an "
                          "absent or null key can leave it null");
            (object.*member.pointer).reset();
        });
    }
};

template <class T, class Enable = void>
struct ReaderOf {
    static_assert(kIsDescribed<T>, "type not supported by CJsonObjectMapper");
    using type = StructReader<T>;
};
template <>
struct ReaderOf<std::string> {
    using type = StringReader;
};
template <>
struct ReaderOf<int32_t> {
    using type = IntegerReader<int32_t>;
};
template <>
struct ReaderOf<int64_t> {
    using type = IntegerReader<int64_t>;
};
template <>
struct ReaderOf<double> {
    using type = DoubleReader;
};
template <>
struct ReaderOf<bool> {
    using type = BoolReader;
};
template <class T>
struct ReaderOf<std::optional<T>> {
    using type = OptionalReader<T>;
};
template <class T>
struct ReaderOf<std::vector<T>> {
    using type = VectorReader<T>;
};
template <class T>
struct ReaderOf<std::map<std::string, T>> {
    using type = MapReader<T>;
};

template <class T>
const ValueReader& readerFor() {
    static const typename ReaderOf<T>::type reader{};
    return reader;
}

// Numbers arrive as their text so that the range check is exact; the iterative parser
// keeps the stack flat whatever the nesting of a hostile answer.
constexpr unsigned kReadFlags =
    rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseIterativeFlag;

}  // namespace json_mapping_detail

template <class T>
std::string CJsonObjectMapper::writeToString(const T& value) const {
    rapidjson::StringBuffer buffer;
    json_mapping_detail::JsonWriter writer(buffer);
    json_mapping_detail::writeValue(writer, value);
    return std::string(buffer.GetString(), buffer.GetSize());
}

template <class T>
T CJsonObjectMapper::readFromString(const std::string& text) const {
    using namespace json_mapping_detail;
    T result{};
    ReadContext context({&readerFor<T>(), &result, nullptr});
    rapidjson::StringStream stream(text.c_str());
    rapidjson::Reader reader;
    const rapidjson::ParseResult parsed = reader.Parse<kReadFlags>(stream, context);
    if (parsed.IsError()) {
        throw CJsonMappingError("invalid JSON at offset " + std::to_string(parsed.Offset()) + ": " +
                                rapidjson::GetParseError_En(parsed.Code()));
    }
    // The stream ends at the first NUL byte; anything after it is not JSON.
    if (stream.Tell() != text.size()) {
        throw CJsonMappingError("invalid JSON at offset " + std::to_string(stream.Tell()) +
                                ": NUL byte in the text");
    }
    return result;
}
