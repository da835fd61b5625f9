/*
 * Loads a whole executable into memory and works out its format: ELF, PE, DOS MZ, a .COM file
 * recognised by its extension, or raw bytes. parse() resets every derived field and dispatches on
 * the magic bytes to parse_elf, parse_pe or parse_mz. These fill the section list, the
 * address-sorted symbols, the GOT slot names in m_linkage, the entry point and the code width.
 * Address-to-offset lookups and reads and writes by address all go through map_run, which gives
 * the file offset and the length of the run that stays in one mapping. Edits change m_data in
 * place and set m_dirty until save writes the image out; header counts and table sizes are capped
 * so a malformed file bounds the work and memory.
 */
#include "elf/binimage.h"

#include "elf/elf_read.h"
#include "base/files.h"
#include "base/l10n.h"
#include "base/numfmt.h"
#include "base/textutil.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kMaxSymbolName = 4096; // mangled C++ names run long
// Upper bound on section and program header counts; a larger count makes parse_elf drop that whole
// table.
constexpr uint64_t kMaxHeaders = 4095;
// Entries read from any one symbol or relocation table, whatever size its header claims.
constexpr uint64_t kMaxSymbolsPerTable = 200000;
// A file has at most one static and one dynamic symbol table, so twice the
// per-table cap bounds what a hostile file with thousands of tables that all
// point at the same entries could make us allocate.
constexpr uint64_t kMaxSymbolsTotal = 2 * kMaxSymbolsPerTable;
// PE section headers read at most; a larger count is cut to this.
constexpr uint64_t kMaxPeSections = 96;

// True for a section with bytes in the file and a load address; parse_elf gives non-allocated
// sections address 0, so they never map.
bool is_mapped(const BinImage::Section& s)
{
    return s.in_file && s.addr != 0 && s.size != 0;
}

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Relocation kinds that fill a GOT slot with a symbol's address or one of
// its thread-local offsets, for x86-64 and i386.
bool names_slot(unsigned type, bool is64)
{
    if (is64) // 64, GLOB_DAT, JUMP_SLOT, DTPMOD64, DTPOFF64, TPOFF64
        return type == 1 || type == 6 || type == 7 || type == 16 || type == 17 || type == 18;
    // 32, GLOB_DAT, JMP_SLOT, TLS_TPOFF, TLS_DTPMOD32, TLS_DTPOFF32, TLS_TPOFF32
    return type == 1 || type == 6 || type == 7 || type == 14 || type == 35 || type == 36 || type == 37;
}

