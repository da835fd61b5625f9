// Setting a conversion up: which sections are written, whether a C
// compiler made the program, and where the code is, found by recursive
// descent with linear runs until code and data no longer change.
#include "proc/run.h"
#include "x86/image_load.h"
#include "reasm/reasm_impl.h"

#include "base/files.h"
#include "base/numfmt.h"
#include "proc/workdir.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <new>
#include <unistd.h>

namespace reasm {

namespace {

constexpr int kMaxPasses = 8;
constexpr size_t kMaxTableEntries = 1024;
constexpr int kGapRounds = 2;

bool read_hex(const std::string& text, size_t pos, uint64_t* value)
{
    size_t end = pos;
    while (end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end])))
        ++end;
    if (end == pos || end - pos > 16)
        return false;
    *value = std::strtoull(text.substr(pos, end - pos).c_str(), nullptr, 16);
    return true;
}

bool starts_with(const std::string& s, const char* prefix)
{
    return s.rfind(prefix, 0) == 0;
}

bool has_section(const BinImage& img, const char* name)
{
    for (const auto& s : img.m_sections)
        if (s.name == name)
            return true;
    return false;
}

// A jump whose text, without its prefixes, is an unconditional "jmp"; bytes
// NASM cannot spell ("db 0x3E, 0xFF, 0xE0 ; notrack jmp rax") by their meaning.
bool is_unconditional_jump(const std::string& text)
{
    std::string t = text;
    if (size_t said = starts_with(t, "db ") ? t.find(" ; ") : std::string::npos; said != std::string::npos)
        t.erase(0, said + 3);
    for (const char* prefix : { "notrack ", "ds ", "bnd ", "rep " })
        if (starts_with(t, prefix))
            t = t.substr(std::char_traits<char>::length(prefix));
    return starts_with(t, "jmp");
}

// The first address of every function the unwind tables describe:
// compilers record each function there, called or not.
std::vector<uint64_t> unwind_starts(const BinImage& img)
{
    std::vector<uint64_t> out;
    EhFrame eh;
    read_eh_frame(img, &eh);
    for (const auto& f : eh.fdes)
        if (f.readable)
            out.push_back(f.begin);
    return out;
}

} // namespace

// A function the source writes catches exceptions or runs cleanups while
// the stack unwinds: the name of its personality routine (the address when
// it has none), else empty. The rebuild has no unwind tables of its own.
std::string Writer::unwinding() const
{
    const unsigned width = m_bits == 64 ? 8 : 4;
    EhFrame eh;
    if ((!m_unwind.empty() && !m_unwind_lost) || !read_eh_frame(m_img, &eh))
        return {};
    for (const auto& f : eh.fdes) {
        if (!f.readable || !f.lsda || !m_code.count(f.begin))
            continue;
        const EhCie& cie = eh.cies.at(f.cie);
        uint64_t fn = cie.personality, off = 0;
        if (cie.penc & 0x80) {
            if (auto slot = m_absym.find(fn); slot != m_absym.end())
                return slot->second;
            if (auto slot = m_gotsym.find(fn); slot != m_gotsym.end())
                return slot->second;
            // A position-independent program's slot is filled by the loader
            // from its relocation; the file holds 0 or the link's number.
            if (auto rel = m_relative.find(fn); rel != m_relative.end())
                fn = rel->second;
            else
                fn = m_img.addr_to_off(cie.personality, &off) && off + width <= m_img.m_data.size()
                    ? numfmt::le_value(&m_img.m_data[off], width)
                    : 0;
        }
        if (auto stub = m_plt.find(fn); stub != m_plt.end())
            return stub->second;
        std::string name = fn ? m_img.symbol_at(fn, true) : std::string();
        return !name.empty() ? name : "0x" + hex(fn);
    }
    return {};
}

// A direct far jump or call in 16-bit code ("jmp 0x0000:0x7C05", as a boot
// sector reloads CS) continues at segment * 16 + offset.
bool Writer::far_target(const dis::Insn& insn, uint64_t* target) const
{
    if (m_bits != 16 || !(insn.is_jump || insn.is_call))
        return false;
    size_t sp = insn.text.find(' ');
    size_t colon = insn.text.find(':');
    if (sp == std::string::npos || colon == std::string::npos || insn.text.compare(sp + 1, 2, "0x") != 0
        || insn.text.compare(colon + 1, 2, "0x") != 0)
        return false;
    uint64_t seg = 0, off = 0;
    if (!read_hex(insn.text, sp + 3, &seg) || !read_hex(insn.text, colon + 3, &off)
        || insn.text.find_first_not_of("0123456789abcdefABCDEF", colon + 3) != std::string::npos)
        return false;
    *target = seg * 16 + off;
    return true;
}

const Sec* Writer::section_at(uint64_t addr) const
{
    for (const auto& s : m_secs)
        if (s.addr <= addr && addr < s.addr + s.size && !(s.tls && !s.in_file))
            return &s;
    return nullptr;
}

dis::Insn Writer::insn_at(uint64_t addr) const
{
    // Decoded exactly as discovery decoded it: from the section's bytes up
    // to the section's end.
    dis::Insn insn;
    const Sec* sec = section_at(addr);
    if (!sec)
        return insn;
    uint64_t off = sec->off + (addr - sec->addr);
    if (off >= m_img.m_data.size())
        return insn;
    size_t n = std::min<uint64_t>(sec->addr + sec->size - addr, m_img.m_data.size() - off);
    dis::decode(m_img.m_data.data() + off, n, addr, m_bits, &insn, false);
    return insn;
}

bool Writer::is_code(uint64_t addr) const
{
    const Sec* s = section_at(addr);
    return s && s->exec && s->in_file;
}

bool Writer::in_some_section(uint64_t addr) const
{
    for (const auto& s : m_secs)
        if (s.addr <= addr && addr <= s.addr + s.size && !(s.tls && !s.in_file))
            return true;
    return false;
}

bool Writer::linker_slot(uint64_t addr) const
{
    if (!m_compiled)
        return false;
    for (const auto& s : m_img.m_sections)
        if ((s.name == ".got" || s.name == ".got.plt") && s.addr <= addr && addr < s.addr + s.size)
            return !section_at(addr);
    return false;
}

// What the loader puts into a copied slot of the linker's table.
std::string Writer::got_copy_value(uint64_t slot) const
{
    uint64_t v = m_got_copy.at(slot);
    if (v == 0)
        return "0";
    if (auto fn = m_plt.find(v); fn != m_plt.end())
        return nasm_name(fn->second);
    std::string name = address_name(v);
    return name.empty() ? "0x" + hex(v) : name;
}

std::vector<uint64_t> Writer::instruction_refs(const dis::Insn& insn) const
{
    std::vector<uint64_t> refs;
    if (insn.has_mem)
        refs.push_back(insn.mem);
    if (m_pic)
        return refs;
    const std::string& t = insn.text;
    for (size_t i = 0; i + 1 < t.size(); ++i) {
        if (t[i] != '0' || t[i + 1] != 'x')
            continue;
        if (i > 0) {
            unsigned char prev = static_cast<unsigned char>(t[i - 1]);
            if (std::isalnum(prev) || prev == '-')
                continue;
        }
        uint64_t v = 0;
        if (read_hex(t, i + 2, &v) && v > 255 && (in_some_section(v) || m_plt.count(v)) && !(insn.has_target && insn.target == v))
            refs.push_back(v);
        ++i;
    }
    return refs;
}

