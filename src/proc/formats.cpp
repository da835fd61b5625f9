// Output formats and the small text helpers the parsers and the build share.
#include "proc/formats.h"

#include "base/split.h"

#include <string_view>

namespace tc {

const char* format_key(Format fmt)
{
    switch (fmt) {
    case Format::Elf64:
        return "elf64";
    case Format::Elf32:
        return "elf32";
    case Format::Bin:
        return "bin";
    default:
        return "auto";
    }
}

Format format_from_key(const std::string& key)
{
    if (key == "elf64")
        return Format::Elf64;
    if (key == "elf32")
        return Format::Elf32;
    if (key == "bin")
        return Format::Bin;
    return Format::Auto;
}

namespace {

// Option lists: white space and commas separate, and ':' too in a list of
// folders.
constexpr std::string_view kList = " \t\r\n\v\f,";
constexpr std::string_view kListColon = " \t\r\n\v\f,:";

} // namespace

std::string code_part(const std::string& line)
{
    std::string out;
    out.reserve(line.size());
    char quote = 0;
    for (char c : line) {
        if (quote) {
            if (c == quote)
                quote = 0;
            out += ' ';
            continue;
        }
        if (c == ';')
            break;
        if (c == '"' || c == '\'' || c == '`') {
            quote = c;
            out += ' ';
            continue;
        }
        out += c;
    }
    return out;
}

std::vector<std::string> words(const std::string& s, bool colon)
{
    return split::words(s, colon ? kListColon : kList, split::Quotes::Plain);
}

std::vector<std::string> folders(const std::string& s)
{
    return split::words(s, kListColon, split::Quotes::Group);
}

} // namespace tc