// Every GOT slot a dynamic relocation fills with a named symbol's value, as
// "name@got" of the slot's size. A slot an indirect function's resolver
// fills (IRELATIVE: no symbol, the resolver's address as addend, or as the
// slot's content in REL tables) is named after that function.
void read_got_names(const elf::Fields& r, const std::vector<elf::Section>& shdrs, const std::vector<BinImage::Section>& secs,
    bool is64, std::vector<BinImage::Symbol>* out)
{
    // Relocations come in address order, so the last section found mostly
    // holds the next slot too.
    const BinImage::Section* last = nullptr;
    // Returns the section holding address a only when its name begins with .got, so relocations
    // that patch other data are skipped; the cached section is tried first and replaced on a miss.
    auto got_section = [&](uint64_t a) -> const BinImage::Section* {
        auto inside = [a](const BinImage::Section& s) { return s.addr != 0 && a >= s.addr && a - s.addr < s.size; };
        if (!last || !inside(*last)) {
            last = nullptr;
            for (const auto& s : secs)
                if (inside(s)) {
                    last = &s;
                    break;
                }
        }
        return last && starts_with(last->name, ".got") ? last : nullptr;
    };
    // Slot and field width: 8 bytes for ELF64, 4 for ELF32; the two lines below give the symbol
    // entry size and the IRELATIVE type number for the same width.
    const unsigned w = is64 ? 8 : 4;
    const uint64_t sym_size = is64 ? 24 : 16;
    const unsigned irelative = is64 ? 37 : 42;
    std::vector<std::pair<uint64_t, uint64_t>> resolved; // slot, resolver
    // Tables that all point at the same entries are read up to the cap of
    // the symbol tables, so a crafted file cannot make us read them for long.
    uint64_t total = 0;
    // Only relocation sections (type 4 with an addend, type 9 without) whose link names an
    // existing section are read; the linked section is the symbol table.
    for (const elf::Section& rel : shdrs) {
        if ((rel.type != 4 && rel.type != 9) || rel.link >= shdrs.size())
            continue;
        const elf::Section& symtab = shdrs[rel.link];
        // Without a symbol table and its string table, only resolver-filled slots can get names.
        const bool named = (symtab.type == 11 || symtab.type == 2) && symtab.link < shdrs.size();
        const uint64_t strings = named ? shdrs[symtab.link].off : 0;
        // Entry size is offset and info, plus an addend for type 4: 24 bytes for a 64-bit type 4
        // table, 8 for a 32-bit type 9 table.
        const uint64_t es = (rel.type == 4 ? 3 : 2) * w;
        const uint64_t count = std::min(rel.size / es, kMaxSymbolsPerTable);
        // total runs across all tables and stops the walk at kMaxSymbolsTotal; a failed read ends
        // only the current table.
        for (uint64_t i = 0; i < count && total < kMaxSymbolsTotal; ++i, ++total) {
            uint64_t p = elf::table_pos(rel.off, i, es), where = 0, info = 0, name = 0;
            if (!r.get(p, w, &where) || !r.get(p + w, w, &info))
                break;
            // 64-bit info 0x500000007 gives symbol 5 and type 7; 32-bit info 0x507 gives the same
            // pair.
            const uint64_t sym = is64 ? info >> 32 : info >> 8;
            const unsigned type = unsigned(is64 ? info & 0xFFFFFFFF : info & 0xFF);
            const BinImage::Section* got = got_section(where);
            if (!got)
                continue;
            // The resolver's address is the addend for type 4; for type 9 it is the value already
            // stored in the slot, read at the section's file offset plus the slot's distance from
            // the section start.
            if (type == irelative && sym == 0) {
                uint64_t resolver = 0;
                if (rel.type == 4 ? r.get(p + 2 * w, w, &resolver)
                                  : got->in_file && r.get(got->offset + (where - got->addr), w, &resolver))
                    resolved.push_back({ where, resolver });
                continue;
            }
            // Skips relocations naming no symbol or of a kind that does not fill a slot, and
            // guards strings + name against wrapping.
            if (!named || sym == 0 || !names_slot(type, is64)
                || !r.get(elf::table_pos(symtab.off, sym, sym_size), 4, &name) || name > UINT64_MAX - strings)
                continue;
            std::string text = r.cstr(strings + name, kMaxSymbolName);
            if (!text.empty())
                out->push_back({ where, w, text + "@got", false });
        }
    }
    if (resolved.empty())
        return;
    // The indirect function at each resolver's address (the resolver's own
    // name, such as strcpy_ifunc, only when there is none).
    std::map<uint64_t, std::pair<std::string, bool>> functions; // name, of an indirect function
    // One empty entry per distinct resolver address, so the symbol scan below can look values up.
    for (const auto& [slot, resolver] : resolved)
        functions[resolver];
    total = 0;
    for (const elf::Section& table : shdrs) {
        if ((table.type != 2 && table.type != 11) || table.link >= shdrs.size())
            continue;
        const uint64_t strings = shdrs[table.link].off;
        const uint64_t count = std::min(table.size / sym_size, kMaxSymbolsPerTable);
        // Entry 0 of each symbol table is skipped, as in parse_elf.
        for (uint64_t i = 1; i < count && total < kMaxSymbolsTotal; ++i, ++total) {
            const uint64_t p = elf::table_pos(table.off, i, sym_size);
            uint64_t name = 0, value = 0, info = 0;
            // The 64-bit layout has info at byte 4 and value at byte 8; the 32-bit one has value
            // at 4 and info at 12.
            if (!r.get(p, 4, &name) || !r.get(is64 ? p + 4 : p + 12, 1, &info) || !r.get(is64 ? p + 8 : p + 4, w, &value))
                break;
            auto it = functions.find(value);
            const bool ifunc = (info & 0xF) == 10;
            // The first function-type name at a resolver address is kept, but an indirect-function
            // symbol replaces it; once an indirect-function name is stored, later matches are
            // ignored. Other symbol types never name a slot.
            if (it == functions.end() || it->second.second || (!ifunc && (info & 0xF) != 2)
                || (!ifunc && !it->second.first.empty()) || name > UINT64_MAX - strings)
                continue;
            std::string text = r.cstr(strings + name, kMaxSymbolName);
            if (!text.empty())
                it->second = { std::move(text), ifunc };
        }
    }
    // Slots whose resolver got no name are left out.
    for (const auto& [slot, resolver] : resolved)
        if (!functions[resolver].first.empty())
            out->push_back({ slot, w, functions[resolver].first + "@got", false });
}

} // namespace

