#include "platform/plist_shape.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace brimvale::PlistShape {

namespace {

// ---- Binary: "bplist00", objects, a table of object offsets, a 32-byte trailer ----

constexpr std::size_t kHeader = 8;
constexpr std::size_t kTrailer = 32;

enum : unsigned {
    kData = 0x40,
    kAscii = 0x50,
    kUtf16 = 0x60,
    kArray = 0xA0,
    kSet = 0xC0,
    kDict = 0xD0,
};

// A big-endian number as libplist reads one: of a longer field only the last eight bytes count.
std::uint64_t bigEndian(const unsigned char* p, std::size_t n) {
    if (n > 8) {
        p += n - 8;
        n = 8;
    }
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

class Binary {
  public:
    explicit Binary(std::string_view bytes)
        : b_(reinterpret_cast<const unsigned char*>(bytes.data())), size_(bytes.size()) {}

    std::optional<Cost> cost(int maxNesting) {
        // Every object a writer stores is built at least once: a table of more than the budget
        // holds is refused before a figure is kept for each.
        if (!readTrailer() || objects_ > kMaxBuilt / kNodeBytes) return std::nullopt;
        memo_.assign(objects_, Memo{});
        maxNesting_ = maxNesting;
        maxText_ = std::min(size_ * kBuiltPerByte, kMaxBuilt);
        return walk();
    }

  private:
    // One object's header: its kind and, for containers and strings, the element count and where
    // the elements (references or characters) begin.
    struct Object {
        unsigned type = 0;
        std::uint64_t count = 0;
        std::uint64_t at = 0;
        bool container() const { return type == kArray || type == kSet || type == kDict; }
        std::uint64_t references() const { return type == kDict ? 2 * count : count; }
        // The text or data libplist copies out for one reference: UTF-16 becomes UTF-8 of up to
        // three bytes a unit.
        std::uint64_t text() const {
            if (type == kData || type == kAscii) return count;
            if (type == kUtf16) return count > UINT64_MAX / 3 ? UINT64_MAX : 3 * count;
            return 0;
        }
    };
    struct Memo {
        std::uint32_t nodes = 0;    // nodes libplist builds for the object
        std::uint32_t text = 0;     // bytes of text and data it builds for the object
        std::uint16_t nesting = 0;  // containers on the longest path down from it
        std::uint8_t state = 0;     // 0 not seen, 1 on the path being walked, 2 done
        bool keyChecked = false;
    };
    struct Frame {
        std::uint64_t index;
        Object object;
        std::uint64_t next = 0;
        std::uint64_t nodes = 1;
        std::uint64_t text = 0;
        std::uint32_t nesting = 1;
    };

    bool readTrailer() {
        if (size_ < kHeader + kTrailer || std::memcmp(b_, "bplist00", kHeader) != 0) return false;
        const unsigned char* t = b_ + size_ - kTrailer;
        offsetSize_ = t[6];
        refSize_ = t[7];
        objects_ = bigEndian(t + 8, 8);
        root_ = bigEndian(t + 16, 8);
        table_ = bigEndian(t + 24, 8);
        const std::uint64_t tableEnd = size_ - kTrailer;
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) return false;
        if (objects_ == 0 || root_ >= objects_ || table_ < kHeader || table_ >= tableEnd) return false;
        return objects_ <= (tableEnd - table_) / offsetSize_;
    }

    std::optional<Object> object(std::uint64_t index) const {
        const std::uint64_t offset = bigEndian(b_ + table_ + index * offsetSize_, offsetSize_);
        if (offset >= table_) return std::nullopt;
        Object o;
        o.type = b_[offset] & 0xF0u;
        std::uint64_t count = b_[offset] & 0x0Fu;
        std::uint64_t at = offset + 1;
        const bool sized = o.type == kData || o.type == kAscii || o.type == kUtf16 || o.container();
        if (sized && count == 0x0F) {
            // The count follows as an integer object of 2^n bytes.
            if (at >= table_ || (b_[at] & 0xF0u) != 0x10u) return std::nullopt;
            const std::uint64_t width = std::uint64_t{1} << (b_[at] & 0x0Fu);
            ++at;
            if (width > table_ - at) return std::nullopt;
            count = bigEndian(b_ + at, width);
            at += width;
        }
        o.count = count;
        o.at = at;
        if (o.container()) {
            if (o.type == kDict && count > UINT64_MAX / 2) return std::nullopt;
            if (o.references() > (table_ - at) / refSize_) return std::nullopt;
        }
        return o;
    }

    // libplist takes a key's text length from the UTF-16 it converted; U+0000 makes that length
    // disagree with the C string, and its key accessor then aborts.
    bool keyFits(std::uint64_t index) {
        Memo& m = memo_[index];
        if (m.keyChecked) return true;
        const auto o = object(index);
        if (!o) return false;
        if (o->type == kUtf16) {
            if (o->count > (table_ - o->at) / 2) return false;
            for (std::uint64_t i = 0; i < o->count; ++i)
                if (b_[o->at + 2 * i] == 0 && b_[o->at + 2 * i + 1] == 0) return false;
        }
        m.keyChecked = true;
        return true;
    }

    // Depth first from the root with a stack of its own, each object summed up once.
    std::optional<Cost> walk() {
        const auto root = object(root_);
        if (!root) return std::nullopt;
        if (!root->container()) {
            if (root->text() > maxText_) return std::nullopt;
            return Cost{1, root->text()};
        }
        if (maxNesting_ < 1) return std::nullopt;
        std::vector<Frame> stack;
        stack.push_back(Frame{root_, *root});
        memo_[root_].state = 1;
        while (!stack.empty()) {
            Frame& f = stack.back();
            if (f.next == f.object.references()) {
                const Frame done = f;
                stack.pop_back();
                // Both figures fit: `add` keeps them within the file's size and the budget.
                memo_[done.index] =
                    Memo{static_cast<std::uint32_t>(done.nodes), static_cast<std::uint32_t>(done.text),
                         static_cast<std::uint16_t>(done.nesting), 2, memo_[done.index].keyChecked};
                if (!stack.empty() && !add(stack, done.nodes, done.text, done.nesting)) return std::nullopt;
                continue;
            }
            const std::uint64_t j = f.next++;
            const std::uint64_t child = bigEndian(b_ + f.object.at + j * refSize_, refSize_);
            if (child >= objects_) return std::nullopt;
            if (f.object.type == kDict && j < f.object.count && !keyFits(child)) return std::nullopt;
            const Memo& m = memo_[child];
            if (m.state == 1) return std::nullopt;  // a container that holds itself
            if (m.state == 2) {
                if (!add(stack, m.nodes, m.text, m.nesting)) return std::nullopt;
                continue;
            }
            const auto o = object(child);
            if (!o) return std::nullopt;
            if (!o->container()) {
                if (!add(stack, 1, o->text(), 0)) return std::nullopt;
                continue;
            }
            if (stack.size() >= static_cast<std::size_t>(maxNesting_)) return std::nullopt;
            memo_[child].state = 1;
            stack.push_back(Frame{child, *o});
        }
        const Memo& whole = memo_[root_];
        return Cost{whole.nodes, whole.text};
    }

    // Adds a finished child to the frame on top of the stack.
    bool add(std::vector<Frame>& stack, std::uint64_t nodes, std::uint64_t text,
             std::uint32_t nesting) const {
        Frame& parent = stack.back();
        parent.nodes += nodes;
        // The parent's sum is within the budget here, so only the child's share can overflow.
        if (text > maxText_ - parent.text) return false;
        parent.text += text;
        parent.nesting = std::max(parent.nesting, nesting + 1);
        return parent.nodes <= size_ && Cost{parent.nodes, parent.text}.bytes() <= kMaxBuilt &&
               stack.size() - 1 + parent.nesting <= static_cast<std::size_t>(maxNesting_);
    }

    const unsigned char* b_;
    std::uint64_t size_;
    unsigned offsetSize_ = 0, refSize_ = 0;
    std::uint64_t objects_ = 0, root_ = 0, table_ = 0;
    std::uint64_t maxText_ = 0;
    int maxNesting_ = 0;
    std::vector<Memo> memo_;
};

// ---- XML: the scanning of libplist's reader, step for step, counting open containers ----
//
// Where libplist stops with an error this scan goes on: what it counts after that point can only
// raise its figures, never lower them below what libplist reached.

class Xml {
  public:
    explicit Xml(std::string_view s) : s_(s), n_(s.size()) {}

