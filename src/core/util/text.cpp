#include "util/text.hpp"

namespace brimvale::Text {

std::string repairUtf8(std::string_view s) {
    static constexpr const char* kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    const size_t n = s.size();
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    while (i < n) {
        const unsigned char c = byte(i);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        size_t need = 0;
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
            out += kReplacement;
            ++i;
            continue;
        }
        size_t k = 1;
        for (; k <= need && i + k < n; ++k) {
            const unsigned char t = byte(i + k);
            const unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
            if (t < min || t > max) break;
        }
        if (k == need + 1) {
            out.append(s.substr(i, need + 1));
            i += need + 1;
        } else {
            out += kReplacement;
            i += k;  // the maximal valid prefix becomes one replacement character
        }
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