// Reads the whole file and hands it to load_bytes; err receives a short word (or
// files::kNotRegular) naming the step that failed.
bool BinImage::load(const std::string& path, std::string* err)
{
    auto fail = [&](const char* word) {
        if (err)
            *err = word;
        return false;
    };
    uint64_t size = 0;
    int why = 0;
    int fd = files::open_read(path, &size, &why);
    if (fd < 0)
        return fail(why == files::kNotRegularError ? files::kNotRegular : "open");
    // Refuses anything above kMaxFileSize before the buffer is allocated.
    if (size > kMaxFileSize) {
        ::close(fd);
        return fail("size");
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    size_t got = 0;
    // read may return fewer bytes than asked, so it loops; EINTR retries, and an error or end of
    // file before size bytes stops it, which the check below reports as "read".
    while (got < bytes.size()) {
        ssize_t r = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += size_t(r);
    }
    ::close(fd);
    if (got != bytes.size())
        return fail("read");
    return load_bytes(std::move(bytes), path);
}

// Takes ownership of the bytes and parses them; any content is accepted, so this always returns
// true, unrecognised data becoming a Raw image.
bool BinImage::load_bytes(std::vector<uint8_t> bytes, const std::string& name)
{
    clear();
    m_path = name;
    m_data = std::move(bytes);
    parse();
    return true;
}

// Resets to an empty Raw 64-bit image with no path and no unsaved changes.
void BinImage::clear()
{
    m_path.clear();
    m_data.clear();
    m_kind = Raw;
    m_bits = 64;
    m_entry = 0;
    m_base = 0;
    m_dirty = false;
    m_sections.clear();
    m_symbols.clear();
    m_linkage.clear();
    m_raw_why.clear();
}

const char* BinImage::kind_name() const
{
    switch (m_kind) {
    case Elf32: return "ELF32";
    case Elf64: return "ELF64";
    case Pe32: return "PE32";
    case Pe64: return "PE32+";
    case Com: return "DOS .COM";
    case Mz: return "DOS MZ";
    default: return "RAW";
    }
}

// Sets the code width for formats that carry none; base and entry follow only for Raw, since Com
// and Mz fix their own addresses. ELF and PE images are left unchanged.
void BinImage::set_raw_view(int bits, uint64_t base)
{
    if (m_kind != Raw && m_kind != Com && m_kind != Mz)
        return;
    m_bits = bits;
    if (m_kind == Raw) {
        m_base = base;
        m_entry = base;
    }
}

// Every derived field is reset first, so calling this again on the same bytes and path gives the
// same result.
void BinImage::parse()
{
    m_sections.clear();
    m_symbols.clear();
    m_linkage.clear();
    m_raw_why.clear();
    m_entry = 0;
    m_kind = Raw;
    m_bits = 64;
    m_base = 0;

    const size_t n = m_data.size();
    const elf::Magic magic = elf::magic(m_data.data(), n);
    if (magic == elf::Magic::Elf) {
        if (parse_elf())
            return;
        // Sets the kind only; the extension check below still runs.
        m_kind = Raw; // keeps the width and entry the ELF attempt found
        m_raw_why = elf_fault();
    } else if (magic == elf::Magic::Mz) {
        // A file with the MZ magic is tried as PE first, falls back to plain MZ, and never reaches
        // the extension check.
        if (!parse_pe())
            parse_mz();
        return;
    }

    std::string ext;
    size_t dot = textutil::extension_dot(m_path);
    if (dot != std::string::npos)
        ext = m_path.substr(dot + 1);
    for (char& c : ext)
        c = char(tolower(static_cast<unsigned char>(c)));
    // A .COM image sits at 0x100, so 0xFF00 bytes is the most that ends at or below 0x10000; the
    // whole file becomes one section there.
    if (ext == "com" && n <= 0xFF00) {
        m_kind = Com;
        m_bits = 16;
        m_entry = 0x100;
        m_base = 0x100;
        m_sections.push_back({ ".com", 0x100, 0, n, true, true, true });
    }
}

// Explains why a file with the ELF magic was rejected, checking the class byte, then the byte
// order, then the length; each message fits the 96-byte buffer.
std::string BinImage::elf_fault() const
{
    const size_t n = m_data.size();
    const uint8_t* b = m_data.data();
    char why[96];
    if (n >= 5 && b[4] != 1 && b[4] != 2)
        snprintf(why, sizeof why, "ELF header of no known class (byte 4 is %u, not 1 or 2)", unsigned(b[4]));
    else if (n >= 6 && b[5] != 1)
        snprintf(why, sizeof why, "ELF header not little-endian (byte 5 is %u, not 1)", unsigned(b[5]));
    else if (n < 5)
        snprintf(why, sizeof why, "ELF header cut short, %zu bytes", n);
    else
        snprintf(why, sizeof why, "ELF header cut short, %zu of %u bytes", n, b[4] == 1 ? 52u : 64u);
    return why;
}

// Returns false when elf::read finds no header, no entry, or a file too short for its headers,
// leaving whatever width and entry were set so far for parse to keep.
bool BinImage::parse_elf()
{
    const elf::Headers h = elf::read(m_data);
    if (!h.bits)
        return false;
    const bool is64 = h.bits == 64;
    m_kind = is64 ? Elf64 : Elf32;
    m_bits = h.bits;
    // An x32 program: 32-bit ELF (and pointers) with x86-64 code.
    constexpr uint64_t kMachineX86_64 = 62;
    uint64_t machine = 0;
    // Byte 18 holds the machine number; a 32-bit file for x86-64 gets 64-bit code width.
    if (!is64 && elf::Fields { m_data }.get(18, 2, &machine) && machine == kMachineX86_64)
        m_bits = 64;
    if (!h.has_entry)
        return false;
    m_entry = h.entry;
    if (!h.whole)
        return false;
    const elf::Fields r { m_data };

    // A section table is all or nothing here: one the file cuts short, or
    // one longer than any linker writes, gives way to the segments.
    static const std::vector<elf::Section> none;
    // A count mismatch means the table was cut short; then shdrs is empty and the segment fallback
    // below takes over.
    const std::vector<elf::Section>& shdrs
        = h.sections.size() == h.shnum && h.shnum <= kMaxHeaders ? h.sections : none;
    for (const elf::Section& s : shdrs) {
        if (s.type == 0)
            continue;
        Section sec;
        sec.name = s.name;
        // Non-allocated sections get address 0, keeping them out of address mapping and lookups.
        sec.addr = (s.flags & elf::kShfAlloc) ? s.addr : 0;
        sec.offset = s.off;
        sec.size = s.size;
        sec.in_file = s.type != elf::kShtNobits;
        // A section whose bytes run past the file stays listed but with size 0, so it never maps.
        if (sec.in_file && !r.has(sec.offset, sec.size))
            sec.size = 0;
        sec.write = s.flags & 0x1;
        sec.exec = s.flags & 0x4;
        m_sections.push_back(std::move(sec));
    }

    const uint64_t es = is64 ? 24 : 16;
    uint64_t total = 0;
    // Type 2 tables are read before type 11, so at one address their names come first after the
    // stable sort.
    for (uint64_t table_type : { 2u, 11u }) {
        for (const elf::Section& s : shdrs) {
            if (s.type != table_type || s.link >= shdrs.size())
                continue;
            uint64_t strings = shdrs[s.link].off;
            uint64_t count = std::min(s.size / es, kMaxSymbolsPerTable);
            // total is shared by both passes, capping all symbols together at kMaxSymbolsTotal.
            for (uint64_t i = 1; i < count && total < kMaxSymbolsTotal; ++i, ++total) {
                uint64_t p = elf::table_pos(s.off, i, es);
                uint64_t st_name = 0, st_value = 0, st_size = 0, st_info = 0, st_shndx = 0;
                bool ok = is64
                    ? r.get(p, 4, &st_name) && r.get(p + 4, 1, &st_info) && r.get(p + 6, 2, &st_shndx) && r.get(p + 8, 8, &st_value) && r.get(p + 16, 8, &st_size)
                    : r.get(p, 4, &st_name) && r.get(p + 4, 4, &st_value) && r.get(p + 8, 4, &st_size) && r.get(p + 12, 1, &st_info) && r.get(p + 14, 2, &st_shndx);
                if (!ok)
                    break;
                unsigned type = st_info & 0xF;
                // Only symbol types 0 to 2 with a nonzero value are kept; the wrap check keeps
                // strings + st_name from overflowing.
                if (type > 2 || st_value == 0 || st_name > UINT64_MAX - strings)
                    continue;
                std::string name = r.cstr(strings + st_name, kMaxSymbolName);
                if (name.empty())
                    continue;
                // at_end marks a symbol whose value equals the end of its allocated, non-empty
                // section, so it points just past that section's bytes; the section index is
                // range-checked first.
                const bool at_end = st_shndx > 0 && st_shndx < shdrs.size() && shdrs[st_shndx].size
                    && (shdrs[st_shndx].flags & elf::kShfAlloc) && st_value == shdrs[st_shndx].addr + shdrs[st_shndx].size;
                m_symbols.push_back({ st_value, st_size, std::move(name), type == 2, at_end });
            }
        }
    }
    // Stable: names at one address keep the file's order, which the chooser
    // falls back on.
    std::stable_sort(m_symbols.begin(), m_symbols.end(), [](const Symbol& a, const Symbol& b) { return a.addr < b.addr; });
    // Needs m_sections filled, since GOT slots are matched against section names.
    read_got_names(r, shdrs, m_sections, is64, &m_linkage);
    std::stable_sort(m_linkage.begin(), m_linkage.end(), [](const Symbol& a, const Symbol& b) { return a.addr < b.addr; });

    // Program headers are used only when no section exists; each loadable segment whose bytes lie
    // in the file becomes a section named after its header index, such as LOAD2.
    if (m_sections.empty() && h.phnum <= kMaxHeaders) {
        for (size_t i = 0; i < h.segments.size(); ++i) {
            const elf::Segment& p = h.segments[i];
            if (p.type != elf::kPtLoad || !r.has(p.off, p.filesz))
                continue;
            char name[32];
            snprintf(name, sizeof name, "LOAD%zu", i);
            m_sections.push_back({ name, p.vaddr, p.off, p.filesz, bool(p.flags & 0x1), bool(p.flags & 0x2), true });
        }
    }
    return true;
}

// Follows the offset stored at 0x3C to the PE header; returns false unless the signature and a 32-
// or 64-bit optional header magic are there, so parse falls back to MZ.
bool BinImage::parse_pe()
{
    const elf::Fields r { m_data };
    uint64_t lfanew = 0, nsect = 0, opt_size = 0, magic = 0;
    if (m_data.size() < 64 || !r.get(0x3C, 4, &lfanew) || !r.has(lfanew, 4)
        || memcmp(m_data.data() + lfanew, "PE\0\0", 4) != 0
        || !r.get(lfanew + 6, 2, &nsect) || !r.get(lfanew + 20, 2, &opt_size) || !r.get(lfanew + 24, 2, &magic))
        return false;
    if (magic != 0x10B && magic != 0x20B)
        return false;
    const bool is64 = magic == 0x20B;
    m_kind = is64 ? Pe64 : Pe32;
    m_bits = is64 ? 64 : 32;

    uint64_t image_base = 0, entry_rva = 0;
    // The image base sits at a different offset in each optional header layout and is 8 bytes wide
    // in the 64-bit one.
    bool have_base = is64 ? r.get(lfanew + 48, 8, &image_base) : r.get(lfanew + 52, 4, &image_base);
    bool have_entry = r.get(lfanew + 40, 4, &entry_rva);
    // The entry is absolute: image base plus entry RVA, e.g. 0x400000 + 0x1234 = 0x401234; without
    // both fields the image stays PE but gets no sections.
    m_entry = image_base + entry_rva;
    if (!have_base || !have_entry)
        return true;

    // Section headers follow the optional header, 40 bytes each.
    uint64_t table = lfanew + 24 + opt_size;
    uint64_t count = std::min(nsect, kMaxPeSections);
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t p = table + i * 40;
        uint64_t vsize = 0, vaddr = 0, raw_size = 0, raw_ptr = 0, chars = 0;
        if (!r.has(p, 8) || !r.get(p + 8, 4, &vsize) || !r.get(p + 12, 4, &vaddr) || !r.get(p + 16, 4, &raw_size)
            || !r.get(p + 20, 4, &raw_ptr) || !r.get(p + 36, 4, &chars))
            break;
        Section sec;
        // The 8-byte name field need not end in a zero; cstr reads at most 8 bytes.
        sec.name = r.cstr(p, 8);
        sec.addr = image_base + vaddr;
        sec.offset = raw_ptr;
        sec.size = raw_size;
        // The file size is cut to a nonzero, smaller virtual size, so bytes past the virtual size
        // are not mapped; bytes outside the file leave size 0.
        if (vsize != 0 && vsize < sec.size)
            sec.size = vsize;
        if (!r.has(sec.offset, sec.size))
            sec.size = 0;
        sec.exec = chars & 0x20000000u;
        sec.write = chars & 0x80000000u;
        sec.in_file = true;
        m_sections.push_back(std::move(sec));
    }
    return true;
}