    std::optional<Cost> cost(int maxNesting) {
        int depth = 0;
        // Keys of each open container, and of what stands outside any.
        std::vector<std::uint32_t> keys{0};
        // libplist makes the first value the parent of what follows when it is a container, also
        // when its tag is empty ("<array/>"), and never closes it then.
        int below = 0;
        bool first = true;
        while (pos_ < n_) {
            skipSpace();
            if (pos_ >= n_) break;
            if (s_[pos_] != '<' || ++pos_ >= n_) return counted_;
            if (s_[pos_] == '?') {
                findText("?>", true);
                if (!at("?>")) return counted_;
                pos_ += 2;
            } else if (s_[pos_] == '!') {
                if (!special()) return counted_;
            } else {
                std::string tag;
                std::size_t length = 0;
                bool empty = false;
                if (!readTag(tag, length, empty)) return counted_;
                if (tag == "plist" || tag == "/plist") continue;
                if (tag == "dict" || tag == "array") {
                    if (first && empty) below = 1;
                    if (!empty) {
                        ++depth;
                        keys.push_back(0);
                    }
                    if (depth + below > maxNesting || !counts(0)) return std::nullopt;
                } else if (tag == "/dict" || tag == "/array") {
                    if (depth > 0) {
                        --depth;
                        keys.pop_back();
                    }
                } else if (tag == "integer" || tag == "real" || tag == "true" || tag == "false" ||
                           tag == "data" || tag == "date" || tag == "string" || tag == "key") {
                    const bool text = tag == "string" || tag == "key";
                    if (tag == "key" && ++keys.back() > kMaxKeys) return std::nullopt;
                    const std::size_t from = pos_;
                    const bool ended = empty || skipContent(tag, length, !text);
                    // Text and data are no longer than what stands between the tags, or up to
                    // where libplist stops.
                    if (!counts(text || tag == "data" ? pos_ - from : 0)) return std::nullopt;
                    if (!ended) return counted_;
                } else {
                    return counted_;  // libplist stops at any other tag
                }
                if (tag[0] != '/') first = false;
            }
        }
        return counted_;
    }

