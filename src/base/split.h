#pragma once
// Splitting a line of words: link options, folder lists, a program's
// arguments, a console command. One splitter; the callers differ only in
// what separates words and what a quote does.
#include <string>
#include <string_view>
#include <vector>

namespace split {

// White space: blanks, tabs, line ends, \v and \f.
inline constexpr std::string_view kBlanks = " \t\r\n\v\f";

// What a double or single quote does.
enum class Quotes {
    Plain,        // nothing: it is a character like any other
    Group,        // up to the same quote, separators are text; the quotes go
    GroupOrEmpty, // the same, and "" alone is an empty word, as a shell reads it
    Apart,        // a word of its own up to the same quote, the quotes kept
};

// The words of `s` between runs of the `separators`; empty words are left
// out but for GroupOrEmpty's "". An unclosed quote runs to the end.
std::vector<std::string> words(std::string_view s, std::string_view separators, Quotes quotes);

// Calls fn with each line of `text`, without its '\n'; a last line
// without one counts, an empty text has none.
template<typename Fn>
void for_each_line(std::string_view text, Fn fn)
{
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos)
            nl = text.size();
        fn(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
}

} // namespace split