// Everything after the header is one code section at address 0; reads that fail leave their field
// at 0.
void BinImage::parse_mz()
{
    const elf::Fields r { m_data };
    m_kind = Mz;
    m_bits = 16;
    uint64_t paragraphs = 0, ip = 0, cs = 0;
    r.get(8, 2, &paragraphs);
    // The header size is counted in 16-byte paragraphs; a header covering the whole file leaves no
    // section and entry 0.
    uint64_t header = paragraphs * 16;
    if (header >= m_data.size())
        return;
    m_sections.push_back({ "code", 0, header, m_data.size() - header, true, true, true });
    r.get(0x14, 2, &ip);
    r.get(0x16, 2, &cs);
    // Segment times 16 plus offset, relative to the code start: cs 0x10, ip 0x20 gives 0x120.
    m_entry = cs * 16 + ip;
}

// The file offset of `addr` and how many bytes from there belong to the same
// mapping before another mapping takes over or the mapping ends.
static bool map_run(const BinImage& img, uint64_t addr, uint64_t* off, uint64_t* avail)
{
    // Raw maps the whole file from m_base: base 0x1000 and addr 0x1010 give offset 0x10 with the
    // rest of the file available.
    if (img.m_kind == BinImage::Raw) {
        if (addr < img.m_base || addr - img.m_base >= img.m_data.size())
            return false;
        *off = addr - img.m_base;
        *avail = img.m_data.size() - *off;
        return true;
    }
    // For Mz, addresses are offsets into the code section.
    if (img.m_kind == BinImage::Mz) {
        if (img.m_sections.empty() || addr >= img.m_sections[0].size)
            return false;
        *off = img.m_sections[0].offset + addr;
        *avail = img.m_sections[0].size - addr;
        return true;
    }
    const auto& secs = img.m_sections;
    // The first section in list order that holds addr is taken.
    for (size_t k = 0; k < secs.size(); ++k) {
        const auto& s = secs[k];
        if (!is_mapped(s) || addr < s.addr || addr - s.addr >= s.size)
            continue;
        uint64_t run = s.size - (addr - s.addr);
        // An earlier section that starts inside this run wins from its start on.
        for (size_t j = 0; j < k; ++j) {
            // Example: B (index 1) at 0x1F00, size 0x400, holds 0x1F80, but A (index 0) starts at
            // 0x2000, so the run is cut to 0x80 and the next lookup at 0x2000 lands in A.
            if (is_mapped(secs[j]) && secs[j].addr > addr)
                run = std::min(run, secs[j].addr - addr);
        }
        *off = s.offset + (addr - s.addr);
        *avail = run;
        return true;
    }
    return false;
}

