#pragma once
// Small text helpers every component shares. Letters are ASCII only,
// whatever the locale, so the bytes of UTF-8 text pass unchanged.
#include <cstdint>
#include <string>
#include <string_view>

namespace textutil {

inline unsigned char lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? (unsigned char)(c - 'A' + 'a') : c; }
inline unsigned char upper(unsigned char c) { return c >= 'a' && c <= 'z' ? (unsigned char)(c - 'a' + 'A') : c; }

inline std::string lower(std::string s)
{
    for (char& c : s)
        c = char(lower((unsigned char)c));
    return s;
}

inline std::string upper(std::string s)
{
    for (char& c : s)
        c = char(upper((unsigned char)c));
    return s;
}

// Without the white space (blanks, tabs, line ends, \v, \f) at both ends.
inline std::string trim(const std::string& s)
{
    const char* blanks = " \t\r\n\v\f";
    size_t a = s.find_first_not_of(blanks);
    if (a == std::string::npos)
        return {};
    return s.substr(a, s.find_last_not_of(blanks) - a + 1);
}

// The part of a path after its last '/', or the whole path.
inline std::string base_name(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What a bare name's folder is: none, or the current one.
enum class BareName { Empty, Dot };

// The part of a path before its last '/' ("/" for a name at the root).
inline std::string folder_name(const std::string& path, BareName bare)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return bare == BareName::Dot ? "." : "";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Where a path's extension begins: its last '.' when no '/' follows it (a
// dot in a folder name is no extension), else npos.
inline size_t extension_dot(const std::string& path)
{
    size_t dot = path.rfind('.');
    size_t slash = path.rfind('/');
    return dot != std::string::npos && (slash == std::string::npos || dot > slash) ? dot : std::string::npos;
}

// A byte that continues a UTF-8 sequence.
inline bool utf8_cont(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence of 2 to 4 bytes at s[i]
// (no overlong form, surrogate or value past U+10FFFF), 0 when none is there.
size_t utf8_length(std::string_view s, size_t i);

// The code point at s[*i], moving *i past it. Lenient, for our own texts:
// the lead byte sets the length, a stray byte reads as its own value.
uint32_t utf8_next(std::string_view s, size_t* i);

// Whose rules a text is shown by. Both show every other byte as \xNN.
enum class Escape {
    Window, // well-formed UTF-8, printable ASCII, the tab and the backslash
    Terminal, // well-formed UTF-8 but C1 controls, printable ASCII but the backslash
};

// The text with what cannot be shown as itself written as \xNN.
std::string printable(std::string_view s, Escape rules);

} // namespace textutil
