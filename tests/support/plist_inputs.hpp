#pragma once

// Property lists that once aborted the process or overflowed the stack, and the few pieces they
// are built from, for the readers' tests and for fixture homes.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brimvale::test {

// A 50-byte binary property list: one dictionary whose UTF-16 key holds U+0000, value true.
std::string nulKeyPlist();
// An XML property list of `levels` nested arrays.
std::string deepXmlPlist(int levels);
// A binary property list of `levels` arrays, each holding the next; the last is empty.
std::string deepBinaryPlist(std::uint32_t levels);
// `levels` arrays, each holding the next one twice, then true: 2^levels nodes once copied out.
std::string sharedBinaryPlist(std::uint32_t levels);

// A binary object of the kind `marker` (0x40 data, 0x50 ASCII, 0x60 UTF-16, 0xA0 array, 0xD0
// dictionary) holding `count` elements, which `body` gives as stored.
std::string binaryObject(unsigned char marker, std::uint64_t count, std::string_view body);
// A binary array object whose elements are the objects numbered `refs` (four-byte references).
std::string binaryArray(const std::vector<std::uint32_t>& refs);
// A binary dictionary object whose keys and values are the objects numbered `keys` and `values`.
std::string binaryDict(const std::vector<std::uint32_t>& keys, const std::vector<std::uint32_t>& values);
// A binary property list whose array refers `references` times to `object`.
std::string repeatedBinaryPlist(std::uint32_t references, const std::string& object);
// "bplist00", the objects, eight-byte offsets and the trailer; object 0 is the root.
std::string binaryPlist(const std::vector<std::string>& objects);

std::string repeat(std::string_view piece, int times);

}  // namespace brimvale::test
