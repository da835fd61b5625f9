/*
 * Reads numbers written in NASM's notations and formats values as padded hex, grouped binary,
 * characters and signed readings. read() trims the text and takes quoted character constants
 * whole. Otherwise it removes a sign, lowers the case and hands the rest to parse_unsigned. That
 * function tries each prefix and suffix form in table order and falls back to plain decimal. A
 * byte width comes back only when the notation or quoting implies one, and 0 means none. The
 * formatting functions work independently of parsing and of each other, apart from tip(), which
 * combines sign(), chars() and bin().
 */
#include "base/numfmt.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace numfmt {

namespace {

// Underscores are separators, so 0xF_F and 0x_FF both give the digits FF.
std::string strip(const std::string& s)
{
    std::string out;
    for (char c : s)
        if (c != '_')
            out += c;
    return out;
}

// Hex uses isxdigit; smaller bases compare against '0' plus the base, so base 2 accepts only 0 and
// 1.
bool is_digit_of(char c, int base)
{
    if (base == 16)
        return isxdigit(static_cast<unsigned char>(c));
    return c >= '0' && c < '0' + base;
}

bool valid_digits(const std::string& digits, int base)
{
    // No digits, as in a bare "0x", is no match.
    if (digits.empty())
        return false;
    for (char c : digits)
        if (!is_digit_of(c, base))
            return false;
    return true;
}

// Leading zeros count: 0x00FF has four digits and so gives 2 bytes.
int width_for_hex_digits(size_t n) { return n <= 2 ? 1 : n <= 4 ? 2 : n <= 8 ? 4 : 8; }
int width_for_bin_digits(size_t n) { return n <= 8 ? 1 : n <= 16 ? 2 : n <= 32 ? 4 : 8; }

// NoMatch lets a later form try; TooMany and TooLarge end the whole parse.
enum class Outcome { NoMatch, Match, Saturated, TooMany, TooLarge };

// Tries one notation: `raw` are the digits with their underscores, `most`
// the largest digit count (0 for no limit).
Outcome try_form(const std::string& raw, int base, size_t most, uint64_t* value, size_t* count)
{
    std::string digits = strip(raw);
    if (!valid_digits(digits, base))
        return Outcome::NoMatch;
    if (most && digits.size() > most) {
        // Leading zeros only make it too long; other digits too large.
        size_t first = digits.find_first_not_of('0');
        // For hex, 17 digits with 16 leading zeros leave 1 significant digit, so TooMany; 17
        // significant digits give TooLarge.
        return digits.size() - first > most ? Outcome::TooLarge : Outcome::TooMany;
    }
    // strtoull only sets errno on overflow, so an ERANGE left from earlier would be misread as
    // saturation.
    errno = 0;
    *value = strtoull(digits.c_str(), nullptr, base); // saturates at all ones
    *count = digits.size();
    return errno == ERANGE ? Outcome::Saturated : Outcome::Match;
}

bool starts(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Only the six ASCII whitespace characters; a NUL byte is kept.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Parses an unsigned number in one of NASM's notations; sets the width
// the notation implies.
Read parse_unsigned(const std::string& s, uint64_t* value, int* bytes)
{
    // One notation: leading or trailing marks (null slots unused), base, digit limit with 0 for
    // none, an optional width rule, and the shortest text it accepts.
    struct Form {
        enum { Prefix, Suffix } where;
        const char* marks[3];
        int base;
        size_t most;
        int (*width)(size_t);
        size_t min_len;
    };
    // First successful form wins, so order settles overlaps: "0bh" is read by the h suffix as 0x0B
    // before the 0b prefix is tried; 17 digits for the h suffix leave room for the leading 0 a
    // letter-first value needs.
    static const Form forms[] = {
        { Form::Prefix, { "0x", "0h", "$" }, 16, 16, width_for_hex_digits, 0 },
        { Form::Suffix, { "h" }, 16, 17, nullptr, 2 },
        { Form::Prefix, { "0b" }, 2, 64, width_for_bin_digits, 0 },
        { Form::Suffix, { "b", "y" }, 2, 0, nullptr, 2 },
        { Form::Prefix, { "0o", "0q" }, 8, 0, nullptr, 0 },
        { Form::Suffix, { "o", "q" }, 8, 0, nullptr, 2 },
        { Form::Prefix, { "0d", "0t" }, 10, 20, nullptr, 3 },
        { Form::Suffix, { "d", "t" }, 10, 20, nullptr, 2 },
    };
    for (size_t i = 0; i < std::size(forms); ++i) {
        const Form& f = forms[i];
        if (s.size() < f.min_len)
            continue;
        std::string raw;
        bool matched = false;
        // A null slot ends the mark list.
        for (const char* mark : f.marks) {
            if (!mark)
                break;
            size_t n = strlen(mark);
            if (f.where == Form::Prefix && starts(s, mark)) {
                raw = s.substr(n);
                matched = true;
                break;
            }
            if (f.where == Form::Suffix && s.size() >= n && s.compare(s.size() - n, n, mark) == 0) {
                raw = s.substr(0, s.size() - n);
                matched = true;
                break;
            }
        }
        // A hexadecimal suffix needs a leading decimal digit, or "ah" would be a number.
        if (matched && i == 1 && !isdigit(static_cast<unsigned char>(s[0])))
            matched = false;
        if (!matched)
            continue;
        size_t count = 0;
        Outcome got = try_form(raw, f.base, f.most, value, &count);
        // NoMatch passes the text on: "0b" has no digits after the prefix, so the b suffix later
        // reads "0" as binary 0.
        switch (got) {
        case Outcome::NoMatch:
            continue;
        case Outcome::TooMany:
            return Read::NoNumber;
        case Outcome::TooLarge:
            return Read::TooLarge;
        case Outcome::Match:
        case Outcome::Saturated:
            *bytes = f.width ? f.width(count) : 0;
            return got == Outcome::Match ? Read::Number : Read::Saturated;
        }
    }
    // No notation matched: plain decimal with at most 20 digits, enough for 18446744073709551615.
    size_t count = 0;
    switch (try_form(s, 10, 20, value, &count)) {
    case Outcome::Match:
        *bytes = 0;
        return Read::Number;
    case Outcome::Saturated:
        *bytes = 0;
        return Read::Saturated;
    case Outcome::TooLarge:
        return Read::TooLarge;
    default:
        return Read::NoNumber;
    }
}

} // namespace

// Saturated still counts as a number, with all bits set.
bool parse(const std::string& text, uint64_t* value, int* bytes)
{
    Read r = read(text, value, bytes);
    return r == Read::Number || r == Read::Saturated;
}

Read read(const std::string& text, uint64_t* value, int* bytes)
{
    size_t end = text.size();
    while (end > 0 && is_space(text[end - 1]))
        --end;
    size_t begin = 0;
    while (begin < end && is_space(text[begin]))
        ++begin;
    std::string s = text.substr(begin, end - begin);
    if (s.empty())
        return Read::NoNumber;
    *bytes = 0;

    // memchr, not strchr: a NUL byte must not count as a quote.
    if (s.size() > 2 && memchr("\"'`", s.front(), 3) && s.back() == s.front()) {
        std::string inner = s.substr(1, s.size() - 2);
        if (inner.size() > 8)
            return Read::TooLarge;
        size_t n = inner.size();
        *value = le_value(reinterpret_cast<const uint8_t*>(inner.data()), n);
        *bytes = n == 1 ? 1 : n == 2 ? 2 : n <= 4 ? 4 : 8;
        return Read::Number;
    }

    bool negative = false;
    // "-" negates modulo 2^64, and with no width from the notation takes 8 bytes: "-1" gives all
    // ones with width 8, while "-0x1" keeps width 1.
    if (s[0] == '-' || s[0] == '+') {
        negative = s[0] == '-';
        s.erase(0, 1);
    }
    // A lone sign is no number.
    if (s.empty())
        return Read::NoNumber;
    // Lowered once, so marks and hex digits compare in lower case only.
    for (char& c : s)
        c = char(tolower(static_cast<unsigned char>(c)));

    uint64_t v = 0;
    int width = 0;
    Read got = parse_unsigned(s, &v, &width);
    if (got != Read::Number && got != Read::Saturated)
        return got;
    if (negative) {
        v = 0 - v;
        if (width == 0)
            width = 8;
    }
    *value = v;
    *bytes = width;
    return got;
}

// Both cases accepted; any other character gives -1.
int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string hex_digits(uint64_t v, int digits)
{
    char buf[24];
    // %llX always gives at least one digit, so 0 becomes "0".
    snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(v));
    std::string out = buf;
    // Padded here rather than by printf, so any width fits.
    if (digits > 0 && out.size() < size_t(digits))
        out.insert(0, size_t(digits) - out.size(), '0');
    return out;
}