bool BinImage::addr_to_off(uint64_t addr, uint64_t* off) const
{
    uint64_t o = 0, avail = 0;
    if (!map_run(*this, addr, &o, &avail))
        return false;
    *off = o;
    return true;
}

// Returns the address in the first mapped section whose file bytes include off; Raw and Mz use the
// same fixed mappings as map_run.
bool BinImage::off_to_addr(uint64_t off, uint64_t* addr) const
{
    if (m_kind == Raw) {
        if (off >= m_data.size())
            return false;
        *addr = m_base + off;
        return true;
    }
    if (m_kind == Mz) {
        if (m_sections.empty())
            return false;
        const Section& s = m_sections[0];
        if (off < s.offset || off - s.offset >= s.size)
            return false;
        *addr = off - s.offset;
        return true;
    }
    for (const Section& s : m_sections) {
        if (is_mapped(s) && off >= s.offset && off - s.offset < s.size) {
            *addr = s.addr + (off - s.offset);
            return true;
        }
    }
    return false;
}

// Copies chunk by chunk across mappings; returns false at the first unmapped byte, with the bytes
// before it already in buf.
bool BinImage::read(uint64_t addr, uint8_t* buf, size_t n) const
{
    size_t done = 0;
    while (done < n) {
        uint64_t off = 0, avail = 0;
        if (!map_run(*this, addr + done, &off, &avail))
            return false;
        size_t chunk = size_t(std::min<uint64_t>(avail, n - done));
        memcpy(buf + done, m_data.data() + off, chunk);
        done += chunk;
    }
    return true;
}

