/*
 * Checks and decodes UTF-8 and makes text showable: utf8_length accepts only a well-formed
 * sequence, utf8_next decodes loosely, and printable copies each run that utf8_length or the ASCII
 * rules accept and writes every other byte as \xNN in upper-case hex.
 */
#include "base/textutil.h"

namespace textutil {

size_t utf8_length(std::string_view s, size_t i)
{
    unsigned char c = static_cast<unsigned char>(s[i]);
    // Lead bytes C0, C1 and F5 to FF are refused outright, as they could only begin overlong or
    // too-large forms; the second-byte test below catches the rest.
    size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (n == 0 || i + n > s.size())
        return 0;
    for (size_t k = 1; k < n; ++k)
        if (!utf8_cont(static_cast<unsigned char>(s[i + k])))
            return 0;
    unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
    if ((c == 0xE0 && c1 < 0xA0) || (c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 >= 0x90) || (c == 0xED && c1 >= 0xA0))
        return 0;
    return n;
}

uint32_t utf8_next(std::string_view s, size_t* i)
{
    unsigned char b = static_cast<unsigned char>(s[*i]);
    size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    // The lead byte keeps its low 7 - len bits, so a three-byte form masks with 0x7F >> 3 = 0x0F.
    uint32_t c = len == 1 ? b : b & (0x7F >> len);
    for (size_t k = 1; k < len && *i + k < s.size(); ++k)
        c = (c << 6) | (static_cast<unsigned char>(s[*i + k]) & 0x3F);
    *i += len;
    return c;
}

std::string printable(std::string_view s, Escape rules)
{
    bool window = rules == Escape::Window;
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = 0;
        if (c >= 0x80) {
            n = utf8_length(s, i);
            // U+0080 to U+009F would move a terminal's cursor or state.
            if (n && !window && c == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0)
                n = 0;
        } else if (c >= 0x20 && c < 0x7F) {
            // Under Terminal a backslash becomes \x5C, so each backslash in the output begins an
            // escape.
            n = window || c != '\\' ? 1 : 0;
        } else if (c == '\t' && window) {
            n = 1;
        }
        if (n) {
            out.append(s, i, n);
            i += n;
            continue;
        }
        out += "\\x";
        out += "0123456789ABCDEF"[c >> 4];
        out += "0123456789ABCDEF"[c & 15];
        ++i;
    }
    return out;
}

} // namespace textutil
