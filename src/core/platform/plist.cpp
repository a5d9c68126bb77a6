#include "platform/plist.hpp"

#include <malloc.h>
#include <plist/plist.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <new>
#include <utility>

#include "platform/door.hpp"
#include "platform/plist_shape.hpp"
#include "util/files.hpp"
#include "util/shortage.hpp"

namespace brimvale {

namespace {

// libplist counts dates from 2001-01-01T00:00:00Z, the platform's reference date.
constexpr std::int64_t kReferenceDate = 978307200;

struct PlistFree {
    void operator()(void* p) const { plist_free(static_cast<plist_t>(p)); }
};
using Owned = std::unique_ptr<void, PlistFree>;

// `nesting` counts the containers above `node`; the shape checks have kept it within the limit,
// and the guard keeps this recursion bounded whatever libplist hands over.
PlistValue convert(plist_t node, int nesting = 0) {
    if (nesting > PlistShape::kMaxNesting) return PlistValue{};
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            uint8_t b = 0;
            plist_get_bool_val(node, &b);
            return PlistValue{bool(b != 0)};
        }
        case PLIST_UINT: {
            uint64_t u = 0;
            plist_get_uint_val(node, &u);
            // Negative integers are stored as their 64-bit two's complement.
            return PlistValue{static_cast<std::int64_t>(u)};
        }
        case PLIST_REAL: {
            double d = 0;
            plist_get_real_val(node, &d);
            return PlistValue{d};
        }
        case PLIST_STRING:
        case PLIST_KEY: {
            uint64_t len = 0;
            const char* s = plist_get_string_ptr(node, &len);
            return PlistValue{std::string(s ? s : "", s ? len : 0)};
        }
        case PLIST_DATE: {
            int32_t sec = 0, usec = 0;
            plist_get_date_val(node, &sec, &usec);
            return PlistValue{Date{kReferenceDate + sec}};
        }
        case PLIST_DATA: {
            uint64_t len = 0;
            const char* p = plist_get_data_ptr(node, &len);
            return PlistValue{PlistData{std::string(p ? p : "", p ? len : 0)}};
        }
        case PLIST_ARRAY: {
            // Walked with the iterator: looking an item up by its index walks the list from the start.
            PlistArray out;
            out.reserve(plist_array_get_size(node));
            plist_array_iter it = nullptr;
            plist_array_new_iter(node, &it);
            while (it) {
                plist_t item = nullptr;
                plist_array_next_item(node, it, &item);
                if (!item) break;
                out.push_back(convert(item, nesting + 1));
            }
            std::free(it);
            return PlistValue{std::move(out)};
        }
        case PLIST_DICT: {
            PlistDict out;
            plist_dict_iter it = nullptr;
            plist_dict_new_iter(node, &it);
            while (it) {
                char* key = nullptr;
                plist_t value = nullptr;
                plist_dict_next_item(node, it, &key, &value);
                if (!key) break;
                out.emplace(key, value ? convert(value, nesting + 1) : PlistValue{});
                std::free(key);
            }
            std::free(it);
            return PlistValue{std::move(out)};
        }
        case PLIST_UID: {
            uint64_t u = 0;
            plist_get_uid_val(node, &u);
            return PlistValue{static_cast<std::int64_t>(u)};
        }
        default:
            return PlistValue{};
    }
}

plist_t build(const PlistValue& v) {
    struct Visitor {
        plist_t operator()(std::monostate) const { return plist_new_string(""); }
        plist_t operator()(bool b) const { return plist_new_bool(b ? 1 : 0); }
        plist_t operator()(std::int64_t i) const { return plist_new_uint(static_cast<uint64_t>(i)); }
        plist_t operator()(double d) const { return plist_new_real(d); }
        plist_t operator()(const std::string& s) const { return plist_new_string(s.c_str()); }
        plist_t operator()(Date d) const {
            std::int64_t sec = d.seconds - kReferenceDate;
            if (sec > std::numeric_limits<int32_t>::max()) sec = std::numeric_limits<int32_t>::max();
            if (sec < std::numeric_limits<int32_t>::min()) sec = std::numeric_limits<int32_t>::min();
            return plist_new_date(static_cast<int32_t>(sec), 0);
        }
        plist_t operator()(const PlistData& d) const {
            return plist_new_data(d.bytes.data(), d.bytes.size());
        }
        plist_t operator()(const PlistArray& a) const {
            plist_t out = plist_new_array();
            for (const auto& item : a) plist_array_append_item(out, build(item));
            return out;
        }
        plist_t operator()(const PlistDict& d) const {
            plist_t out = plist_new_dict();
            for (const auto& [key, item] : d) plist_dict_set_item(out, key.c_str(), build(item));
            return out;
        }
    };
    return std::visit(Visitor{}, v.value);
}

}  // namespace

