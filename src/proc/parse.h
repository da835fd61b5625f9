#pragma once
// Parsers for what the tools leave behind: NASM listings, the messages of
// nasm, ld and cc, and the linker's map.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tc {

struct Diag {
    int line = 0;      // 1-based source line, 0 when there is none
    bool error = true; // false for a warning
    std::string file;
    std::string msg;   // message text, or a machine code such as "missing:nasm"
};

// One run of bytes in a NASM listing.
struct ListEntry {
    int line = 0;
    std::string section;
    uint64_t offset = 0;
    uint32_t len = 0;
};

std::vector<ListEntry> parse_listing(const std::string& text);
// The same for a listing file, read in blocks; each entry goes to fn as
// soon as it is complete. False when the file cannot be read.
bool read_listing(const std::string& path, const std::function<void(const ListEntry&)>& fn);
std::vector<Diag> parse_diags(const std::string& output);
// From a linker map ("-Map"): the address at which each section of
// `object` (named exactly as on the link command) was placed, keyed by the
// lower-cased section name.
std::map<std::string, uint64_t> object_sections(const std::string& map_text, const std::string& object);

} // namespace tc
