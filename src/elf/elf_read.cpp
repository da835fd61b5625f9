/*
 * Reads ELF headers with every field tested against the file's size. magic and bits classify the
 * first bytes, and read takes the file header, then walks the program-header and section-header
 * tables. read_file maps a file on disk so that only the pages read touches are loaded. Entry
 * positions come from table_pos, so an index that would overflow becomes UINT64_MAX, which
 * Fields::has rejects, and each table stops at its first entry the file cuts short. Bytes that the
 * headers place past the end are summed into Headers::missing instead of failing the read.
 */
#include "elf/elf_read.h"

#include "base/files.h"
#include "base/numfmt.h"

#include <algorithm>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace elf {

namespace {

// Bytes of [off, off + size) that lie past the end of the file.
uint64_t past_end(uint64_t off, uint64_t size, uint64_t file_size)
{
    // A range that wraps past 2^64 counts as reaching UINT64_MAX, so it is still reported as lying
    // past the end.
    uint64_t end = off + size < off ? UINT64_MAX : off + size;
    if (end <= file_size)
        return 0;
    // Only the part beyond the file counts: off 90 and size 20 in a 100-byte file give 110 - 100 =
    // 10, while off 120 and size 20 give 140 - 120 = 20.
    return end - std::max(off, file_size);
}

} // namespace

Magic magic(const uint8_t* bytes, size_t n, Match match)
{
    // Whole needs all four ELF magic bytes, or room for the 64-byte DOS header after "MZ";
    // FirstTwo needs only two bytes of either.
    const bool whole = match == Match::Whole;
    if (n >= (whole ? 4 : 2) && memcmp(bytes, "\x7F" "ELF", whole ? 4 : 2) == 0)
        return Magic::Elf;
    if (n >= (whole ? 64 : 2) && bytes[0] == 'M' && bytes[1] == 'Z')
        return Magic::Mz;
    return Magic::None;
}

int bits(const uint8_t* bytes, size_t n)
{
    // Byte 5 is the data encoding (1 for little-endian) and byte 4 the class (1 for 32-bit, 2 for
    // 64-bit); any other value gives 0.
    if (magic(bytes, n) != Magic::Elf || n < 6 || bytes[5] != 1)
        return 0;
    return bytes[4] == 1 ? 32 : bytes[4] == 2 ? 64 : 0;
}

bool Fields::get(uint64_t off, unsigned width, uint64_t* out) const
{
    if (!has(off, width))
        return false;
    *out = numfmt::le_value(bytes + off, width);
    return true;
}

std::string Fields::cstr(uint64_t off, size_t max) const
{
    if (off >= size)
        return {};
    // The text may run to the file's end without a NUL; strnlen never reads past avail.
    size_t avail = size_t(std::min<uint64_t>(size - off, max));
    const char* p = reinterpret_cast<const char*>(bytes + off);
    return std::string(p, strnlen(p, avail));
}

uint64_t table_pos(uint64_t off, uint64_t i, uint64_t step)
{
    // The overflow is tested by division before multiplying, so off + i * step itself can never
    // wrap.
    if (step != 0 && i > (UINT64_MAX - off) / step)
        return UINT64_MAX;
    return off + i * step;
}

Headers read(const std::vector<uint8_t>& data)
{
    return read(data.data(), data.size());
}

Headers read_file(const std::string& path)
{
    uint64_t size = 0;
    const int fd = files::open_read(path, &size);
    if (fd < 0)
        return {};
    // Mapped, not read: the pages of the contents between the headers are
    // never touched, so a large program costs what its headers take.
    void* map = size ? mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
    // The mapping stays valid once the descriptor is closed; an empty file is never mapped and
    // reads as no headers.
    close(fd);
    if (map == MAP_FAILED)
        return {};
    Headers h = read(static_cast<const uint8_t*>(map), size);
    munmap(map, size);
    return h;
}

