/*
 * Works on bytes without regard to locale: only ASCII is trimmed or lowercased. repairUtf8 walks
 * its input one utf8Sequence at a time, copying valid sequences and replacing the others.
 */
#include "util/text.hpp"

namespace brimvale::Text {

// The input must not be empty, as its first byte is read at once. The length is at least 1, so
// repairUtf8 always advances.
Utf8Sequence utf8Sequence(std::string_view s) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(0);
    if (c < 0x80) return {1, true};
    size_t need = 0;
    // Narrower bounds on the second byte exclude overlong forms, surrogates and values above
    // U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return {1, false};
    }
    size_t k = 1;
    for (; k <= need && k < s.size(); ++k) {
        const unsigned char t = byte(k);
        const unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
        if (t < min || t > max) break;
    }
    // For E2 82 41 the loop stops at 41 and gives length 2, invalid, so the "A" survives the
    // repair.
    return {k, k == need + 1};
}

std::string repairUtf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    while (!s.empty()) {
        const Utf8Sequence seq = utf8Sequence(s);
        if (seq.valid)
            out.append(s.substr(0, seq.length));
        else
            out += "\xEF\xBF\xBD";  // the maximal ill-formed prefix becomes one U+FFFD
        s.remove_prefix(seq.length);
    }
    return out;
}

std::string trim(std::string_view t) {
    const char* ws = " \t\r\n\f\v";
    size_t b = t.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    size_t e = t.find_last_not_of(ws);
    return std::string(t.substr(b, e - b + 1));
}

std::string lowercased(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace brimvale::Text