const PlistValue* PlistValue::find(std::string_view key) const {
    const PlistDict* d = dict();
    if (!d) return nullptr;
    auto it = d->find(std::string(key));
    return it == d->end() ? nullptr : &it->second;
}

std::optional<std::string> PlistValue::stringAt(std::string_view key) const {
    const PlistValue* v = find(key);
    if (!v || !v->string()) return std::nullopt;
    return *v->string();
}

namespace Plist {

namespace {

// libplist does not look at what malloc returns: an allocation of its that fails crashes the
// process inside plist_from_bin, or fails an assertion inside plist_from_xml. So a list is read
// only when the address space it will build in is there, with room to spare for what the scan's
// other threads allocate meanwhile, and what readers at once are building is set aside for them.
// (Without a limit of address space the process gets what it asks for, and this holds at once.)
constexpr std::int64_t kSpareRoom = 16LL << 20;

class AddressSpaceClaim {
  public:
    // Throws std::bad_alloc when `bytes` may not be there: the scan then ends as out of memory.
    explicit AddressSpaceClaim(std::int64_t bytes) : bytes_(bytes + bytes / 4 + kSpareRoom) {
        const std::lock_guard<std::mutex> held(lock());
        const std::int64_t spare = Shortage::spareAddressSpace();
        if (spare != INT64_MAX && spare - claimed() < bytes_) {
            Shortage::memoryFailed();
            throw std::bad_alloc();
        }
        claimed() += bytes_;
    }
    ~AddressSpaceClaim() {
        const std::lock_guard<std::mutex> held(lock());
        claimed() -= bytes_;
    }
    AddressSpaceClaim(const AddressSpaceClaim&) = delete;
    AddressSpaceClaim& operator=(const AddressSpaceClaim&) = delete;