std::string hex(uint64_t v, int bytes)
{
    // Two digits per byte: hex(0xA, 2) gives 0x000A; a width of 0 or less pads nothing.
    return "0x" + hex_digits(v, bytes > 0 ? bytes * 2 : 1);
}

std::string note_hex(uint64_t v)
{
    // Single digits read the same in both bases and stay bare: 9 gives "9", 10 gives "0xA".
    return v < 10 ? std::string(1, char('0' + v)) : hex(v, 0);
}

std::string bin(uint64_t v, int bits)
{
    std::string out;
    // Highest bit first, with a space after each group of four counted from the low end: bin(5, 8)
    // gives "0000 0101".
    for (int i = bits - 1; i >= 0; --i) {
        // Positions above the value's 64 bits are zeros.
        out += (i < 64 && ((v >> i) & 1)) ? '1' : '0';
        if (i != 0 && i % 4 == 0)
            out += ' ';
    }
    return out;
}

std::string chars(uint64_t v, int bytes)
{
    std::string out;
    // Low byte first, stopping at a NUL; a non-printable first byte, or one before the NUL, gives
    // nothing: 0x6261 at 2 bytes gives "ab", and 0x0061 gives "a".
    int n = bytes > 8 ? 8 : bytes;
    for (int i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(v >> (8 * i));
        bool printable = c >= 0x20 && c <= 0x7E;
        if (i == 0 && !printable)
            return {};
        if (c == 0)
            break;
        if (!printable)
            return {};
        out += char(c);
    }
    return out;
}