// The first pass checks that every byte maps, so a failed write changes nothing; the second
// copies, and its map_run calls go unchecked because the same addresses were just found mapped.
bool BinImage::write(uint64_t addr, const uint8_t* buf, size_t n)
{
    if (n == 0)
        return true;
    for (size_t done = 0; done < n;) {
        uint64_t off = 0, avail = 0;
        if (!map_run(*this, addr + done, &off, &avail))
            return false;
        done += size_t(std::min<uint64_t>(avail, n - done));
    }
    for (size_t done = 0; done < n;) {
        uint64_t off = 0, avail = 0;
        map_run(*this, addr + done, &off, &avail);
        size_t chunk = size_t(std::min<uint64_t>(avail, n - done));
        memcpy(m_data.data() + off, buf + done, chunk);
        done += chunk;
    }
    m_dirty = true;
    return true;
}

// Writes by file offset, even outside any section; the bound is written as n > size - off so it
// cannot overflow, and zero bytes leave the dirty flag alone.
bool BinImage::write_off(uint64_t off, const uint8_t* buf, size_t n)
{
    if (off > m_data.size() || n > m_data.size() - off)
        return false;
    if (n > 0) {
        memcpy(m_data.data() + off, buf, n);
        m_dirty = true;
    }
    return true;
}