uint64_t Writer::find_main() const
{
    uint64_t last = 0;
    for (const auto& sym : m_img.m_symbols)
        if (sym.name == "main")
            last = sym.addr;
    if (last)
        return last;
    uint64_t off = 0;
    if (!m_img.addr_to_off(m_img.m_entry, &off) || off >= m_img.m_data.size())
        return 0;
    size_t n = std::min<size_t>(128, m_img.m_data.size() - off);
    auto insns = dis::sweep(m_img.m_data.data() + off, n, m_img.m_entry, m_bits, 40);
    uint64_t found = 0;
    for (const auto& insn : insns) {
        const std::string& t = insn.text;
        if (starts_with(t, "lea rdi,") && insn.has_mem) {
            found = insn.mem;
        } else if (starts_with(t, "mov rdi,") || starts_with(t, "mov edi,")) {
            size_t x = t.find("0x");
            uint64_t v = 0;
            if (x != std::string::npos && read_hex(t, x + 2, &v))
                found = v;
        } else if (m_bits == 32 && (starts_with(t, "push 0x") || starts_with(t, "mov e"))) {
            // The i386 start code pushes main's address, or loads it into a
            // register that it pushes, as the first argument.
            size_t x = t.find("0x");
            uint64_t v = 0;
            if (x != std::string::npos && read_hex(t, x + 2, &v) && is_code(v))
                found = v;
        }
        if (insn.is_call) {
            // The i386 start code calls its pc thunk before main is known.
            if (m_bits == 32 && !found)
                continue;
            break;
        }
    }
    return found;
}

// The sections the source writes, in the file's order. A program linked
// again with cc leaves out what cc and the linker make anew; one linked
// with ld alone keeps all but the linker's own tables, and one kept at its
// own addresses keeps the C runtime's start sections too: nothing else
// brings them back.
void Writer::collect_sections()
{
    // Without dynamic tables ld makes no offset table of its own for a
    // program of ld alone (its relaxed references need none): the one the
    // program has is kept as its data.
    // A static position-independent program relocates itself: kept at its
    // own addresses, its linker's tables stay with it as a static
    // program's do; ld makes only the relative relocations again.
    const bool self_relocating = m_own_addresses && static_pie();
    const bool dynamic = has_section(m_img, ".dynamic") && !self_relocating;
    for (const auto& s : m_img.m_sections) {
        const ElfSec* es = find_sec(m_layout, s.name, s.addr);
        // Loaded notes are part of the program's bytes; cc adds its own.
        bool note = es ? es->type == kShtNote : starts_with(s.name, ".note");
        bool array = m_compiled && constructor_array(s.name);
        // The loader's relocation tables, whatever the linker named them:
        // the linker makes them anew from the relocations of the source.
        // A static program has no loader: its start code fills the slots
        // of its indirect functions (memcpy, strlen, ...) from the table
        // it was linked with, which the source keeps with the stubs that
        // jump through those slots, as ld makes neither from NASM's object.
        bool relocations = es && (es->type == 4 || es->type == 9);
        // Its indirect functions' relocations, which NASM cannot write,
        // are carried among those ld makes (which the start code reads
        // through the dynamic section); the relative ones ld makes anew.
        if (relocations && self_relocating && !only_irelative(*es))
            continue;
        static const std::set<std::string> kept_static = { ".got", ".got.plt", ".plt", ".iplt", ".plt.got", ".plt.sec" };
        bool left_out = (relocations && (dynamic || m_compiled))
            || (m_compiled ? note || made_by_linker(s.name) || (c_start(s.name) && !array)
                           : (made_by_linker(s.name) && !note && s.name != ".eh_frame" && !relocations
                              && (dynamic || !kept_static.count(s.name)))
                               || (c_start(s.name) && !m_own_addresses));
        // Linked again at its own addresses, a C program's notes (its C
        // library's tags) go: the linker lays out the loader's tables
        // after them, wherever they fit before the program's sections.
        if (note && relinked_in_place())
            left_out = true;
        if (!s.addr || !s.size || left_out)
            continue;
        if (!m_compiled && s.name == ".note.gnu.build-id" && build_id_option(s))
            continue;
        // ld takes a static program's table of indirect functions under
        // the name its own script gives it (lld calls it ".rela.dyn").
        // Its stubs, in lld's ".iplt", go to ".plt": GNU ld keeps that name
        // for the indirect-function sections it makes itself.
        // A section ld files under another name (gold's .data.rel.ro.local)
        // takes that name, which its option for the address names. Where
        // the program has that one too, with others between, the first
        // keeps a name of its own, which ld leaves to its address.
        std::string output = ld_output_section(s.name);
        if (output != s.name && has_section(m_img, output.c_str())) {
            output = s.name; // ".data_rel_ro_local": no name ld's script knows
            std::replace(output.begin() + 1, output.end(), '.', '_');
        }
        // (Named so that ld's script files it last in the table of the
        // relocations it makes: ".rela.ifunc" is one of ld's own.)
        const std::string name = !relocations ? (s.name == ".iplt" ? ".plt" : output)
            : self_relocating                 ? (m_bits == 64 ? ".rela.lrodata.ifunc" : ".rel.bss.ifunc")
                                              : (m_bits == 64 ? ".rela.plt" : ".rel.plt");
        Sec sec { name, s.addr, s.size, s.offset, s.exec, s.write, s.in_file };
        sec.align = es ? es->align : 0;
        sec.tls = es && (es->flags & kShfTls);
        sec.array = array;
        sec.note = note;
        sec.joined = relocations && self_relocating;
        m_secs.push_back(sec);
    }
}

// Words of the data that hold an address of the program, where nothing
// proves whether they are pointers: in a program at a fixed address only
// the symbols, the relocations and the strings they point at prove one.
// The same words that the heading would count as unproven.
bool Writer::unsettled_words()
{
    const std::map<uint64_t, uint64_t> relocated = m_relative;
    find_absolute_pointers();
    bool found = false;
    data_words([&](uint64_t slot, uint64_t v) {
        // Whatever its bytes look like: text ("n!@") is a number too.
        found = found
            || (v > 0xFFFF && !m_relative.count(slot) && !m_absym.count(slot) && !m_copy.count(slot) && in_original(v));
    });
    m_relative = relocated;
    return found;
}

// The system's C library (glibc) marks every program it starts with a note
// of the kernel version it needs ("GNU", type 1); no other C library does.
bool Writer::system_c_library() const
{
    const auto& d = m_img.m_data;
    const elf::Fields f { d };
    for (const auto& s : m_layout.secs) {
        if (s.type != kShtNote || !(s.flags & kShfAlloc))
            continue;
        for (uint64_t p = s.off; p + 12 <= s.off + s.size && f.has(p, 12);) {
            uint64_t namesz = 0, descsz = 0, type = 0;
            f.get(p, 4, &namesz);
            f.get(p + 4, 4, &descsz);
            f.get(p + 8, 4, &type);
            if (namesz == 4 && type == 1 && f.has(p + 12, 4) && std::memcmp(&d[p + 12], "GNU", 4) == 0)
                return true;
            p += 12 + (namesz + 3) / 4 * 4 + (descsz + 3) / 4 * 4;
        }
    }
    return false;
}

// A runtime that finds its functions by their addresses in tables of its
// own (Go's pclntab and module data): moved by cc, no table fits the code.
bool Writer::reads_own_code() const
{
    return has_section(m_img, ".gopclntab") || has_section(m_img, ".go.buildinfo");
}

// A program with a loader that ld alone, given its bytes, lays out as it
// was: its unwind entries only end markers, or each one readable here, so
// that the source can give the linker their addresses to index them by.
bool Writer::relinkable_in_place() const
{
    if (!has_section(m_img, ".interp"))
        return false;
    if (unwind_markers_only())
        return !has_section(m_img, ".eh_frame_hdr");
    EhFrame eh;
    return read_eh_frame(m_img, &eh) && unwind_writable_in_place(eh);
}

// No unwind entries, at most their end markers.
bool Writer::unwind_markers_only() const
{
    for (const auto& s : m_img.m_sections) {
        if (s.name != ".eh_frame" || !s.in_file)
            continue;
        if (s.offset > m_img.m_data.size() || s.size > m_img.m_data.size() - s.offset)
            return false;
        auto from = m_img.m_data.begin() + std::ptrdiff_t(s.offset);
        if (std::any_of(from, from + std::ptrdiff_t(s.size), [](uint8_t b) { return b != 0; }))
            return false;
    }
    return true;
}

