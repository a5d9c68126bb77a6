#pragma once

// Property lists (XML and binary) as a plain value tree, read and written through libplist.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/date.hpp"
#include "util/files.hpp"
#include "util/read_budget.hpp"

namespace brimvale {

struct PlistValue;
using PlistArray = std::vector<PlistValue>;
using PlistDict = std::map<std::string, PlistValue>;
struct PlistData {
    std::string bytes;
    bool operator==(const PlistData&) const = default;
};

struct PlistValue {
    std::variant<std::monostate, bool, std::int64_t, double, std::string, Date, PlistData, PlistArray,
                 PlistDict>
        value;

    PlistValue() = default;
    template <typename T>
    PlistValue(T v) : value(std::move(v)) {}              // NOLINT: values convert implicitly
    PlistValue(const char* s) : value(std::string(s)) {}  // NOLINT
    PlistValue(int v) : value(std::int64_t{v}) {}         // NOLINT

    const std::string* string() const { return std::get_if<std::string>(&value); }
    const bool* boolean() const { return std::get_if<bool>(&value); }
    const std::int64_t* integer() const { return std::get_if<std::int64_t>(&value); }
    const double* real() const { return std::get_if<double>(&value); }
    const Date* date() const { return std::get_if<Date>(&value); }
    const PlistData* data() const { return std::get_if<PlistData>(&value); }
    const PlistArray* array() const { return std::get_if<PlistArray>(&value); }
    const PlistDict* dict() const { return std::get_if<PlistDict>(&value); }

    // The member of a dictionary, or nothing (also when this is not a dictionary).
    const PlistValue* find(std::string_view key) const;
    std::optional<std::string> stringAt(std::string_view key) const;

    bool operator==(const PlistValue&) const = default;
};

namespace Plist {
// Larger property lists are not read at all: the largest a scanner reads are a few megabytes.
inline constexpr std::int64_t kMaxBytes = 16LL << 20;

// XML or binary; nothing when the bytes are neither, exceed kMaxBytes, nest arrays and dictionaries
// deeper than 512, or would build more than their budget (see plist_shape.hpp), or when `account`
// cannot spare what reading them builds. The caller's bytes are its own to count. Where a limit of
// address space leaves no room for what they build, throws std::bad_alloc: libplist cannot survive
// an allocation that fails.
std::optional<PlistValue> parse(std::string_view bytes, ReadBudget& account = ReadBudget::shared());
// What reading these bytes builds, in bytes (see plist_shape.hpp); nothing when parse would refuse
// them by their shape.
std::optional<std::int64_t> cost(std::string_view bytes);
// As parse, for a reader that has reserved `allowance` bytes of its own for what it builds (a
// database connection for its rows): nothing when reading them would build more.
std::optional<PlistValue> parseKept(std::string_view bytes, std::int64_t allowance);
// Nothing when the file is no regular file, cannot be read or is not a property list (as parse);
// its bytes are counted too. Read through Files::read, so a pipe, socket or device under the name
// never blocks or is opened.
std::optional<PlistValue> readFile(const std::string& path, Files::Links links = Files::Links::refuse,
                                   ReadBudget& account = ReadBudget::shared());
// The same for a list of any size that the account can hold, without the fixed kMaxBytes: a list
// that may be large by nature (a device backup's, which holds its applications' icons). Reserves
// what the list may build before a byte is read; `pastBudget` when the account cannot hold that, or
// the list's shape would build more than any list may.
struct Budgeted {
    std::optional<PlistValue> value;
    bool pastBudget = false;
};
Budgeted readFileWithinBudget(const std::string& path, ReadBudget& account = ReadBudget::shared());
std::string toXml(const PlistValue& value);
std::string toBinary(const PlistValue& value);
}  // namespace Plist

}  // namespace brimvale
