/*
 * Builds property list bytes in memory for tests. For the binary form, each object is encoded on
 * its own, with references given as plain object numbers, and binaryPlist then lays the objects
 * end to end and records where each begins. A number is thus a position in the vector passed to
 * binaryPlist, and nothing here checks that it exists.
 */
#include "support/plist_inputs.hpp"

namespace brimvale::test {

namespace {
// Keeps the low `bytes` bytes of v, highest first: 300 in two bytes is 01 2C.
std::string bigEndian(std::uint64_t v, int bytes) {
    std::string out;
    for (int i = bytes - 1; i >= 0; --i) out.push_back(char(v >> (8 * i)));
    return out;
}
}  // namespace

std::string nulKeyPlist() {
    const std::string_view hex =
        "62706c6973743030d1010261000009080b0e000000000000010100000000000000030000000000000000000000000000000"
        "f";
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(char(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

std::string deepXmlPlist(int levels) {
    return R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0">)" + repeat("<array>", levels) +
           repeat("</array>", levels) + "</plist>";
}

std::string binaryObject(unsigned char marker, std::uint64_t count, std::string_view body) {
    std::string out;
    if (count < 15) {
        out.push_back(char(marker | count));
    } else {
        out.push_back(char(marker | 0x0F));
        // The width is a power of two: 300 elements give 1, so 11 and then 01 2C follow the
        // marker. A count of 15 already comes here, since F in the low nibble announces a separate
        // count.
        const int width = count < 0x100 ? 0 : count < 0x10000 ? 1 : count < 0x100000000 ? 2 : 3;
        out.push_back(char(0x10 | width));
        out += bigEndian(count, 1 << width);
    }
    return out += body;
}

namespace {
std::string references(const std::vector<std::uint32_t>& refs) {
    std::string out;
    for (std::uint32_t r : refs) out += bigEndian(r, 4);
    return out;
}
}  // namespace

std::string binaryArray(const std::vector<std::uint32_t>& refs) {
    return binaryObject(0xA0, refs.size(), references(refs));
}

// The count comes from the keys alone, so `values` must be as long; all key references precede the
// value references.
std::string binaryDict(const std::vector<std::uint32_t>& keys, const std::vector<std::uint32_t>& values) {
    return binaryObject(0xD0, keys.size(), references(keys) + references(values));
}

std::string repeatedBinaryPlist(std::uint32_t references, const std::string& object) {
    return binaryPlist({binaryArray(std::vector<std::uint32_t>(references, 1)), object});
}

std::string binaryPlist(const std::vector<std::string>& objects) {
    std::string out = "bplist00";
    std::vector<std::uint64_t> offsets;
    for (const std::string& o : objects) {
        offsets.push_back(out.size());
        out += o;
    }
    const std::uint64_t table = out.size();
    for (std::uint64_t offset : offsets) out += bigEndian(offset, 8);
    // The two sizes must match what is written elsewhere: eight-byte offsets in the table above,
    // four-byte numbers in references().
    out += std::string(6, '\0') + "\x08\x04";
    return out + bigEndian(objects.size(), 8) + bigEndian(0, 8) + bigEndian(table, 8);
}

std::string deepBinaryPlist(std::uint32_t levels) {
    std::vector<std::string> objects;
    // With 3 levels the objects are [1], [2] and []; 0 levels still give one empty array.
    for (std::uint32_t i = 0; i + 1 < levels; ++i) objects.push_back(binaryArray({i + 1}));
    objects.push_back(binaryArray({}));
    return binaryPlist(objects);
}

std::string sharedBinaryPlist(std::uint32_t levels) {
    std::vector<std::string> objects;
    // Both elements name the same object, so 3 levels take only 4 objects yet expand to 8 leaves.
    for (std::uint32_t i = 0; i < levels; ++i) objects.push_back(binaryArray({i + 1, i + 1}));
    objects.push_back("\x09");  // true
    return binaryPlist(objects);
}

}  // namespace brimvale::test
