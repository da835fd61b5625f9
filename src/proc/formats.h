#pragma once
// Output formats of a build and the small text helpers for NASM sources and
// option lists that the parsers, the link step and the build share.
#include "base/textutil.h"

#include <string>
#include <vector>

namespace tc {

// Output format of a build; the values are persisted through format_key.
enum class Format {
    Auto = 0,
    Elf64 = 1,
    Elf32 = 2,
    Bin = 3,
};

const char* format_key(Format fmt);
Format format_from_key(const std::string& key);

// The line before its comment, with quoted strings blanked out.
std::string code_part(const std::string& line);
using textutil::trim;
// Splits at commas and white space, and also at ':' when `colon` is true.
std::vector<std::string> words(const std::string& s, bool colon);
// A list of folders: split at blanks, commas and ':', except inside double
// or single quotes, which keep a folder with blanks whole and are dropped.
std::vector<std::string> folders(const std::string& s);

} // namespace tc