bool Writer::static_pie() const
{
    uint64_t flags_1 = 0; // DF_1_PIE: a program, not a library
    return m_pic && !has_section(m_img, ".interp") && m_needed.empty()
        && dynamic_tag(m_layout, m_img.m_data, 0x6FFFFFFB, &flags_1) && (flags_1 & 0x08000000);
}

bool Writer::only_irelative(const ElfSec& rel) const
{
    const bool is64 = m_bits == 64;
    const uint64_t entry = is64 ? 24 : 8;
    const elf::Fields f { m_img.m_data };
    bool any = false;
    for (uint64_t p = 0; p + entry <= rel.size; p += entry) {
        uint64_t info = 0;
        if (!f.get(rel.off + p + (is64 ? 8 : 4), is64 ? 8 : 4, &info))
            return false;
        // (An entry ld emptied, R_X86_64_NONE, goes along.)
        const uint32_t type = reloc_type(info, is64);
        if (type != 0 && !irelative_type(type, is64))
            return false;
        any |= type != 0;
    }
    return any;
}

// A C program with a loader kept at its own addresses that has unwind
// entries (all but Free Pascal's): the linker indexes them again, with
// tables of its own of another size before the program's sections.
bool Writer::relinked_in_place() const
{
    return m_c_in_place && has_section(m_img, ".interp") && !unwind_markers_only();
}

// GNU ld puts the library objects it copies into a program first in its
// zero data; gold puts them last. Kept at its own addresses, a program of
// the latter has its own zero data under another name, at its place, and
// the linker's zero data, which then holds only those copies, at the
// place of the first.
void Writer::own_data_before_copies()
{
    for (auto& sec : m_secs) {
        if (sec.in_file || sec.tls || sec.name != ".bss")
            continue;
        const auto first = m_copy.lower_bound(sec.addr);
        if (first == m_copy.end() || first->first >= sec.addr + sec.size || first_own(sec) != sec.addr)
            continue;
        // Only a run of copies that ends the section: nothing of the
        // program's own lies among or after them.
        uint64_t offset = 0;
        auto own_after = m_names.lower_bound(first->first);
        for (; own_after != m_names.end() && own_after->first < sec.addr + sec.size; ++own_after)
            if (!m_copy.count(own_after->first) && !inside_copy(own_after->first, &offset))
                return;
        // The name ld's script puts right after .data: in the same segment,
        // which a section of another name would not be.
        sec.name = ".data1";
        append_word(m_link.extra, "--section-start=.bss=0x" + hex(first->first));
        sec.size = first->first - sec.addr;
    }
}

// GNU ld lays the PLT out in the order of its symbol table's buckets,
// and that table grows with every symbol of the link: a program whose
// objects brought thousands gets another order than its source, which
// brings few. The order is in the file (its stubs); the table size that
// gives it is found by linking the imports alone with each size of the
// table's growth in turn, and handed to the linker.
void Writer::match_plt_order()
{
    std::vector<std::string> wanted; // in stub order
    for (const auto& [stub, name] : m_plt)
        wanted.push_back(name);
    if (wanted.size() < 2)
        return;
    std::string src = m_bits == 64 ? "bits 64\n" : "bits 32\n";
    for (const auto& name : wanted)
        src += "extern " + nasm_name(name) + (m_weak.count(name) ? ":weak\n" : "\n");
    src += "global _start\nsection .text\n_start:\n";
    for (const auto& name : wanted)
        src += "    call " + nasm_name(name) + " wrt ..plt\n";
    const std::string dir = tc::temp_dir(), asm_path = dir + "/pltorder.asm", out = dir + "/pltorder.out";
    if (!files::write_file(asm_path, src, files::Link::Replace, files::Make::Private, files::Sync::Scratch))
        return;
    const tc::Format fmt = m_bits == 32 ? tc::Format::Elf32 : tc::Format::Elf64;
    for (const char* size : { "", "8191", "16381", "32749", "65521", "131071", "262139", "524287", "1048573" }) {
        tc::check_cancel();
        tc::LinkOpts link = m_link;
        if (*size)
            append_word(link.extra, std::string("--hash-size=") + size);
        BinImage probe_img;
        if (!tc::build(asm_path, fmt, out, link, tc::Detail::Plain).ok || !dis::load_image(probe_img, out))
            break;
        Writer probe(probe_img);
        probe.read_dynamic();
        std::vector<std::string> got;
        for (const auto& [stub, name] : probe.m_plt)
            got.push_back(name);
        if (got == wanted) {
            m_link = link;
            m_plt_unmatched = false;
            break;
        }
        m_plt_unmatched = true;
    }
    unlink(asm_path.c_str());
    unlink(out.c_str());
}

bool Writer::setup()
{
    m_bits = m_img.m_bits;
    Seeds seeds;
    if (m_img.m_kind == BinImage::Raw || m_img.m_kind == BinImage::Com)
        setup_flat(&seeds);
    else if (!setup_elf(&seeds))
        return false;
    if (!index_code())
        return false;
    discover_all(&seeds);
    if (m_compiled && m_bits == 32 && calls_pc_thunk())
        m_readonly = true;
    if (m_compiled && m_static)
        find_program_data();
    assign_labels();
    // Discovery and naming are over: what they kept of each decode goes.
    std::vector<uint32_t>().swap(m_seen_at);
    std::vector<Seen>().swap(m_seen);
    std::vector<uint64_t>().swap(m_seen_refs);
    if (numbers_want_own_addresses()) {
        // Made anew in the caller's object, which then names the new
        // one (the same type, in the same place), so no state of this
        // look is left behind.
        const BinImage& img = m_img;
        const Route route = m_route;
        this->~Writer();
        new (this) Writer(img);
        m_own_wanted = true;
        m_route = route;
        return setup();
    }
    finish_setup();
    return true;
}

void Writer::setup_flat(Seeds* seeds)
{
    m_flat = true;
    m_org = m_img.m_kind == BinImage::Com ? 0x100 : m_img.m_base;
    Sec s;
    s.addr = m_org;
    s.size = m_img.m_data.size();
    s.exec = s.write = s.in_file = true;
    m_secs.push_back(s);
    seeds->start = m_org;
    seeds->list.push_back(seeds->start);
}

bool Writer::setup_elf(Seeds* seeds)
{
    // x32: 64-bit code with 32-bit pointers, which the source's words
    // and NASM's and the linker's formats here do not take.
    if (m_img.m_kind == BinImage::Elf32 && m_bits == 64)
        return false;
    if (m_img.m_kind != BinImage::Elf32 && m_img.m_kind != BinImage::Elf64)
        return false;
    read_dynamic();
    m_pic = m_img.m_data.size() > 18 && m_img.m_data[16] == 3;
    choose_rebuild();
    choose_link_options();
    if (!keep_writable_sections())
        return false;
    seeds->start = m_img.m_entry;
    seeds->list.push_back(seeds->start);
    if (m_compiled)
        c_program_seeds(seeds);
    else
        own_seeds(seeds);
    return true;
}

void Writer::choose_rebuild()
{
    for (const auto& s : m_img.m_sections)
        if (s.addr && c_start(s.name))
            m_compiled = true;
    // Position independence alone says nothing: NASM makes such
    // programs too. The C runtime brings its sections or its start.
    if (m_imports.count("__libc_start_main"))
        m_compiled = true;
    m_layout = read_layout(m_img.m_data);
    collect_sections();
    auto at_own_addresses = [this] {
        m_compiled = false;
        m_own_addresses = true;
        // Its indirect functions' slots and stubs stay where they are.
        if (static_pie()) {
            m_ifunc_slot.clear();
            m_ifunc_stub.clear();
        }
        m_secs.clear();
        collect_sections();
    };
    // A static program carries its C library. Only the system's one
    // can be taken from the system again; any other (musl) is part of
    // the program and stays, with its start code, at its own addresses:
    // two C libraries in one program would share nothing they set up.
    // So does a program whose runtime reads its own code addresses.
    const bool is_static = !has_section(m_img, ".interp") && m_needed.empty();
    if (m_compiled && ((is_static && !system_c_library()) || reads_own_code()))
        at_own_addresses();
    // Rebuilt through cc, every address of the program moves: right only
    // when each address-like number of its data is proven a pointer or
    // not. When some cannot be (or, in a static program without symbols,
    // nothing tells the C library from the program), the program is
    // linked again at its own addresses, its own start code and all, so
    // they stay right; where ld cannot lay it out so, through cc after all.
    const bool stripped_static = is_static && system_c_library() && !has_section(m_img, ".symtab");
    m_c_in_place = m_compiled && m_route == Route::InPlace
        && (stripped_static || (is_static && m_own_wanted)
            || (!m_pic && relinkable_in_place() && (m_own_wanted || unsettled_words())));
    if (m_c_in_place)
        at_own_addresses();
}

