#pragma once
// Disassembly of a whole binary image into NASM source that assembles and
// links back into the same bytes, with a rebuild that proves it.
#include "base/linkopts.h"
#include "elf/binimage.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class BinImage;

namespace reasm {

// Why a conversion is not verified: what stopped the check, or what was
// done instead of it.
enum class Why {
    None,      // verified, or nothing was checked
    Format,    // an image kind no source rebuilds: a listing to read
    Compiled,  // a C program that is not built again
    Rebuilt,   // a C program built again through cc: nothing to compare
    Unproven,  // rebuilt so, but numbers of the original that may be addresses stay
    Build,     // the rebuild failed
    Timeout,   // a tool's time limit ended the rebuild
    Missing,   // the build lacks a tool or library (why_detail: which)
    Differs,   // the rebuild gave other bytes
    Truncated, // the file lacks bytes the image states
    System,    // the system stopped the build (why_detail: its reason)
};

struct Result {
    std::string source;     // heading comment lines, a blank line, then the emitted text
    bool buildable = false; // the source is meant to be built again
    bool verified = false;  // a rebuild produced exactly the bytes of the image
    int as_bytes = 0;       // instructions written as "db" because NASM encodes them differently
    Why why = Why::None;
    std::string why_detail; // Missing and System: what the word is followed by
    tc::LinkOpts link;      // what the source needs to be linked again
    int rejected = 0;       // of as_bytes: instructions whose spelling NASM rejected
    uint64_t code_bytes = 0;   // file bytes of the code sections
    uint64_t code_as_data = 0; // of those, bytes not written as instructions
    int unproven = 0;          // numbers the source keeps that are addresses of the original
};

// The word a reason is printed as: "" for None, "format", "compiled",
// "rebuilt", "unproven", "build", "timeout", "missing:", "differs",
// "truncated", and "" for System, whose detail says it all.
std::string_view why_word(Why why);
// The word followed by the detail ("missing:nasm", the system's reason).
std::string why_text(const Result& r);

// Where a source goes piece by piece instead of into Result::source.
using Sink = std::function<void(std::string_view)>;

// Converts the image; with verify the source is rebuilt and compared (at
// most eight builds). Every outcome is reported through the result. With
// `out` the source is handed over in pieces as it is read back, so a text
// many times the input is never held whole.
Result disassemble(const BinImage& image, bool verify, const Sink& out = {});

// The memory a conversion of a file of this size may take at most; more
// than the machine has is refused before starting.
uint64_t memory_needed(uint64_t file_size);

// ---- names ----------------------------------------------------------------

// The longest name the source keeps.
constexpr size_t kMaxNameLength = 4000;
// 1 to kMaxNameLength characters of letters, digits and "_$#@~.?", not
// starting with a digit, "$", "#", "@", "~" or ".".
bool usable_name(const std::string& name);
// A register, size word, NASM keyword or instruction mnemonic, in any case.
bool reserved(const std::string& name);
// The name as NASM must see it: "$" in front of a reserved word.
std::string nasm_name(const std::string& name);
// A library function that never returns to its caller.
bool no_return(const std::string& name);
// A function or object that the C runtime supplies to every C program.
using elf::c_runtime_name;
// Upper-case hexadecimal without prefix ("%llX").
std::string hex(uint64_t value);
// Blanks up to 40 characters, or a single blank after a longer text.
std::string pad(const std::string& text);

} // namespace reasm