  private:
    static std::mutex& lock() {
        static std::mutex m;
        return m;
    }
    static std::int64_t& claimed() {  // guarded by lock()
        static std::int64_t bytes = 0;
        return bytes;
    }
    const std::int64_t bytes_;
};

// Past this many bytes built, the memory libplist's tree took is handed back to the system once
// the tree is freed: its many small blocks would otherwise stay with the allocator of the thread
// that read it, and readers on many threads would hold many trees' worth between them.
constexpr std::int64_t kTrimAfter = 16LL << 20;

// What reading `bytes` builds, and whether they are binary; nothing when they may not be read.
std::optional<std::pair<std::int64_t, bool>> shape(std::string_view bytes,
                                                   std::int64_t maxBytes = kMaxBytes) {
    if (bytes.empty() || static_cast<std::int64_t>(bytes.size()) > maxBytes) return std::nullopt;
    const bool binary = plist_is_binary(bytes.data(), static_cast<uint32_t>(bytes.size()));
    const std::optional<PlistShape::Cost> cost =
        binary ? PlistShape::binaryCost(bytes) : PlistShape::xmlCost(bytes);
    if (!cost) return std::nullopt;
    return std::pair{static_cast<std::int64_t>(cost->bytes()), binary};
}

// Reads bytes whose shape has passed and whose cost, `built`, is reserved by the caller.
std::optional<PlistValue> read(std::string_view bytes, std::int64_t built, bool binary) {
    const AddressSpaceClaim claim(built + static_cast<std::int64_t>(bytes.size()));
    const auto size = static_cast<uint32_t>(bytes.size());
    plist_t root = nullptr;
    errno = 0;
    if (binary)
        plist_from_bin(bytes.data(), size, &root);
    else
        plist_from_xml(bytes.data(), size, &root);
    if (!root) {
        // libplist tells no more than that it made nothing; an allocation of its that failed has
        // left ENOMEM behind, and is no unreadable file.
        if (errno == ENOMEM) Shortage::memoryFailed();
        return std::nullopt;
    }
    Owned owned(root);
    PlistValue value = convert(root);
    owned.reset();
    if (built >= kTrimAfter) ::malloc_trim(0);
    return value;
}

// Reads `bytes` once their cost is reserved: within `held`, which the caller reserved for the bytes
// and the most they may build, or else from `account`.
std::optional<PlistValue> parseWithin(std::string_view bytes, ReadBudget& account,
                                      ReadBudget::Reservation* held) {
    const auto found = shape(bytes);
    if (!found) return std::nullopt;
    const auto [built, binary] = *found;
    ReadBudget::Reservation own;
    if (held) {
        if (static_cast<std::int64_t>(bytes.size()) + built > held->bytes()) return std::nullopt;
        held->shrinkTo(static_cast<std::int64_t>(bytes.size()) + built);
    } else if (!(own = account.reserve(built))) {
        return std::nullopt;
    }
    return read(bytes, built, binary);
}

}  // namespace

std::optional<std::int64_t> cost(std::string_view bytes) {
    const auto found = shape(bytes);
    return found ? std::optional<std::int64_t>(found->first) : std::nullopt;
}

std::optional<PlistValue> parseKept(std::string_view bytes, std::int64_t allowance) {
    const auto found = shape(bytes);
    if (!found || found->first > allowance) return std::nullopt;
    return read(bytes, found->first, found->second);
}

std::optional<PlistValue> parse(std::string_view bytes, ReadBudget& account) {
    return parseWithin(bytes, account, nullptr);
}

std::optional<PlistValue> readFile(const std::string& path, Files::Links links, ReadBudget& account) {
    const std::optional<struct stat> looked =
        links == Files::Links::follow ? platform::Door::stat(path) : platform::Door::lstat(path);
    if (!looked) return std::nullopt;
    const struct stat& st = *looked;
    if (!S_ISREG(st.st_mode) || st.st_size <= 0 || st.st_size > kMaxBytes) return std::nullopt;
    // Before a byte is read: the file and the most it may build, cut down to what it does build
    // once its shape is known. A file that has grown since is refused by the read.
    ReadBudget::Reservation held =
        account.reserve(st.st_size + static_cast<std::int64_t>(PlistShape::mostFor(st.st_size)));
    if (!held) return std::nullopt;
    const std::optional<std::string> bytes = platform::Door::read(path, st.st_size, links);
    if (!bytes) return std::nullopt;
    return parseWithin(*bytes, account, &held);
}

Budgeted readFileWithinBudget(const std::string& path, ReadBudget& account) {
    Budgeted out;
    const std::optional<struct stat> st = platform::Door::lstat(path);
    if (!st || !S_ISREG(st->st_mode) || st->st_size <= 0) return out;
    const std::int64_t need = st->st_size + static_cast<std::int64_t>(PlistShape::mostFor(st->st_size));
    ReadBudget::Reservation held =
        need <= account.capacity() ? account.reserve(need) : ReadBudget::Reservation();
    out.pastBudget = !held;
    if (!held) return out;
    const std::optional<std::string> bytes = platform::Door::read(path, st->st_size);
    if (!bytes) return out;
    // Refused by its shape is refused by what a list may cost, as past the account.
    const auto found = shape(*bytes, account.capacity());
    const std::int64_t built = found ? static_cast<std::int64_t>(bytes->size()) + found->first : 0;
    out.pastBudget = !found || built > held.bytes();
    if (out.pastBudget) return out;
    held.shrinkTo(built);
    out.value = read(*bytes, found->first, found->second);
    return out;
}

std::string toXml(const PlistValue& value) {
    Owned root(build(value));
    char* out = nullptr;
    uint32_t len = 0;
    plist_to_xml(static_cast<plist_t>(root.get()), &out, &len);
    std::string text(out ? out : "", out ? len : 0);
    plist_to_xml_free(out);
    return text;
}

std::string toBinary(const PlistValue& value) {
    Owned root(build(value));
    char* out = nullptr;
    uint32_t len = 0;
    plist_to_bin(static_cast<plist_t>(root.get()), &out, &len);
    std::string bytes(out ? out : "", out ? len : 0);
    plist_to_bin_free(out);
    return bytes;
}

}  // namespace Plist
}  // namespace brimvale