namespace {

// The last symbol at or below `addr`, or null.
const BinImage::Symbol* last_at_or_below(const std::vector<BinImage::Symbol>& syms, uint64_t addr)
{
    // syms must be sorted by address; upper_bound finds the first symbol above addr, and the one
    // before it is the answer.
    auto it = std::upper_bound(syms.begin(), syms.end(), addr, [](uint64_t a, const BinImage::Symbol& s) { return a < s.addr; });
    return it == syms.begin() ? nullptr : &*(it - 1);
}

// The section an address lies in; one with file bytes wins over a
// zero-filled one laid over it (.tbss shares its addresses with what follows).
const BinImage::Section* section_of(const std::vector<BinImage::Section>& secs, uint64_t addr)
{
    // The first zero-filled section found, returned only if no section with file bytes holds addr.
    const BinImage::Section* nobits = nullptr;
    for (const auto& s : secs) {
        if (s.addr == 0 || addr < s.addr || addr - s.addr >= s.size)
            continue;
        if (s.in_file)
            return &s;
        if (!nobits)
            nobits = &s;
    }
    return nobits;
}

} // namespace

// Among the names in [first, last) at one address, the first that is not a C runtime helper name;
// if all are, the first; null for an empty range.
const BinImage::Symbol* BinImage::chosen(const Symbol* first, const Symbol* last)
{
    for (const Symbol* s = first; s != last; ++s)
        if (!elf::c_runtime_name(s->name))
            return s;
    return first == last ? nullptr : first;
}

namespace {

// The names at the address of `s` in the sorted `syms`, chosen among.
const BinImage::Symbol* chosen_like(const std::vector<BinImage::Symbol>& syms, const BinImage::Symbol* s)
{
    if (!s)
        return nullptr;
    // equal_range needs syms sorted by address and yields every name sharing the address of s.
    auto [lo, hi] = std::equal_range(syms.begin(), syms.end(), *s,
                                     [](const BinImage::Symbol& a, const BinImage::Symbol& b) { return a.addr < b.addr; });
    return BinImage::chosen(&*lo, &*lo + (hi - lo));
}

} // namespace

const BinImage::Symbol* BinImage::symbol_starting(uint64_t addr) const
{
    const Symbol* s = last_at_or_below(m_symbols, addr);
    return s && s->addr == addr ? chosen_like(m_symbols, s) : nullptr;
}