Headers read(const uint8_t* bytes, uint64_t size)
{
    Headers h;
    // A file that is not little-endian ELF returns here with bits 0 and nothing else set.
    h.bits = bits(bytes, size);
    if (!h.bits)
        return h;
    const bool is64 = h.bits == 64;
    const unsigned w = is64 ? 8 : 4;
    const Fields f { bytes, size };
    // The entry point sits at 24 in both classes; the wider addresses move the later fields, so
    // the 16-bit sizes and counts start at 54 or 42.
    h.has_entry = f.get(24, w, &h.entry);
    uint64_t phoff = 0, shoff = 0, phentsize = 0, shentsize = 0, shstrndx = 0;
    const uint64_t at = is64 ? 54 : 42;
    // Any file-header field beyond the file ends the read here, with whole still false and both
    // tables empty.
    if (!h.has_entry || !f.get(is64 ? 32 : 28, w, &phoff) || !f.get(is64 ? 40 : 32, w, &shoff)
        || !f.get(at, 2, &phentsize) || !f.get(at + 2, 2, &h.phnum) || !f.get(at + 4, 2, &shentsize)
        || !f.get(at + 6, 2, &h.shnum) || !f.get(at + 8, 2, &shstrndx))
        return h;
    h.whole = true;
    // Each entry is read whole, so the fields below need no test of their own.
    auto u = [&](uint64_t off, unsigned width) { return numfmt::le_value(bytes + off, width); };

    const uint64_t ph_size = is64 ? 56 : 32;
    // An entry size smaller than the fields read is refused and the table skipped; a larger one is
    // used as the stride.
    if (phoff && h.phnum && phentsize >= ph_size) {
        // The table's own overrun counts as missing, even though the loop then stops at the first
        // cut-short entry.
        h.missing += past_end(phoff, h.phnum * phentsize, size);
        for (uint64_t i = 0; i < h.phnum; ++i) {
            const uint64_t p = table_pos(phoff, i, phentsize);
            if (!f.has(p, ph_size))
                break;
            Segment s;
            s.type = uint32_t(u(p, 4));
            if (is64) {
                s.flags = uint32_t(u(p + 4, 4));
                s.off = u(p + 8, 8);
                s.vaddr = u(p + 16, 8);
                s.filesz = u(p + 32, 8);
                s.memsz = u(p + 40, 8);
                s.align = u(p + 48, 8);
            } else {
                s.off = u(p + 4, 4);
                s.vaddr = u(p + 8, 4);
                s.filesz = u(p + 16, 4);
                s.memsz = u(p + 20, 4);
                s.flags = uint32_t(u(p + 24, 4));
                s.align = u(p + 28, 4);
            }
            // Only loadable segments add to missing.
            if (s.type == kPtLoad)
                h.missing += past_end(s.off, s.filesz, size);
            h.segments.push_back(s);
        }
    }

    const uint64_t sh_size = is64 ? 64 : 40;
    if (shoff && h.shnum && shentsize >= sh_size) {
        h.missing += past_end(shoff, h.shnum * shentsize, size);
        std::vector<uint64_t> names;
        for (uint64_t i = 0; i < h.shnum; ++i) {
            const uint64_t p = table_pos(shoff, i, shentsize);
            if (!f.has(p, sh_size))
                break;
            Section s;
            names.push_back(u(p, 4));
            s.type = uint32_t(u(p + 4, 4));
            s.flags = u(p + 8, w);
            s.addr = u(p + 8 + w, w);
            s.off = u(p + 8 + 2 * w, w);
            s.size = u(p + 8 + 3 * w, w);
            s.link = uint32_t(u(p + 8 + 4 * w, 4));
            s.align = u(p + 16 + 4 * w, w);
            // Null and NOBITS sections hold no file bytes, so their stated size never counts as
            // missing.
            if (s.type != 0 && s.type != kShtNobits)
                h.missing += past_end(s.off, s.size, size);
            h.sections.push_back(std::move(s));
        }
        // Names are resolved after the whole table is read, so the string table may sit at any
        // index; a shstrndx past the entries read, or a string table at offset 0, leaves every
        // name empty.
        const uint64_t strtab = shstrndx < h.sections.size() ? h.sections[shstrndx].off : 0;
        for (size_t i = 0; strtab && i < h.sections.size(); ++i)
            if (names[i] <= UINT64_MAX - strtab)
                h.sections[i].name = f.cstr(strtab + names[i], kMaxSectionName);
    }
    return h;
}

} // namespace elf
