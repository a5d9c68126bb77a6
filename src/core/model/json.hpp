#pragma once

// Strict JSON reading and safe writing shared by every record and store.
// Readers throw Json::DecodeError inside a decode; public entry points catch it and give nothing,
// so no partly read record survives.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/date.hpp"

namespace brimvale::Json {

using json = nlohmann::json;

struct DecodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Takes `value` apart from its leaves up, without allocating, and leaves it empty. The library's
// destructor first moves the members of an array or object into a list it allocates, and an
// allocation that fails in a destructor ends the process: a value that holds anything is released
// before it goes (Document does that itself, and Json::build leaves nothing to release).
void release(json& value) noexcept;

// A document, or nothing, as std::optional<json> holds one, released (above) when it goes.
class Document {
  public:
    Document() = default;
    explicit Document(json value) : value_(std::move(value)) {}
    Document(Document&&) noexcept = default;  // the moved-from value is null
    Document& operator=(Document&&) = delete;
    ~Document() {
        if (value_) release(*value_);
    }

    bool has_value() const { return value_.has_value(); }
    explicit operator bool() const { return value_.has_value(); }
    json& operator*() { return *value_; }
    const json& operator*() const { return *value_; }
    json* operator->() { return &*value_; }
    const json* operator->() const { return &*value_; }

  private:
    std::optional<json> value_;
};

// Parses without throwing; nothing on a syntax error or when arrays and objects nest over 512 deep.
Document parse(std::string_view text);

// One member of an object being built; the value is moved out (hence mutable: a list's elements
// are const).
struct Member {
    const char* key;
    mutable json value;
};
// An object of these members. The library's own nested lists ({{"key", value}, …}) leave a
// [key, value] array behind for every member, each destroyed after use, which allocates.
json build(std::initializer_list<Member> members);

// Never throws: bytes that are not valid UTF-8 are written as replacement characters.
// pretty: two-space indentation, one member per line. Keys come out sorted (json is map-backed).
std::string dump(const json& value, bool pretty);

// Required members: missing, null or of another JSON type fails.
const json& require(const json& object, std::string_view key);
std::string string(const json& value, std::string_view what);
std::int64_t int64(const json& value, std::string_view what);    // integers only: no float, no Boolean
std::uint64_t uint64(const json& value, std::string_view what);  // integers of 0 or more, the full range
double number(const json& value, std::string_view what);         // integer or float, no Boolean
bool boolean(const json& value, std::string_view what);
Date date(const json& value, std::string_view what);  // ISO 8601 text
std::vector<std::string> strings(const json& value, std::string_view what);
const json& object(const json& value, std::string_view what);
const json& array(const json& value, std::string_view what);

inline std::string requireString(const json& o, std::string_view key) {
    return string(require(o, key), key);
}
inline std::int64_t requireInt64(const json& o, std::string_view key) {
    return int64(require(o, key), key);
}
inline double requireNumber(const json& o, std::string_view key) {
    return number(require(o, key), key);
}
inline bool requireBool(const json& o, std::string_view key) {
    return boolean(require(o, key), key);
}
inline Date requireDate(const json& o, std::string_view key) {
    return date(require(o, key), key);
}

// Optional members: missing or null reads as absent; any other wrong type still fails.
const json* optional(const json& object, std::string_view key);
std::optional<std::string> optionalString(const json& o, std::string_view key);
std::optional<std::int64_t> optionalInt64(const json& o, std::string_view key);
std::optional<std::uint64_t> optionalUInt64(const json& o, std::string_view key);
std::optional<bool> optionalBool(const json& o, std::string_view key);
std::optional<Date> optionalDate(const json& o, std::string_view key);

json dateValue(Date date);

// Runs a decode and turns any failure into nothing (optionally describing it).
template <typename F>
auto attempt(F&& decode, std::string* error = nullptr) -> std::optional<decltype(decode())> {
    try {
        return decode();
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return std::nullopt;
    }
}

}  // namespace brimvale::Json
