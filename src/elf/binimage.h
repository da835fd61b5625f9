#pragma once
// One binary file in memory: its bytes, recognised format, sections and
// symbols, with address/offset mapping, patching and saving.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace elf {
// A function, object or marker that the C runtime or the linker gives every
// program ("_start", "_edata", "__bss_start", "__x86.get_pc_thunk.bx"...).
bool c_runtime_name(const std::string& name);
} // namespace elf

class BinImage {
public:
    enum Kind : int {
        Raw = 0,
        Elf32 = 1,
        Elf64 = 2,
        Pe32 = 3,
        Pe64 = 4,
        Com = 5,
        Mz = 6,
    };

    struct Section {
        std::string name;
        uint64_t addr = 0;   // virtual address; 0 when not mapped into memory
        uint64_t offset = 0; // file offset
        uint64_t size = 0;   // bytes present in the file (0 when the stated range lies outside it)
        bool exec = false;
        bool write = false;
        bool in_file = false;
    };

    struct Symbol {
        uint64_t addr = 0;
        uint64_t size = 0; // 0 when the file gives none
        std::string name;  // at most 4096 characters
        bool func = false;
        bool section_end = false; // its value is the end of the section that defines it
    };

    struct CodeRange {
        std::string name;
        uint64_t addr = 0;
        uint64_t off = 0;
        uint64_t size = 0;
    };

    // Files beyond this are refused by load.
    static constexpr uint64_t kMaxFileSize = uint64_t(256) << 20;

    // Failure words of load: "open", "size" (beyond kMaxFileSize), "read",
    // or files::kNotRegular for a FIFO, device, socket or folder, refused
    // before a byte is read. The image is unchanged on failure.
    bool load(const std::string& path, std::string* err = nullptr);
    bool load_bytes(std::vector<uint8_t> bytes, const std::string& name);
    void clear();

    const char* kind_name() const;
    void set_raw_view(int bits, uint64_t base);

    bool addr_to_off(uint64_t addr, uint64_t* off) const;
    bool off_to_addr(uint64_t off, uint64_t* addr) const;

    bool read(uint64_t addr, uint8_t* buf, size_t n) const;
    bool write(uint64_t addr, const uint8_t* buf, size_t n);
    bool write_off(uint64_t off, const uint8_t* buf, size_t n);

    // The name of an address: a symbol that starts there, else (unless
    // `exact`) "name+0x10" inside a symbol. A symbol without a size reaches
    // at most 4095 bytes and never into another section. The names that the
    // dynamic-linking tables prove (`m_linkage`) count like symbols.
    std::string symbol_at(uint64_t addr, bool exact) const;
    // Of the names [first, last) that share one address, the one every
    // place that shows a single name uses: the program's own before one the
    // C runtime or the linker gives every program, else the first in the
    // file's order. Null for an empty range.
    static const Symbol* chosen(const Symbol* first, const Symbol* last);
    // The symbol chosen at exactly `addr`, or null.
    const Symbol* symbol_starting(uint64_t addr) const;
    bool find_symbol(const std::string& name, uint64_t* addr) const;

    std::vector<CodeRange> code_ranges() const;

    // Writes through files::write_copy where a link at the path points,
    // keeping the file's mode; a device, FIFO or folder is refused. On
    // failure `err` tells why.
    bool save(const std::string& path, std::string* err = nullptr);

    std::string m_path;
    std::vector<uint8_t> m_data;
    Kind m_kind = Raw;
    int m_bits = 64;
    uint64_t m_entry = 0;
    uint64_t m_base = 0;
    bool m_dirty = false;
    std::vector<Section> m_sections;
    std::vector<Symbol> m_symbols;
    // What an ELF program's relocations prove, sorted by address: a GOT slot
    // that the loader fills with a symbol's value is "name@got", a PLT stub
    // that jumps through such a slot "name@plt" (with its size).
    std::vector<Symbol> m_linkage;
    // Why a file that begins like an ELF program is shown as raw bytes
    // ("header cut short, 30 of 64 bytes"); empty otherwise.
    std::string m_raw_why;

private:
    void parse();
    bool parse_elf();
    // Why parse_elf gave up on a file with the ELF magic.
    std::string elf_fault() const;
    bool parse_pe();
    void parse_mz();
};