int64_t sign(uint64_t v, int bytes)
{
    // Reads the low bytes as two's complement, and any other width uses all 64 bits: sign(0xFF, 1)
    // is -1, sign(0xFF, 2) is 255.
    switch (bytes) {
    case 1: return int8_t(uint8_t(v));
    case 2: return int16_t(uint16_t(v));
    case 4: return int32_t(uint32_t(v));
    default: return int64_t(v);
    }
}

std::string tip(uint64_t v, int bytes)
{
    // With no width given, the smallest byte width that holds the value.
    if (bytes <= 0)
        bytes = v < 0x100 ? 1 : v < 0x10000 ? 2 : v < 0x100000000ull ? 4 : 8;
    char buf[96];
    snprintf(buf, sizeof buf, "0x%llX = %llu", static_cast<unsigned long long>(v), static_cast<unsigned long long>(v));
    std::string out = buf;
    int64_t s = sign(v, bytes);
    if (s < 0) {
        // The magnitude is negated in unsigned arithmetic, which also covers the most negative
        // 64-bit value.
        snprintf(buf, sizeof buf, " (-%llu)", static_cast<unsigned long long>(0 - uint64_t(s)));
        out += buf;
    }
    std::string text = chars(v, bytes);
    if (!text.empty())
        out += "  \xC2\xB7  '" + text + "'";
    // Binary only for 1- and 2-byte widths: tip(0xFF, 1) gives "0xFF = 255 (-1)", no characters
    // since 0xFF is not printable, then "1111 1111".
    if (bytes == 1 || bytes == 2)
        out += "  \xC2\xB7  " + bin(v, bytes * 8);
    return out;
}

} // namespace numfmt
