// ELF layout facts for the rebuild check: the headers as the file states
// them, without the clipping the binary view applies, and the memory the kernel's loader
// builds from the loadable segments (page by page, a later segment
// replacing an earlier one on a page they share, the rest of a page after
// the file part zeroed only when the segment has zero-filled memory).
#include "reasm/reasm_layout.h"

#include "reasm/reasm.h"

#include <algorithm>

namespace reasm {

namespace {

// Page size for both the rounding in page_of and the test in unpaged: a loadable segment aligned
// below it counts as linked without paging.
constexpr uint64_t kPage = 4096;

// Clears the low twelve bits, so 0x401234 gives 0x401000. This works only because kPage is a power
// of two.
uint64_t page_of(uint64_t a)
{
    return a & ~(kPage - 1);
}

// Pairs a layout with its file's bytes to answer what the loader maps at an address. It holds
// references, so it must not outlive either one.
struct Memory {
    const ElfLayout& l;
    const std::vector<uint8_t>& d;

    // The segment that stays mapped on a page: the last one covering it.
    const ElfSeg* at(uint64_t page) const
    {
        // Walks the headers from last to first, so the later of two loadable segments sharing a
        // page is the one reported. Segments with no memory map nothing and are passed over.
        for (auto it = l.segs.rbegin(); it != l.segs.rend(); ++it) {
            if (it->type != kPtLoad || it->memsz == 0)
                continue;
            uint64_t end = it->vaddr + it->memsz;
            // The start is rounded down to its page but the end is not. For vaddr 0x401200 and
            // memsz 0x100, page 0x401000 matches and page 0x402000 does not.
            if (page >= page_of(it->vaddr) && page < end)
                return &*it;
        }
        return nullptr;
    }

    // True only when the segment has zero-filled memory (memsz above filesz) and the address is
    // past its file part.
    static bool zero_filled(const ElfSeg& s, uint64_t a) { return s.memsz > s.filesz && a >= s.vaddr + s.filesz; }