void Writer::choose_link_options()
{
    // Linked position-independent again: as a program when it names a
    // loader, as a static one when it relocates itself, else as a library.
    if (m_pic && !m_compiled && has_section(m_img, ".dynamic"))
        append_word(m_link.extra, static_pie() ? "-static -pie --no-dynamic-linker -z text"
                                  : has_section(m_img, ".interp") ? "-pie"
                                                                  : "-shared");
    // The unwind tables are written as they are: the linker must not
    // add its own for the PLT, nor drop a lone end marker.
    // (Those of a C program kept at its own addresses are read by the
    // linker, which makes the PLT's entry again.)
    const bool own_unwind = std::any_of(m_secs.begin(), m_secs.end(), [](const Sec& s) { return s.name == ".eh_frame"; });
    if (!m_compiled && own_unwind && has_section(m_img, ".plt") && !relinked_in_place())
        append_word(m_link.extra, "--no-ld-generated-unwind-info");
    use_own_loader();
    // ld files the table of a static program's indirect functions where
    // its script says, before the notes at times: it keeps its address.
    if (!m_compiled && !has_section(m_img, ".dynamic"))
        for (const auto& sec : m_secs)
            if (sec.name == ".rela.plt" || sec.name == ".rel.plt")
                append_word(m_link.extra, "--section-start=" + sec.name + "=0x" + hex(sec.addr));
    if (m_compiled) {
        m_link.crt = true;
        if (m_bits == 32 && m_pic)
            m_readonly = true;
    }
}

bool Writer::keep_writable_sections()
{
    std::stable_sort(m_secs.begin(), m_secs.end(), [](const Sec& a, const Sec& b) { return a.addr < b.addr; });
    // Thread-local zero data (.tbss) has an address range that the next
    // sections use as well; written out, it would swallow their bytes.
    std::vector<Sec> kept;
    for (const auto& s : m_secs) {
        bool overlaps = std::any_of(m_secs.begin(), m_secs.end(), [&](const Sec& o) {
            return &o != &s && !o.tls && o.addr < s.addr + s.size && s.addr < o.addr + o.size;
        });
        if (s.in_file || !overlaps || s.tls)
            kept.push_back(s);
    }
    m_secs = std::move(kept);
    return !m_secs.empty();
}

void Writer::c_program_seeds(Seeds* seeds)
{
    // A static C program carries its C library: its functions and
    // objects are taken from the system's library again, and only
    // the code reached from main is written.
    // Static, position-independent or not: no loader, no library.
    m_static = !has_section(m_img, ".interp") && m_needed.empty();
    const bool is_static = m_static;
    if (is_static)
        read_static_imports();
    m_main = find_main();
    seeds->start = m_main;
    seeds->list.assign(1, m_main);
    // The helpers of the C library that cc links into every program
    // (atexit and the like): linked again, a call names them. (In a
    // 32-bit program they are position-independent code, which the
    // source could not write.)
    static const std::set<std::string> helpers = { "atexit", "at_quick_exit", "pthread_atfork", "__stack_chk_fail_local" };
    for (const auto& sym : m_img.m_symbols)
        if (!is_static && sym.func && helpers.count(sym.name) && is_code(sym.addr) && !m_plt.count(sym.addr)) {
            m_plt[sym.addr] = sym.name;
            seeds->skip.insert(sym.addr);
        }
    for (const auto& sym : m_img.m_symbols)
        if (!is_static && sym.func && is_code(sym.addr) && !c_runtime_name(sym.name) && !seeds->skip.count(sym.addr))
            seeds->list.push_back(sym.addr);
    seeds->skip.insert(m_img.m_entry);
    for (const auto& sym : m_img.m_symbols)
        if (c_runtime_name(sym.name))
            seeds->skip.insert(sym.addr);
    if (!m_pic)
        find_absolute_pointers();
    find_own_constructors(seeds->skip, &seeds->list);
    // Functions reached only through a pointer are code as well.
    for (const auto& [slot, target] : m_relative)
        if (!is_static && is_code(target) && !seeds->skip.count(target) && !m_plt.count(target))
            seeds->list.push_back(target);
    for (const auto* resolvers : { &m_ifunc_stub, &m_ifunc_slot })
        for (const auto& [at, resolver] : *resolvers)
            if (is_code(resolver))
                seeds->list.push_back(resolver);
}

void Writer::own_seeds(Seeds* seeds)
{
    for (const auto& sym : m_img.m_symbols)
        if (is_code(sym.addr))
            seeds->list.push_back(sym.addr);
    // The loader calls them: code, under the names the linker
    // looks for to name them again.
    for (uint64_t fn : { m_init, m_fini })
        if (m_own_addresses && is_code(fn))
            seeds->list.push_back(fn);
    for (uint64_t fn : unwind_starts(m_img))
        if (is_code(fn)) {
            seeds->list.push_back(fn);
            m_functions.insert(fn);
        }
    // Code reached only through pointers (method tables, handlers):
    // the rebuild check catches a word that only looked like one.
    data_words([&](uint64_t, uint64_t v) {
        if (is_code(v)) {
            seeds->list.push_back(v);
            m_guessed.insert(v);
        }
    });
}

bool Writer::index_code()
{
    // Instructions can start anywhere in the file bytes of code sections.
    // Sections that map the same bytes many times over are no program a
    // linker wrote, and their index would outgrow any memory bound.
    std::vector<std::pair<uint64_t, uint64_t>> code_ranges;
    for (const auto& s : m_secs)
        if (s.exec && s.in_file && s.off < m_img.m_data.size())
            code_ranges.emplace_back(s.addr, std::min<uint64_t>(s.size, m_img.m_data.size() - s.off));
    m_code.cover(std::move(code_ranges));
    return m_code.covered_bytes() <= 4 * uint64_t(m_img.m_data.size()) + (uint64_t(1) << 20);
}

void Writer::discover_all(Seeds* seeds)
{
    tc::check_cancel();
    discover(seeds->start, seeds->list, seeds->skip);
    // A static C program's own tables of function pointers: the objects its
    // reached code refers to hold pointers to functions of the program.
    if (m_compiled && m_static)
        discover_more(seeds, kMaxPasses, [&] { return pointed_functions(seeds->skip); });
    // Code that only the unwinder enters, and in a static program what the
    // code found there calls through the offset table.
    if (m_compiled)
        discover_more(seeds, kMaxPasses, [&] {
            std::vector<uint64_t> more = landing_pads();
            if (m_static) {
                const std::vector<uint64_t> pointed = pointed_functions(seeds->skip);
                more.insert(more.end(), pointed.begin(), pointed.end());
            }
            return more;
        });
    // Functions nothing visibly calls (reached through tables the program
    // computes, or not at all) sit between the found ones after padding:
    // each that decodes cleanly up to its return is a start as well.
    if (!m_compiled && !m_flat)
        discover_more(seeds, kGapRounds, [&] { return gap_starts(); });
}

