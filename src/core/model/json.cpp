/*
 * Turns text into a JSON tree, takes typed values out of it, and builds and writes trees. Text
 * passes a nesting check before the parser sees it, and that bound also limits how deep release()
 * recurses. The typed readers check the stored type before taking a value and throw DecodeError on
 * a mismatch; the optional ones share one lookup, then hand over to the same typed readers.
 * References and pointers returned here point into the value passed in, so that value must outlive
 * them.
 */
#include "model/json.hpp"

#include <limits>

namespace brimvale::Json {

namespace {
// Deeper documents are refused: the library copies, compares and writes values recursively, so
// a deep enough one (a few hundred kilobytes of brackets) would overflow a thread's stack.
constexpr int kMaxNesting = 512;

// Whether no array or object nests deeper than `limit`. Brackets inside strings do not count; the
// parser itself judges everything else.
bool nestingWithin(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // Skips the escaped character, so the quote in "a\"[" does not end the string and its
            // bracket stays uncounted.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // With a limit of 512, the 512th open bracket passes and the 513th refuses the text.
            if (++depth > limit) return false;
        } else if (c == ']' || c == '}') {
            // A stray closer can take the depth below 0; the parser stops at that closer, so the
            // low count lets nothing deeper through.
            --depth;
        }
    }
    return true;
}

// Being noreturn lets readers such as int64() end in a call to it without a return value.
[[noreturn]] void fail(std::string_view what, std::string_view expected) {
    throw DecodeError("\"" + std::string(what) + "\": expected " + std::string(expected));
}
}  // namespace

// Each child is emptied before it is removed, so the library's destructor meets only scalars,
// strings and empty containers. Arrays go from the back, which shifts no elements.
void release(json& value) noexcept {
    if (value.is_array()) {
        auto& items = *value.get_ptr<json::array_t*>();
        while (!items.empty()) {
            release(items.back());
            items.pop_back();
        }
    } else if (value.is_object()) {
        auto& members = *value.get_ptr<json::object_t*>();
        while (!members.empty()) {
            release(members.begin()->second);
            members.erase(members.begin());
        }
    }
}

// The text "null" gives a Document holding a null value, while refused text gives an empty one;
// has_value() tells them apart.
Document parse(std::string_view text) {
    if (!nestingWithin(text, kMaxNesting)) return {};
    // Built here rather than by json::parse, which throws away what it built of text that does not
    // parse (or when memory runs out) in the destructor that allocates: released first.
    json value;
    nlohmann::detail::json_sax_dom_parser<json> builder(value, /*allow_exceptions_=*/false);
    bool whole = false;
    try {
        // Text left over after the first complete value counts as a failure too.
        whole = json::sax_parse(text.begin(), text.end(), &builder);
    } catch (...) {
        release(value);
        throw;
    }
    if (!whole) {
        release(value);
        return {};
    }
    // The move leaves null behind, so the local has nothing to take apart when it is destroyed.
    return Document(std::move(value));
}

json build(std::initializer_list<Member> members) {
    json out = json::object();
    // A key given twice keeps the later value.
    for (const Member& m : members) out[m.key] = std::move(m.value);
    return out;
}

std::string dump(const json& value, bool pretty) {
    return value.dump(pretty ? 2 : -1, ' ', false, json::error_handler_t::replace);
}

// Checks only presence; the type is left to the typed reader the result is passed to.
const json& require(const json& o, std::string_view key) {
    if (!o.is_object()) fail(key, "an object holding it");
    auto it = o.find(key);
    if (it == o.end()) throw DecodeError("missing key \"" + std::string(key) + "\"");
    if (it->is_null()) throw DecodeError("null in required key \"" + std::string(key) + "\"");
    return *it;
}

std::string string(const json& v, std::string_view what) {
    if (!v.is_string()) fail(what, "a string");
    return v.get<std::string>();
}

std::int64_t int64(const json& v, std::string_view what) {
    // The parser stores non-negative integers as unsigned, so these are range-checked before the
    // cast: 9223372036854775807 passes, 9223372036854775808 fails instead of turning negative.
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            fail(what, "a 64-bit integer");
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    fail(what, "an integer");
}

std::uint64_t uint64(const json& v, std::string_view what) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    // Reached by signed values, such as one built in code from an int: 5 is accepted, -1 fails.
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return std::uint64_t(v.get<std::int64_t>());
    fail(what, "a whole number of 0 or more");
}

double number(const json& v, std::string_view what) {
    if (!v.is_number()) fail(what, "a number");
    // Integers beyond 2^53 may be rounded to the nearest double.
    return v.get<double>();
}

bool boolean(const json& v, std::string_view what) {
    if (!v.is_boolean()) fail(what, "a Boolean");
    return v.get<bool>();
}

// A number fails here as not "a string"; text that does not parse fails as not "an ISO 8601 date".
Date date(const json& v, std::string_view what) {
    auto parsed = Dates::parseIso8601(string(v, what));
    if (!parsed) fail(what, "an ISO 8601 date");
    return *parsed;
}

// One item of a wrong type fails the whole list, and the error names the list, not the item's
// position.
std::vector<std::string> strings(const json& v, std::string_view what) {
    std::vector<std::string> out;
    for (const auto& item : array(v, what)) out.push_back(string(item, what));
    return out;
}

const json& object(const json& v, std::string_view what) {
    if (!v.is_object()) fail(what, "an object");
    return v;
}

const json& array(const json& v, std::string_view what) {
    if (!v.is_array()) fail(what, "an array");
    return v;
}

// A null pointer stands for both a missing key and a null value; an `o` that is no object still
// throws.
const json* optional(const json& o, std::string_view key) {
    if (!o.is_object()) fail(key, "an object holding it");
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) return nullptr;
    return &*it;
}

std::optional<std::string> optionalString(const json& o, std::string_view key) {
    if (auto* v = optional(o, key)) return string(*v, key);
    return std::nullopt;
}
std::optional<std::int64_t> optionalInt64(const json& o, std::string_view key) {
    if (auto* v = optional(o, key)) return int64(*v, key);
    return std::nullopt;
}
std::optional<std::uint64_t> optionalUInt64(const json& o, std::string_view key) {
    if (auto* v = optional(o, key)) return uint64(*v, key);
    return std::nullopt;
}
std::optional<bool> optionalBool(const json& o, std::string_view key) {
    if (auto* v = optional(o, key)) return boolean(*v, key);
    return std::nullopt;
}
std::optional<Date> optionalDate(const json& o, std::string_view key) {
    if (auto* v = optional(o, key)) return date(*v, key);
    return std::nullopt;
}

json dateValue(Date d) {
    return Dates::iso8601(d);
}

}  // namespace brimvale::Json
