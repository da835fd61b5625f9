#pragma once
// The one reader of ELF headers and the one check of a file's magic. Every
// field is tested against the file's size before it is read; a table entry
// counts only when all its bytes are in the file, and a table stops at the
// first entry the file cuts short.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace elf {

// What a file's first bytes say it is: an ELF file ("\x7F" "ELF"), or a
// DOS program ("MZ" and room for its 64-byte header). `FirstTwo` asks only
// whether a file starts like one (to open it as a binary, not to read it).
enum class Magic { None, Elf, Mz };
enum class Match { Whole, FirstTwo };
Magic magic(const uint8_t* bytes, size_t n, Match match = Match::Whole);

// 32 or 64 for a little-endian ELF file of either class, 0 for anything else.
int bits(const uint8_t* bytes, size_t n);

// Little-endian fields of a file in memory, each tested against its size.
struct Fields {
    Fields(const std::vector<uint8_t>& data) : bytes(data.data()), size(data.size()) {}
    Fields(const uint8_t* b, uint64_t n) : bytes(b), size(n) {}
    const uint8_t* bytes;
    uint64_t size;

    bool has(uint64_t off, uint64_t width) const { return off <= size && width <= size - off; }
    bool get(uint64_t off, unsigned width, uint64_t* out) const;
    // NUL-terminated text cut at `max` characters and at the end of the file.
    std::string cstr(uint64_t off, size_t max) const;
};

// off + i * step without wrapping; UINT64_MAX (never inside a file) on overflow.
uint64_t table_pos(uint64_t off, uint64_t i, uint64_t step);

constexpr size_t kMaxSectionName = 256;

constexpr uint32_t kShtNote = 7;
constexpr uint32_t kShtNobits = 8;
constexpr uint32_t kShtRelr = 19;
constexpr uint64_t kShfWrite = 0x1;
constexpr uint64_t kShfAlloc = 0x2;
constexpr uint64_t kShfTls = 0x400;
constexpr uint32_t kPtLoad = 1;
constexpr uint32_t kPtDynamic = 2;
constexpr uint32_t kPtInterp = 3;
constexpr uint32_t kPtTls = 7;
constexpr uint32_t kPtGnuStack = 0x6474E551;
constexpr uint32_t kPtGnuRelro = 0x6474E552;

struct Section {
    std::string name; // at most kMaxSectionName characters
    uint32_t type = 0;
    uint64_t flags = 0;
    uint64_t addr = 0;
    uint64_t off = 0;
    uint64_t size = 0; // as the header states it, even past the end of the file
    uint64_t align = 0;
    uint32_t link = 0;
};

struct Segment {
    uint32_t type = 0;
    uint32_t flags = 0;
    uint64_t off = 0;
    uint64_t vaddr = 0;
    uint64_t filesz = 0;
    uint64_t memsz = 0;
    uint64_t align = 0;
};

struct Headers {
    int bits = 0; // 0: not an ELF file we read; nothing below is set
    bool has_entry = false;
    uint64_t entry = 0;
    bool whole = false; // the file header is in the file, so the tables were looked for
    uint64_t shnum = 0; // entries the file header states: 16-bit, so a table holds at most 65535
    uint64_t phnum = 0;
    std::vector<Section> sections; // table order, the null entry too
    std::vector<Segment> segments;
    uint64_t missing = 0; // bytes that the headers place past the end of the file
};

Headers read(const std::vector<uint8_t>& data);
Headers read(const uint8_t* data, uint64_t size);
// The headers of an ELF file on disk, its contents left unread: only the
// pages that hold the headers and the section names are ever loaded. For a
// file of our own that nothing changes meanwhile: one cut short while it
// is read would fault.
Headers read_file(const std::string& path);

} // namespace elf