void Writer::discover_more(Seeds* seeds, int rounds, const std::function<std::vector<uint64_t>()>& find)
{
    for (int round = 0; round < rounds; ++round) {
        tc::check_cancel();
        std::vector<uint64_t> more = find();
        if (more.empty())
            break;
        seeds->list.insert(seeds->list.end(), more.begin(), more.end());
        discover(seeds->start, seeds->list, seeds->skip);
    }
}

bool Writer::numbers_want_own_addresses()
{
    // What the code and the labels leave as numbers shows only once the
    // text is written: when any of them is an address of the program, the
    // conversion starts over from a fresh state to keep the addresses.
    if (!m_compiled || m_own_wanted || m_route != Route::InPlace)
        return false;
    // 32-bit position-independent code computes its addresses from where
    // it stands: through cc it could only be read, at its own addresses it
    // is right as it is (a static program's relocating itself too).
    if (m_readonly)
        return m_bits == 32 && (m_static ? system_c_library() : !m_pic && relinkable_in_place());
    if (m_pic || m_static || !relinkable_in_place())
        return false;
    LineMap lines;
    emit_text({}, &lines);
    return m_unproven_count > 0;
}

void Writer::finish_setup()
{
    // Exceptions work in the rebuild when its functions bring their
    // unwind entries; the areas they point to are written with them.
    if (m_compiled && carry_unwind())
        m_secs.erase(std::remove_if(m_secs.begin(), m_secs.end(),
                                    [](const Sec& sec) { return sec.name == ".gcc_except_table"; }),
                     m_secs.end());
    if (m_own_addresses) {
        // Such a C program calls its library functions through stubs the
        // linker makes in their old order, also those only code not decoded
        // here calls: each is named in a section of its own, placed past
        // the program.
        if (relinked_in_place() && !m_plt.empty()) {
            uint64_t end = 0;
            for (const auto& s : m_layout.secs)
                if (s.flags & kShfAlloc)
                    end = std::max(end, s.addr + s.size);
            for (const auto& [stub, name] : m_plt)
                m_used.insert(name);
            append_word(m_link.extra, "--section-start=" + std::string(kStubNames) + "=0x" + hex((end + 0x1FFF) / 0x1000 * 0x1000));
        }
        match_plt_order();
        own_data_before_copies();
        // The unwind entries go with the code, their addresses as labels:
        // the linker reads them and makes their index again. Any program
        // that had an index needs them so: the linker cannot read entries
        // copied as bytes, and without the index the program has one
        // header fewer, which moves every section after the headers.
        if ((relinked_in_place() || (!m_compiled && has_section(m_img, ".eh_frame_hdr"))) && carry_unwind_in_place()) {
            m_secs.erase(std::remove_if(m_secs.begin(), m_secs.end(), [](const Sec& sec) { return sec.name == ".eh_frame"; }),
                         m_secs.end());
            if (has_section(m_img, ".eh_frame_hdr"))
                append_word(m_link.extra, "--eh-frame-hdr");
        }
    }
    // Another function holds the name _start: the linker is told the entry.
    auto entry = m_names.find(m_img.m_entry);
    if (!m_flat && !m_compiled && entry != m_names.end()
        && std::find(entry->second.begin(), entry->second.end(), "_start") == entry->second.end()) {
        const std::string& name = entry->second.front();
        append_word(m_link.extra, "--entry=" + (name[0] == '$' ? name.substr(1) : name));
    }
}

// Functions that objects referred to by the code found so far point at,
// which are not found yet: a pointer into code of a program linked at a
// fixed address is known by its symbol, a function of the program's own.
std::vector<uint64_t> Writer::pointed_functions(const std::set<uint64_t>& skip) const
{
    const auto& syms = m_img.m_symbols;
    std::map<uint64_t, uint64_t> objects; // start -> end of each object referred to
    std::vector<uint64_t> out;
    for (const auto& [addr, code] : m_code) {
        for (uint64_t r : instruction_refs(insn_at(addr))) {
            uint64_t off = 0, v = 0;
            if (linker_slot(r) && m_img.addr_to_off(r, &off) && off + 8 <= m_img.m_data.size()) {
                // A position-independent static program's slot holds zero
                // in the file: the loader writes what its relocation says.
                auto rel = m_relative.find(r);
                v = rel != m_relative.end() ? rel->second : numfmt::le_value(&m_img.m_data[off], m_bits == 64 ? 8 : 4);
                if (is_code(v)) {
                    if (!m_code.count(v) && !skip.count(v) && !m_plt.count(v))
                        out.push_back(v);
                    continue;
                }
                // The slot holds the address of an object: the functions
                // that object points at are the code's as well.
                r = v;
            }
            // The start of a section the linker names bounds for: the code
            // walks all of it (a table each object file adds entries to).
            if (const Sec* set = walked_section(r)) {
                objects[set->addr] = std::max(objects[set->addr], set->addr + set->size);
                continue;
            }
            const Sec* sec = section_at(r);
            if (!sec || sec->exec)
                continue;
            auto it = std::upper_bound(syms.begin(), syms.end(), r,
                                       [](uint64_t a, const BinImage::Symbol& s) { return a < s.addr; });
            // A marker such as __fini_array_end may share the object's
            // address: each symbol there is asked.
            bool sized = false;
            for (auto at = it; at != syms.begin() && std::prev(at)->addr == std::prev(it)->addr; --at) {
                const auto& sym = *std::prev(at);
                if (r < sym.addr + sym.size && !sym.func) {
                    objects[sym.addr] = std::max(objects[sym.addr], sym.addr + sym.size);
                    sized = true;
                }
            }
            if (!sized)
                objects[r] = std::max(objects[r], anonymous_end(r));
        }
    }
    for (const auto& [obj, end] : objects) {
        for (auto slot = m_relative.lower_bound(obj); slot != m_relative.end() && slot->first < end; ++slot) {
            uint64_t target = slot->second;
            if (!is_code(target) || m_code.count(target) || skip.count(target) || m_plt.count(target))
                continue;
            auto fn = std::lower_bound(syms.begin(), syms.end(), target,
                                       [](const BinImage::Symbol& s, uint64_t v) { return s.addr < v; });
            bool own = false;
            for (; fn != syms.end() && fn->addr == target; ++fn)
                own |= fn->func && !c_runtime_name(fn->name);
            // Or a place inside a function already found (the labels of a
            // computed goto's table).
            for (auto in = fn; !own && in != syms.begin();) {
                --in;
                if (in->addr + 4096 < target)
                    break;
                own = in->func && in->addr < target && target < in->addr + in->size && m_code.count(in->addr);
            }
            if (own)
                out.push_back(target);
        }
    }
    return out;
}

void Writer::find_program_data()
{
    m_program_data.clear();
    const auto& syms = m_img.m_symbols;
    std::vector<std::pair<uint64_t, uint64_t>> work;
    // The sized data object that holds the address.
    auto add_object = [&](uint64_t r, bool from_code) {
        // The start, in the code, of a section the linker names bounds
        // for: all of it.
        if (const Sec* set = from_code ? walked_section(r) : nullptr) {
            if (!m_program_data.count(set->addr) || m_program_data[set->addr] < set->addr + set->size) {
                m_program_data[set->addr] = set->addr + set->size;
                work.emplace_back(set->addr, set->addr + set->size);
            }
            return;
        }
        const Sec* sec = section_at(r);
        if (!sec || sec->exec)
            return;
        auto it = std::upper_bound(syms.begin(), syms.end(), r,
                                   [](uint64_t a, const BinImage::Symbol& s) { return a < s.addr; });
        bool sized = false;
        for (auto o = it; o != syms.begin();) {
            --o;
            sized |= !o->func && o->size && r < o->addr + o->size;
            if (!o->func && o->size && r < o->addr + o->size && !m_program_data.count(o->addr)) {
                m_program_data[o->addr] = o->addr + o->size;
                work.emplace_back(o->addr, o->addr + o->size);
            }
            if (o->addr + (uint64_t(1) << 20) < r)
                break;
        }
        if (!sized && !program_data(r)) {
            m_program_data[r] = anonymous_end(r);
            work.emplace_back(r, m_program_data[r]);
        }
    };
    for (const auto& [addr, code] : m_code)
        for (uint64_t r : instruction_refs(insn_at(addr)))
            add_object(r, true);
    const unsigned width = m_bits == 64 ? 8 : 4;
    while (!work.empty()) {
        auto [from, to] = work.back();
        work.pop_back();
        for (uint64_t a = (from + width - 1) / width * width; a + width <= to; a += width) {
            uint64_t off = 0;
            auto rel = m_relative.find(a);
            if (rel != m_relative.end())
                add_object(rel->second, false);
            else if (!m_pic && m_img.addr_to_off(a, &off) && off + width <= m_img.m_data.size())
                add_object(numfmt::le_value(&m_img.m_data[off], width), false);
        }
    }
}