// With exact, only a name starting at addr is returned, else an empty string; otherwise a name
// inside which addr lies gets a +0x offset.
std::string BinImage::symbol_at(uint64_t addr, bool exact) const
{
    const Symbol* s = chosen_like(m_symbols, last_at_or_below(m_symbols, addr));
    if (s && s->addr == addr)
        return s->name;
    const Symbol* l = chosen_like(m_linkage, last_at_or_below(m_linkage, addr));
    // A GOT name covers only its slot, at least one byte: slot 0x4000 of size 8 covers 0x4000 to
    // 0x4007.
    if (l && addr - l->addr >= std::max<uint64_t>(l->size, 1))
        l = nullptr;
    if (s) {
        uint64_t d = addr - s->addr;
        // A sized symbol covers its size; a sizeless one covers up to 4095 bytes past it within
        // the same section. main at 0x1000, size 0x40, with addr 0x1010, gives main+0x10.
        bool inside = s->size ? d < s->size : d <= 4095 && section_of(m_sections, s->addr) == section_of(m_sections, addr);
        // A GOT slot lying between the symbol and addr is nearer, so it wins.
        if (!inside || (l && l->addr > s->addr))
            s = nullptr;
    }
    if (l && !s && l->addr == addr)
        return l->name;
    const Symbol* in = s ? s : l;
    if (exact || !in)
        return {};
    char buf[32];
    snprintf(buf, sizeof buf, "+0x%llx", static_cast<unsigned long long>(addr - in->addr));
    return in->name + buf;
}

// Linear scan; the first match in address order is returned.
bool BinImage::find_symbol(const std::string& name, uint64_t* addr) const
{
    for (const Symbol& s : m_symbols) {
        if (s.name == name) {
            *addr = s.addr;
            return true;
        }
    }
    return false;
}

// The whole file for Raw; otherwise each executable section with file bytes, or the whole file at
// address 0 when there is none.
std::vector<BinImage::CodeRange> BinImage::code_ranges() const
{
    std::vector<CodeRange> out;
    if (m_kind == Raw) {
        if (!m_data.empty())
            out.push_back({ "", m_base, 0, m_data.size() });
        return out;
    }
    for (const Section& s : m_sections) {
        if (s.exec && s.in_file && s.size != 0)
            out.push_back({ s.name, s.addr, s.offset, s.size });
    }
    if (out.empty() && !m_data.empty())
        out.push_back({ "", 0, 0, m_data.size() });
    return out;
}

bool BinImage::save(const std::string& path, std::string* err)
{
    // The user's file: written where a link at the name points. A copy
    // under a new name is still the same program: it takes the
    // permissions of the file the image came from.
    struct stat st {};
    // Permission bits of the file the image came from, or 0 when there is no path or stat fails.
    mode_t like = !m_path.empty() && ::stat(m_path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
    std::string_view bytes(reinterpret_cast<const char*>(m_data.data()), m_data.size());
    files::Written w = files::write_copy(path, bytes, files::Link::Follow, like);
    if (!w) {
        // A file with several names written in place keeps the whole new
        // image beside it when the write fails: the user is told where.
        if (err)
            *err = w.kept.empty() ? w.reason() : w.reason() + ". " + L10n::tr("file.kept_beside", w.kept);
        return false;
    }
    // After success the image belongs to the new path, so a later save takes its permissions from
    // that file.
    m_path = path;
    m_dirty = false;
    return true;
}

namespace elf {

// Startup, teardown and linker-made names; chosen() passes over them when another name shares the
// address.
bool c_runtime_name(const std::string& name)
{
    static const std::set<std::string> names = {
        "_start", "_init", "_fini", "deregister_tm_clones", "register_tm_clones", "__do_global_dtors_aux",
        "frame_dummy", "_dl_relocate_static_pie", "__libc_csu_init", "__libc_csu_fini",
        "__do_global_ctors_aux", "_IO_stdin_used", "__dso_handle", "data_start", "__data_start",
        "completed.0", "completed.1", "__TMC_END__", "__FRAME_END__", "__GNU_EH_FRAME_HDR", "_DYNAMIC",
        "_GLOBAL_OFFSET_TABLE_", "__init_array_start", "__init_array_end", "__fini_array_start",
        "__fini_array_end", "_edata", "_end", "__bss_start", "__frame_dummy_init_array_entry",
        "__do_global_dtors_aux_fini_array_entry", "__abi_tag", "__ehdr_start", "__executable_start",
        "__libc_start_main", "__cxa_finalize", "_ITM_deregisterTMCloneTable", "_ITM_registerTMCloneTable",
        "__gmon_start__", "_start_c",
    };
    // Any name starting with __x86.get_pc_thunk matches as well.
    return names.count(name) != 0 || name.rfind("__x86.get_pc_thunk", 0) == 0;
}

} // namespace elf