  private:
    // Counts one more node holding `text` bytes; false past the budget.
    bool counts(std::uint64_t text) {
        counted_.nodes += 1;
        counted_.text += text;
        return counted_.bytes() <= kMaxBuilt;
    }

    bool at(std::string_view w) const { return pos_ + w.size() <= n_ && s_.compare(pos_, w.size(), w) == 0; }

    void skipSpace() {
        while (pos_ < n_ && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\r' || s_[pos_] == '\n'))
            ++pos_;
    }

    void findChar(char c, bool quotes) {
        while (pos_ < n_ && s_[pos_] != c) {
            if (quotes && c != '"' && s_[pos_] == '"') {
                ++pos_;
                findChar('"', false);
                if (pos_ >= n_) return;
            }
            ++pos_;
        }
    }

    // Stops where `w` begins, or `w.size()` bytes before the end when it does not.
    void findText(std::string_view w, bool quotes) {
        while (pos_ + w.size() < n_) {
            if (s_.compare(pos_, w.size(), w) == 0) break;
            if (quotes && s_[pos_] == '"') {
                ++pos_;
                findChar('"', false);
                if (pos_ >= n_) return;
            }
            ++pos_;
        }
    }

    void findAny(std::string_view chars, bool quotes) {
        while (pos_ < n_) {
            if (quotes && s_[pos_] == '"') {
                ++pos_;
                findChar('"', false);
                if (pos_ >= n_) return;
            }
            if (chars.find(s_[pos_]) != std::string_view::npos) return;
            ++pos_;
        }
    }

    // "<!--…-->" or "<!DOCTYPE…>", from the "!"; false where libplist stops.
    bool special() {
        if (n_ - pos_ > 3 && at("!--")) {
            pos_ += 3;
            findText("-->", false);
            if (!at("-->")) return false;
            pos_ += 3;
            return true;
        }
        if (!(n_ - pos_ > 8 && at("!DOCTYPE"))) return false;
        pos_ += 8;
        bool inner = false;
        while (pos_ < n_) {
            findAny(std::string_view(" \t\r\n[>", 6), true);
            if (pos_ >= n_) return false;
            if (s_[pos_] == '[') {
                inner = true;
                break;
            }
            if (s_[pos_] == '>') {
                ++pos_;
                break;
            }
            skipSpace();
        }
        if (inner) {
            findText("]>", true);
            if (!at("]>")) return false;
            pos_ += 2;
        }
        return true;
    }

    // A tag from just after its "<" to just after its ">". `tag` is its name as libplist compares
    // it (up to a NUL byte, without the "/" of an empty tag); `length` is the name's raw length.
    bool readTag(std::string& tag, std::size_t& length, bool& empty) {
        const std::size_t start = pos_;
        findAny(std::string_view(" \r\n\t<>", 6), false);
        if (pos_ >= n_) return false;
        length = pos_ - start;
        tag.assign(s_.substr(start, length));
        tag.resize(std::strlen(tag.c_str()));
        if (s_[pos_] != '>') findAny("<>", true);
        if (pos_ >= n_ || s_[pos_] != '>') return false;
        if (s_[pos_ - 1] == '/') {
            const std::size_t cut = pos_ - start - 1;
            if (cut < tag.size()) tag.resize(cut);
            empty = true;
        }
        ++pos_;
        return true;
    }

    // A value's text with its comments and CDATA sections, through its closing tag.
    bool skipContent(const std::string& tag, std::size_t length, bool space) {
        if (space) skipSpace();
        for (;;) {
            findChar('<', false);
            if (pos_ >= n_ || ++pos_ >= n_) return false;
            if (s_[pos_] == '/') break;
            if (s_[pos_] != '!' || ++pos_ + 1 >= n_) return false;
            if (at("--")) {
                pos_ += 2;
                findText("-->", false);
                if (!at("-->")) return false;
                pos_ += 3;
            } else if (s_[pos_] == '[') {
                if (++pos_ + 8 >= n_ || !at("CDATA[")) return false;
                pos_ += 6;
                findText("]]>", false);
                if (!at("]]>")) return false;
                pos_ += 3;
            } else {
                return false;
            }
        }
        ++pos_;
        // libplist compares `length` bytes against the name as a C string.
        if (pos_ + length >= n_) return false;
        for (std::size_t i = 0; i < length; ++i) {
            const char want = i < tag.size() ? tag[i] : '\0';
            if (s_[pos_ + i] != want) return false;
            if (want == '\0') break;
        }
        pos_ += length;
        skipSpace();
        if (pos_ >= n_ || s_[pos_] != '>') return false;
        ++pos_;
        return true;
    }

    std::string_view s_;
    std::size_t n_;
    std::size_t pos_ = 0;
    Cost counted_;
};

}  // namespace

std::optional<Cost> binaryCost(std::string_view bytes, int maxNesting) {
    return Binary(bytes).cost(maxNesting);
}

std::optional<Cost> xmlCost(std::string_view bytes, int maxNesting) {
    return Xml(bytes).cost(maxNesting);
}

std::uint64_t mostFor(std::uint64_t size) {
    // A binary list builds the most: a node for each byte and its text and data. An XML value takes
    // six bytes at least ("<key/>") and holds no more text than it has bytes.
    if (size > kMaxBuilt) return kMaxBuilt;
    return std::min(size * (kNodeBytes + 2 * kBuiltPerByte), kMaxBuilt);
}

}  // namespace brimvale::PlistShape