uint64_t Writer::anonymous_end(uint64_t addr) const
{
    // Up to the next symbol or label, within its section and a page: a
    // table the compiler made (a vtable) has no symbol of its own.
    const Sec* sec = section_at(addr);
    uint64_t end = sec ? sec->addr + sec->size : addr;
    end = std::min(end, addr + 4096);
    const auto& syms = m_img.m_symbols;
    auto next = std::upper_bound(syms.begin(), syms.end(), addr, [](uint64_t a, const BinImage::Symbol& s) { return a < s.addr; });
    if (next != syms.end())
        end = std::min(end, next->addr);
    if (auto named = m_names.upper_bound(addr); named != m_names.end())
        end = std::min(end, named->first);
    return std::max(end, addr);
}

bool Writer::program_data(uint64_t addr) const
{
    if (!m_static || m_img.m_symbols.empty())
        return true;
    auto it = m_program_data.upper_bound(addr);
    return it != m_program_data.begin() && addr < std::prev(it)->second;
}

// After a run of code that ends in a return or jump: padding (zero, nop or
// int3 bytes) up to a 16-byte boundary, then bytes that decode without a
// fault into a run that ends in a return or jump before any known code.
std::vector<uint64_t> Writer::gap_starts() const
{
    std::vector<uint64_t> out;
    for (uint64_t at = m_code.next(0); at != CodeIndex::kNone; at = m_code.next(at + 1)) {
        const Code last = m_code.at(at);
        uint64_t next = m_code.next(at + 1);
        uint64_t p = at + last.len;
        if (!last.ends || next == p)
            continue;
        const Sec* sec = section_at(at);
        if (!sec)
            continue;
        uint64_t end = std::min(next, sec->addr + sec->size);
        auto byte_at = [&](uint64_t a) { return m_img.m_data[sec->off + (a - sec->addr)]; };
        if (sec->off + (end - sec->addr) > m_img.m_data.size())
            continue;
        // Several functions may follow each other in one gap, each after
        // padding; where bytes do not decode into one, the next function
        // may still start at the next 16-byte boundary.
        while (p < end) {
            while (p < end && (byte_at(p) == 0x00 || byte_at(p) == 0x90 || byte_at(p) == 0xCC))
                ++p;
            if (p >= end)
                break;
            uint64_t clean_end = 0;
            for (uint64_t a = p; a < end;) {
                dis::Insn insn;
                dis::decode(m_img.m_data.data() + sec->off + (a - sec->addr), end - a, a, m_bits, &insn, false);
                if (!insn.valid || insn.len == 0 || (insn.bytes[0] == 0 && insn.len > 1 && insn.bytes[1] == 0))
                    break;
                a += insn.len;
                if (insn.is_ret || (insn.is_jump && is_unconditional_jump(insn.text))) {
                    clean_end = a <= end ? a : 0;
                    break;
                }
            }
            if (!clean_end) {
                p = (p / 16 + 1) * 16;
                continue;
            }
            out.push_back(p);
            p = clean_end;
        }
    }
    return out;
}

// Without a relocation a data word is only a number that may look like an
// address; it is taken for a pointer when what it points at starts there:
// a symbol, code, or a string after a zero byte, and never inside the
// object that holds the word itself. Anything else stays a number, which
// keeps its value in the rebuild.
bool Writer::proven_pointer(uint64_t slot, uint64_t value) const
{
    const auto& syms = m_img.m_symbols;
    auto by_addr = [](const BinImage::Symbol& s, uint64_t v) { return s.addr < v; };
    auto holder = std::upper_bound(syms.begin(), syms.end(), slot,
                                   [](uint64_t v, const BinImage::Symbol& s) { return v < s.addr; });
    if (holder != syms.begin()) {
        const auto& h = *std::prev(holder);
        uint64_t end = h.addr + std::max<uint64_t>(h.size, 1);
        if (slot < end && value >= h.addr && value < end)
            return false; // into the object that holds the word
        if (h.size && slot < end && slot + (m_bits == 64 ? 8 : 4) > end)
            return false; // a word that runs past the end of its object (a string's last bytes and the next)
    }
    auto at = std::lower_bound(syms.begin(), syms.end(), value, by_addr);
    if (at != syms.end() && at->addr == value)
        return true;
    // Into a data object the symbols size (a field of a structure).
    for (auto o = at; o != syms.begin();) {
        --o;
        if (o->addr + o->size > value && !o->func && !is_code(o->addr))
            return true;
        if (o->addr + 4096 < value)
            break;
    }
    const Sec* sec = section_at(value);
    if (!sec || !sec->in_file || value == slot)
        return false;
    if (sec->exec)
        return true;
    uint64_t off = sec->off + (value - sec->addr);
    auto text = [](uint8_t c) { return c >= 0x20 && c < 0x7F; };
    if (off >= m_img.m_data.size())
        return false;
    // A string starts after a zero byte, or after other data (a table
    // the linker put right before it) when it is longer. The linker merges
    // a string that ends another into it: a pointer may lead into the
    // middle, and counts when the whole string does.
    uint64_t start = off;
    while (start > sec->off && text(m_img.m_data[start - 1]))
        --start;
    uint8_t before = start > sec->off ? m_img.m_data[start - 1] : 0;
    uint64_t n = 0;
    while (start + n < m_img.m_data.size() && text(m_img.m_data[start + n]))
        ++n;
    return n >= off - start && n >= (before ? 4u : 1u) && start + n < m_img.m_data.size()
        && m_img.m_data[start + n] == 0;
}

// A program linked at a fixed address has no relocations for its pointers:
// a data word proven to be one is written as a label, so that it points at
// the same object after cc has placed things anew.
void Writer::find_absolute_pointers()
{
    // So is the address of (or into) a library object the linker copies in:
    // C++ type information points 16 bytes into a vtable of the C++ library.
    data_words([&](uint64_t a, uint64_t v) {
        uint64_t off = 0;
        bool library_object = !m_pic && (m_plt.count(v) || m_copy.count(v) || inside_copy(v, &off));
        if (!m_relative.count(a) && (library_object || (section_at(v) && proven_pointer(a, v))))
            m_relative[a] = v;
    });
}

// Every aligned word of the data sections that have file bytes.
void Writer::data_words(const std::function<void(uint64_t slot, uint64_t value)>& fn) const
{
    const unsigned width = m_bits == 64 ? 8 : 4;
    for (const auto& sec : m_secs) {
        if (sec.exec || !sec.in_file)
            continue;
        for (uint64_t a = (sec.addr + width - 1) / width * width; a + width <= sec.addr + sec.size; a += width) {
            uint64_t off = sec.off + (a - sec.addr);
            if (off + width > m_img.m_data.size())
                break;
            fn(a, numfmt::le_value(&m_img.m_data[off], width));
        }
    }
}