    uint8_t byte(const ElfSeg& s, uint64_t a) const
    {
        if (zero_filled(s, a))
            return 0;
        uint64_t off = s.off + (a - s.vaddr);
        // An offset past the end of the file reads as zero, which covers files whose headers place
        // bytes beyond it.
        return off < d.size() ? d[off] : 0;
    }
};

// Compares the TLS headers pairwise in header order on address, both sizes and alignment. Two
// layouts with no TLS segment count as the same.
bool same_tls(const ElfLayout& a, const ElfLayout& b)
{
    auto tls = [](const ElfLayout& l) {
        std::vector<ElfSeg> out;
        for (const auto& s : l.segs)
            if (s.type == kPtTls)
                out.push_back(s);
        return out;
    };
    auto x = tls(a), y = tls(b);
    if (x.size() != y.size())
        return false;
    for (size_t i = 0; i < x.size(); ++i)
        if (x[i].vaddr != y[i].vaddr || x[i].filesz != y[i].filesz || x[i].memsz != y[i].memsz
            || x[i].align != y[i].align)
            return false;
    return true;
}

} // namespace

std::string tls_shape(const ElfLayout& layout)
{
    // Only the first TLS header is described.
    for (const auto& s : layout.segs)
        if (s.type == kPtTls)
            return "TLS size 0x" + hex(s.memsz) + " (0x" + hex(s.filesz) + " in the file) align 0x" + hex(s.align);
    return "-";
}

bool dynamic_tag(const ElfLayout& layout, const std::vector<uint8_t>& data, uint64_t wanted, uint64_t* value)
{
    // An entry is a tag and a value of this width each: 8 bytes for ELF64, 4 otherwise.
    const unsigned w = elf::bits(data.data(), data.size()) == 64 ? 8 : 4;
    const elf::Fields f { data };
    for (const auto& dynamic : layout.segs) {
        if (dynamic.type != kPtDynamic)
            continue;
        // Steps one whole entry at a time and stops before an entry that would run past the
        // segment's file part. For ELF64 with filesz 0x1f0, that is 31 entries.
        for (uint64_t p = dynamic.off; p + 2 * w <= dynamic.off + dynamic.filesz; p += 2 * w) {
            uint64_t tag = 0;
            // A failed read or a zero tag ends this segment's scan, and the search moves on to the
            // next dynamic header.
            if (!f.get(p, w, &tag) || tag == 0)
                break;
            if (tag == wanted)
                return f.get(p + w, w, value);
        }
    }
    return false;
}

int stack_flags(const ElfLayout& layout)
{
    // Keeps only the execute, write and read bits (1, 2, 4) of the first stack header.
    for (const auto& s : layout.segs)
        if (s.type == kPtGnuStack)
            return int(s.flags & 7);
    return -1;
}

ElfLayout read_layout(const std::vector<uint8_t>& data)
{
    ElfLayout l;
    elf::Headers h = elf::read(data);
    // Headers that cannot be read whole give an empty layout, with missing and trailing both zero.
    if (!h.whole)
        return l;
    l.segs = std::move(h.segments);
    // Sections of type 0 are dropped.
    for (auto& s : h.sections)
        if (s.type != 0)
            l.secs.push_back(std::move(s));
    l.missing = h.missing;
    // Where the last thing the headers describe ends: the header, the two
    // tables, each section's and segment's bytes.
    const bool is64 = h.bits == 64;
    const elf::Fields f { data };
    uint64_t phoff = 0, shoff = 0, phentsize = 0, shentsize = 0;
    // These are the byte offsets of the program and section header table offsets and entry sizes
    // in the ELF64 and ELF32 file headers.
    f.get(is64 ? 32 : 28, is64 ? 8 : 4, &phoff);
    f.get(is64 ? 40 : 32, is64 ? 8 : 4, &shoff);
    f.get(is64 ? 54 : 42, 2, &phentsize);
    f.get(is64 ? 58 : 46, 2, &shentsize);
    // Saturates at UINT64_MAX when the sum wraps. An absurd header then pushes end past the file,
    // so trailing becomes zero.
    auto end_of = [](uint64_t off, uint64_t size) { return off + size < off ? UINT64_MAX : off + size; };
    // Starts at the size of the file header: 64 bytes for ELF64, 52 for ELF32.
    uint64_t end = is64 ? 64 : 52;
    if (h.phnum)
        end = std::max(end, end_of(phoff, h.phnum * phentsize));
    if (h.shnum)
        end = std::max(end, end_of(shoff, h.shnum * shentsize));
    for (const auto& s : l.secs)
        if (s.type != kShtNobits)
            end = std::max(end, end_of(s.off, s.size));
    for (const auto& s : l.segs)
        end = std::max(end, end_of(s.off, s.filesz));
    // Counted only when no bytes are missing. A 0x5000-byte file whose last described byte ends at
    // 0x4800 gives 0x800.
    l.trailing = !l.missing && data.size() > end ? data.size() - end : 0;
    return l;
}

bool unpaged(const ElfLayout& layout)
{
    // An alignment of 0 is excluded, but 1 counts as below a page.
    return std::any_of(layout.segs.begin(), layout.segs.end(),
                       [](const ElfSeg& s) { return s.type == kPtLoad && s.align && s.align < kPage; });
}

std::string segment_options(const ElfLayout& layout, const std::vector<uint8_t>& data)
{
    std::vector<std::string> opts;
    const ElfSeg* first = nullptr;
    const ElfSeg* dynamic = nullptr;
    uint64_t page = 0;
    bool relro = false;
    for (const auto& s : layout.segs) {
        if (s.type == kPtLoad) {
            // page becomes the largest loadable alignment, and first the loadable segment with the
            // lowest file offset.
            page = std::max(page, s.align);
            if (!first || s.off < first->off)
                first = &s;
        }
        relro |= s.type == kPtGnuRelro;
        if (s.type == kPtDynamic)
            dynamic = &s;
    }
    if (unpaged(layout)) {
        // "-N" also makes the code writable, "-n" does not.
        const ElfSec* text = nullptr;
        for (const auto& s : layout.secs)
            if (s.name == ".text" && !text)
                text = &s;
        // Only the first .text section decides between "-n" and "-N"; without one, "-N" is chosen.
        opts.push_back(text && !(text->flags & kShfWrite) ? "-n" : "-N");
    } else {
        // Only alignments above 4096 need the option, so align 0x200000 gives "-z
        // max-page-size=0x200000".
        if (page > kPage)
            opts.push_back("-z max-page-size=0x" + hex(page));
        // The linker's default puts code on pages of its own.
        if (first && first->off == 0 && (first->flags & 1))
            opts.push_back("-z noseparate-code");
    }
    if (dynamic) {
        bool sysv = false, gnu = false;
        for (const auto& s : layout.secs) {
            sysv |= s.type == 5;          // SHT_HASH
            gnu |= s.type == 0x6FFFFFF6;  // SHT_GNU_HASH
        }
        // Only a program with exactly one of the two tables names a style; both or neither adds
        // nothing.
        if (sysv != gnu)
            opts.push_back(sysv ? "--hash-style=sysv" : "--hash-style=gnu");
        if (!relro)
            opts.push_back("-z norelro");
        uint64_t flags = 0, flags_1 = 0;
        // Tag 30 is DT_FLAGS and 0x6FFFFFFB is DT_FLAGS_1. Both values start at 0, so an absent
        // tag leaves them 0.
        dynamic_tag(layout, data, 30, &flags);
        dynamic_tag(layout, data, 0x6FFFFFFB, &flags_1);
        if ((flags & 0x8) || (flags_1 & 0x1)) // BIND_NOW, NOW
            opts.push_back("-z now");
        // Relative relocations packed into bitmaps: ld makes them so again.
        if (std::any_of(layout.secs.begin(), layout.secs.end(), [](const ElfSec& s) { return s.type == kShtRelr; }))
            opts.push_back("-z pack-relative-relocs");
    }
    std::string out;
    for (const auto& o : opts)
        out += (out.empty() ? "" : " ") + o;
    return out;
}

bool same_segments(const ElfLayout& a, const ElfLayout& b, std::string where[2])
{
    auto shaping = [](const ElfLayout& l) {
        std::vector<ElfSeg> out;
        for (const auto& s : l.segs)
            if (s.type == kPtLoad || s.type == kPtGnuRelro)
                out.push_back(s);
        return out;
    };
    auto describe = [](const ElfSeg& s) {
        return std::string(s.type == kPtLoad ? "LOAD" : "GNU_RELRO") + " 0x" + hex(s.vaddr) + " size 0x" + hex(s.memsz)
            + " " + (s.flags & 4 ? "R" : "") + (s.flags & 2 ? "W" : "") + (s.flags & 1 ? "E" : "") + " align 0x"
            + hex(s.align);
    };
    auto x = shaping(a), y = shaping(b);
    for (size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
        // When the counts differ, the first extra header is reported and the side without one gets
        // "-". where[0] describes b and where[1] describes a.
        if (i >= x.size() || i >= y.size()) {
            where[0] = i < y.size() ? describe(y[i]) : "-";
            where[1] = i < x.size() ? describe(x[i]) : "-";
            return false;
        }
        const ElfSeg &s = x[i], &t = y[i];
        bool load = s.type == kPtLoad;
        // RELRO headers are matched on type, address and memory size only; file size, permissions
        // and alignment are checked for loadable headers.
        if (s.type != t.type || s.vaddr != t.vaddr || s.memsz != t.memsz || (load && s.filesz != t.filesz)
            || (load && (s.flags & 7) != (t.flags & 7)) || (load && s.align != t.align)) {
            where[0] = describe(t);
            where[1] = describe(s);
            return false;
        }
    }
    return true;
}

const ElfSec* find_sec(const ElfLayout& layout, const std::string& name, uint64_t addr)
{
    for (const auto& s : layout.secs)
        if (s.name == name && s.addr == addr)
            return &s;
    return nullptr;
}

bool same_when_loaded(const ElfLayout& a, const std::vector<uint8_t>& a_data, const ElfLayout& b,
                      const std::vector<uint8_t>& b_data, std::string* where)
{
    if (!same_tls(a, b)) {
        *where = "thread-local segment";
        return false;
    }
    if (stack_flags(a) != stack_flags(b)) {
        *where = "stack permissions";
        return false;
    }
    Memory ma { a, a_data }, mb { b, b_data };
    for (const auto& sec : a.secs) {
        // Skips sections that are not allocated, sit at address 0 or are empty, and thread-local
        // zero data, whose addresses overlap the sections after it.
        if (!(sec.flags & kShfAlloc) || !sec.addr || !sec.size || (sec.type == kShtNobits && (sec.flags & kShfTls)))
            continue;
        uint64_t end = sec.addr + sec.size < sec.addr ? UINT64_MAX : sec.addr + sec.size;
        for (uint64_t from = sec.addr; from < end;) {
            uint64_t page = page_of(from);
            // Each step stops at the page end or the section end, whichever comes first. Section
            // 0x401f00 of size 0x300 checks 0x401f00–0x402000, then 0x402000–0x402200.
            uint64_t to = std::min(end, page + kPage < page ? UINT64_MAX : page + kPage);
            const ElfSeg* sa = ma.at(page);
            const ElfSeg* sb = mb.at(page);
            bool differs = false;
            // A page that a maps and b does not, or maps with other permissions, differs. A page a
            // leaves unmapped is not compared.
            if (sa && (!sb || (sa->flags & 7) != (sb->flags & 7))) {
                differs = true;
            } else if (sa && !(Memory::zero_filled(*sa, from) && Memory::zero_filled(*sb, from))) {
                for (uint64_t x = from; x < to && !differs; ++x)
                    differs = ma.byte(*sa, x) != mb.byte(*sb, x);
            }
            if (differs) {
                *where = sec.name + " at " + hex(from);
                return false;
            }
            from = to;
        }
    }
    return true;
}

} // namespace reasm
