#pragma once
// Parsers for what the tools leave behind: NASM listings, the messages of
// nasm, ld and cc, and the linker's map.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tc {

// What a diagnostic tells: a tool's message, or what stood in the build's
// way before a tool could say anything.
enum class DiagKind {
    Message,       // a tool's message, in msg
    MissingTool,   // what: "nasm", "ld", "cc", or "crt32" for the 32-bit C runtime
    MissingLib,    // what: the library as the link options name it
    MissingSource, // what: a further source that cannot be read
    CannotRead,    // the source itself, in file
    CannotWrite,   // what: why the output (in file) cannot be written
    TimedOut,      // what: the tool ("nasm", "ld", "cc") that its time limit (limit_ms) ended
    ToolFailed,    // what: the tool that could not start or that a signal ended; msg: the system's reason
};

struct Diag {
    int line = 0;      // 1-based source line, 0 when there is none
    bool error = true; // false for a warning
    std::string file;
    std::string msg;   // a tool's message text
    DiagKind kind = DiagKind::Message;
    std::string what;  // see DiagKind
    int limit_ms = 0;  // TimedOut: the limit that ended the tool
};

// A diagnostic as the command line shows it: a tool's message as it is,
// the others as a short code ("missing:nasm", "missing:lib:m",
// "missing-source:<path>", "cannot read", "cannot write: <why>",
// "time limit: nasm ended after 30 s", "ld: ended by SIGXFSZ (File size
// limit exceeded)").
std::string diag_text(const Diag& d);
// Whole seconds of a time limit, rounded up, as the messages give it.
std::string limit_seconds(int limit_ms);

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