// The linker drops a build-id note it is given and writes its own only when
// asked: the note's bytes become that request.
bool Writer::build_id_option(const BinImage::Section& note)
{
    const auto& d = m_img.m_data;
    if (note.size < 16 || note.offset + note.size > d.size())
        return false;
    auto word = [&](uint64_t at) {
        return uint32_t(numfmt::le_value(&d[at], 4));
    };
    uint64_t o = note.offset;
    uint32_t namesz = word(o), descsz = word(o + 4), type = word(o + 8);
    if (namesz != 4 || type != 3 || descsz == 0 || 16 + uint64_t(descsz) != note.size
        || std::string(reinterpret_cast<const char*>(&d[o + 12]), 4) != std::string("GNU\0", 4))
        return false;
    std::string id = "--build-id=0x";
    for (uint32_t i = 0; i < descsz; ++i) {
        char b[4];
        std::snprintf(b, sizeof b, "%02x", d[o + 16 + i]);
        id += b;
    }
    append_word(m_link.extra, id);
    return true;
}

// The entries of .init_array and its kin that the program adds itself: the
// C runtime's own (frame_dummy and the like) come back with cc. A static
// program carries the C library's constructors too; only the compiler's
// static initialisers are known to be the program's there.
void Writer::find_own_constructors(const std::set<uint64_t>& runtime, std::vector<uint64_t>* seeds)
{
    const unsigned width = m_bits == 64 ? 8 : 4;
    const bool is_static = m_static;
    for (const auto& sec : m_secs) {
        if (!sec.array)
            continue;
        for (uint64_t a = sec.addr; a + width <= sec.addr + sec.size; a += width) {
            uint64_t off = sec.off + (a - sec.addr);
            if (off + width > m_img.m_data.size())
                break;
            uint64_t v = numfmt::le_value(&m_img.m_data[off], width);
            auto rel = m_relative.find(a);
            if (rel != m_relative.end())
                v = rel->second;
            std::string name = m_img.symbol_at(v, true);
            bool own = is_code(v) && !runtime.count(v) && !c_runtime_name(name);
            // Without symbols nothing tells crtbegin's entry from the
            // program's (constructors with a priority come before it): all
            // are kept, and crtbegin's runs twice, which does no harm.
            // In a static program a named constructor of a library that is
            // carried, not linked again (the Fortran runtime's), is kept as
            // well; the C library brings none of its own here.
            if (is_static)
                own = own && (starts_with(name, "_GLOBAL__sub_I_") || starts_with(name, "_GLOBAL__sub_D_")
                              || (!name.empty() && !m_plt.count(v)));
            if (own) {
                m_own_slots.insert(a);
                m_relative[a] = v;
                seeds->push_back(v);
            } else {
                m_relative.erase(a);
            }
        }
    }
}

// i386 code that calls a pc thunk ("mov reg, [esp]" and "ret") computes
// every address at run time from the old layout, like position-independent
// code: its source can be read but not rebuilt.
bool Writer::overlaps_code(uint64_t addr, uint64_t len) const
{
    for (uint64_t k = 1; k < len; ++k)
        if (m_code.count(addr + k))
            return true;
    uint64_t before = m_code.last_before(addr);
    return before != CodeIndex::kNone && before + m_code.at(before).len > addr;
}

bool Writer::calls_pc_thunk() const
{
    for (const auto& [addr, code] : m_code) {
        const dis::Insn insn = insn_at(addr);
        if (!insn.is_call || !insn.has_target)
            continue;
        uint64_t off = 0;
        if (!m_img.addr_to_off(insn.target, &off) || off + 4 > m_img.m_data.size())
            continue;
        const uint8_t* b = m_img.m_data.data() + off;
        if (b[0] == 0x8B && (b[1] & 0xC7) == 0x04 && b[2] == 0x24 && b[3] == 0xC3)
            return true;
    }
    return false;
}

namespace {

enum SeenFlag : uint8_t {
    kHasTarget = 1,
    kHasFar = 2,
    kHasMem = 4,
    kCall = 8,
    kEnds = 16, // a return or an unconditional jump
    kNopOperands = 32,
    kJump = 64,
};

} // namespace

Writer::Seen Writer::seen(uint64_t addr, const Sec& sec)
{
    if (m_seen_at.size() != m_code.covered_bytes())
        m_seen_at.assign(m_code.covered_bytes(), 0);
    const uint64_t at = m_code.position(addr);
    if (at != CodeIndex::kNone && m_seen_at[at])
        return m_seen[m_seen_at[at] - 1];
    Seen s;
    uint64_t off = sec.off + (addr - sec.addr);
    if (off >= m_img.m_data.size())
        return s;
    size_t n = std::min<uint64_t>(sec.addr + sec.size - addr, m_img.m_data.size() - off);
    dis::Insn insn;
    dis::decode(m_img.m_data.data() + off, n, addr, m_bits, &insn, false);
    if (!insn.valid || insn.len == 0)
        return s;
    s.len = insn.len;
    s.target = insn.target;
    const std::vector<uint64_t> refs = instruction_refs(insn);
    s.refs = uint32_t(m_seen_refs.size());
    s.nrefs = uint8_t(std::min<size_t>(refs.size(), UINT8_MAX));
    m_seen_refs.insert(m_seen_refs.end(), refs.begin(), refs.begin() + s.nrefs);
    uint64_t far = 0;
    const bool has_far = far_target(insn, &far);
    if (has_far)
        m_seen_refs.push_back(far);
    s.flags = (insn.has_target ? kHasTarget : 0) | (has_far ? kHasFar : 0)
        | (insn.has_mem ? kHasMem : 0) | (insn.is_call ? kCall : 0) | (insn.is_jump ? kJump : 0)
        | (insn.is_ret || (insn.is_jump && is_unconditional_jump(insn.text)) ? kEnds : 0)
        | (insn.text.rfind("nop ", 0) == 0 && insn.text.find(", ") != std::string::npos ? kNopOperands : 0);
    // An index in 32 bits: a program of more instructions is decoded anew.
    if (at != CodeIndex::kNone && m_seen.size() < UINT32_MAX - 1) {
        m_seen.push_back(s);
        m_seen_at[at] = uint32_t(m_seen.size());
    }
    return s;
}

Writer::Reach Writer::reach_of(uint64_t addr) const
{
    Reach r;
    const uint64_t at = m_seen_at.empty() ? CodeIndex::kNone : m_code.position(addr);
    if (at != CodeIndex::kNone && m_seen_at[at]) {
        const Seen& s = m_seen[m_seen_at[at] - 1];
        r.has_target = s.flags & kHasTarget;
        r.is_call = s.flags & kCall;
        r.is_jump = s.flags & kJump;
        r.has_mem = s.flags & kHasMem;
        r.target = s.target;
        r.refs.assign(m_seen_refs.begin() + s.refs, m_seen_refs.begin() + s.refs + s.nrefs);
        // The memory operand is the first of the addresses.
        r.mem = r.has_mem && !r.refs.empty() ? r.refs.front() : 0;
        return r;
    }
    const dis::Insn insn = insn_at(addr);
    r.has_target = insn.has_target;
    r.is_call = insn.is_call;
    r.is_jump = insn.is_jump;
    r.has_mem = insn.has_mem;
    r.target = insn.target;
    r.mem = insn.mem;
    r.refs = instruction_refs(insn);
    return r;
}

void Writer::discover(uint64_t start, const std::vector<uint64_t>& first_seeds, const std::set<uint64_t>& skip)
{
    std::vector<uint64_t> seeds = first_seeds;
    // Each call finds everything anew: a table kept from an earlier call
    // would never have its targets decoded again.
    m_jtab.clear();
    std::set<uint64_t> code_targets = m_functions;
    std::set<uint64_t> table_targets; // code targets known only from a jump table
    std::set<uint64_t> prev_refs;
    // What a pass starts from; the passes of some programs alternate
    // between two results, and the last pass's is the one kept.
    struct PassInput {
        std::set<uint64_t> refs, code_targets, table_targets;
        std::map<uint64_t, std::vector<uint64_t>> jtab;
        std::vector<uint64_t> seeds;
        bool operator==(const PassInput&) const = default;
    };
    PassInput two_before, one_before { prev_refs, code_targets, table_targets, m_jtab, seeds };
    CodeIndex code_before; // what the pass before found
    // Functions that nothing guessed: a symbol's, an unwind entry's. Code
    // that runs on into one (past a call that does not return, over the
    // padding after it) ends before it, never hiding it. (A branch into the
    // middle of an instruction is another matter.)
    std::set<uint64_t> firm;
    for (uint64_t s : first_seeds)
        if (!m_guessed.count(s))
            firm.insert(s);
    const int last_pass = kMaxPasses - 1;
    for (int pass = 0; pass <= last_pass; ++pass) {
        m_code.clear();
        std::set<uint64_t> data_refs;
        // Guessed starts are taken last (the stack is worked from its back),
        // so that code reached by calls and jumps is in place before them.
        std::vector<uint64_t> work;
        auto hides_start = [&](uint64_t a, uint64_t len) {
            for (const auto* starts : { &firm, &m_functions }) {
                auto it = starts->upper_bound(a);
                if (it != starts->end() && *it < a + len)
                    return true;
            }
            return false;
        };
        for (int guessed = 1; guessed >= 0; --guessed)
            for (uint64_t s : seeds)
                if ((s == start || !prev_refs.count(s)) && int(m_guessed.count(s) && !code_targets.count(s)) == guessed)
                    work.push_back(s);
        // Every target of a known table, also one that was first reached
        // another way (by a decode that a later pass no longer makes).
        for (const auto& [base, targets] : m_jtab)
            work.insert(work.end(), targets.begin(), targets.end());
        while (!work.empty()) {
            uint64_t a = work.back();
            const uint64_t from = a;
            work.pop_back();
            const bool guess = m_guessed.count(a) && !code_targets.count(a);
            while (true) {
                const Sec* sec = section_at(a);
                // m_code holds exactly what this pass decoded.
                if (!sec || !sec->exec || !sec->in_file || m_code.count(a))
                    break;
                if (a != start && ((prev_refs.count(a) && !code_targets.count(a)) || skip.count(a)))
                    break;
                // Code that runs on into a function of the carried C
                // library, which the system's replaces, ends there.
                if (m_static && a != from && m_plt.count(a))
                    break;
                const Seen insn = seen(a, *sec);
                if (insn.len == 0)
                    break;
                // A guess that runs into the middle of known code was no
                // code: it would hide the instructions it overlaps.
                if (guess && overlaps_code(a, insn.len))
                    break;
                if (a != from && hides_start(a, insn.len))
                    break;
                for (uint32_t i = 0; i < insn.nrefs; ++i) {
                    const uint64_t r = m_seen_refs[insn.refs + i];
                    if (m_compiled && !m_pic && m_plt.count(r))
                        continue; // a library function's address: written with its name
                    // A compiler keeps its data out of the code: an
                    // address of code that an instruction takes is code.
                    if ((m_compiled || m_own_addresses) && is_code(r)) {
                        code_targets.insert(r);
                        work.push_back(r);
                    } else {
                        data_refs.insert(r);
                    }
                }
                if ((insn.flags & kHasTarget) && !m_plt.count(insn.target)) {
                    code_targets.insert(insn.target);
                    work.push_back(insn.target);
                }
                const uint64_t far = (insn.flags & kHasFar) ? m_seen_refs[insn.refs + insn.nrefs] : 0;
                if ((insn.flags & kHasFar) && is_code(far)) {
                    code_targets.insert(far);
                    work.push_back(far);
                }
                bool stop = insn.flags & kEnds;
                if (insn.flags & kCall) {
                    auto plt = (insn.flags & kHasTarget) ? m_plt.find(insn.target) : m_plt.end();
                    // The memory operand is the first of the addresses.
                    auto got = (insn.flags & kHasMem) && insn.nrefs ? m_gotsym.find(m_seen_refs[insn.refs])
                                                                    : m_gotsym.end();
                    stop = (plt != m_plt.end() && no_return(plt->second))
                        || (got != m_gotsym.end() && no_return(got->second));
                }
                uint64_t next = a + insn.len;
                Code c;
                c.len = insn.len;
                c.ends = insn.flags & kEnds;
                c.nop_operands = insn.flags & kNopOperands;
                m_code.add(a, c);
                if (stop)
                    break;
                a = next;
            }
        }
        for (uint64_t t : code_targets)
            data_refs.erase(t);

        bool new_code = false;
        if (m_compiled && m_bits == 64) {
            // Code found since a table was read may load a base inside it:
            // two tables lay next to each other. The first ends there, and
            // the targets read past its end were not targets.
            bool split = false;
            for (auto& [base, targets] : m_jtab) {
                auto inner = data_refs.upper_bound(base);
                if (inner != data_refs.end() && *inner < base + 4 * targets.size() && (*inner - base) % 4 == 0) {
                    targets.resize((*inner - base) / 4);
                    split = true;
                }
            }
            if (split) {
                std::set<uint64_t> kept;
                for (const auto& [base, targets] : m_jtab)
                    kept.insert(targets.begin(), targets.end());
                seeds = first_seeds;
                seeds.insert(seeds.end(), kept.begin(), kept.end());
                for (auto it = table_targets.begin(); it != table_targets.end();)
                    it = kept.count(*it) ? std::next(it) : (code_targets.erase(*it), table_targets.erase(it));
                new_code = true;
            }
            for (uint64_t t : data_refs) {
                const Sec* sec = section_at(t);
                // Compilers align their jump tables to the entry: a word
                // elsewhere is data that only looks like offsets to code.
                if (!sec || sec->exec || !sec->in_file || m_jtab.count(t) || t % 4 != 0)
                    continue;
                uint64_t end = sec->addr + sec->size;
                std::vector<uint64_t> targets;
                for (uint64_t p = t; p + 4 <= end;) {
                    uint64_t off = sec->off + (p - sec->addr);
                    if (off + 4 > m_img.m_data.size())
                        break;
                    int32_t entry = int32_t(numfmt::le_value(m_img.m_data.data() + off, 4));
                    uint64_t target = t + uint64_t(int64_t(entry));
                    // Entries are negative when the table follows the
                    // code, positive where the linker put it before (lld,
                    // and the read-only data of Rust programs).
                    if (entry == 0 || !is_code(target))
                        break;
                    targets.push_back(target);
                    p += 4;
                    // Code refers to the data at the next entry: no entry.
                    auto ref = data_refs.lower_bound(p);
                    if (p + 4 > end || targets.size() >= kMaxTableEntries || (ref != data_refs.end() && *ref < p + 4))
                        break;
                }
                if (targets.size() < 2)
                    continue;
                for (uint64_t target : targets) {
                    table_targets.insert(target);
                    if (code_targets.insert(target).second) {
                        new_code = true;
                        seeds.push_back(target);
                    }
                }
                m_jtab[t] = std::move(targets);
            }
        }
        bool converged = data_refs == prev_refs && !new_code;
        prev_refs = std::move(data_refs);
        if (converged)
            break;
        // The next pass would start where the one before this did: from
        // here on the passes repeat, and the one of the last pass's parity
        // gives what all passes would have: this one's, or the one before.
        PassInput next { prev_refs, code_targets, table_targets, m_jtab, seeds };
        if (pass >= 1 && next == two_before) {
            if ((last_pass - pass) % 2 != 0) {
                m_code = std::move(code_before);
                m_jtab = std::move(one_before.jtab);
            }
            break;
        }
        two_before = std::move(one_before);
        one_before = std::move(next);
        code_before = m_code;
    }

    uint64_t end = 0;
    for (uint64_t at = m_code.next(0); at != CodeIndex::kNone; at = m_code.next(at + 1)) {
        if (at < end)
            m_code.remove(at);
        else
            end = at + m_code.at(at).len;
    }
    // Data that only looked like a table (none of its targets is an
    // instruction) stays data: its bytes are written as they are.
    for (auto it = m_jtab.begin(); it != m_jtab.end();)
        it = std::none_of(it->second.begin(), it->second.end(), [&](uint64_t t) { return m_code.count(t) != 0; })
            ? m_jtab.erase(it)
            : std::next(it);
}

} // namespace reasm
