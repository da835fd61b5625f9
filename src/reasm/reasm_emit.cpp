// Writing the source: instructions with their operands turned into labels,
// every other byte as data, jump tables and pointer slots as label
// expressions, zero runs as "times", and a map of which line holds which
// instruction for the rebuild check.
#include "base/files.h"
#include "base/numfmt.h"
#include "proc/run.h"
#include "reasm/reasm_impl.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace reasm {

namespace {

constexpr size_t kZeroRun = 16;
constexpr size_t kMaxText = 72;
constexpr size_t kChunk = 16;

bool printable(uint8_t c)
{
    return c >= 0x20 && c <= 0x7E;
}

std::string byte_item(uint8_t b)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", b);
    return buf;
}

// NASM's default alignment of the sections it knows by name.
uint64_t default_alignment(const std::string& name)
{
    if (name == ".text")
        return 16;
    if (name == ".data" || name == ".rodata" || name == ".bss")
        return 4;
    return 1;
}

// The largest power of two (up to a page) that divides the address: the
// linker then puts the section exactly there when what comes before it has
// the same size as in the original.
uint64_t alignment_for(uint64_t addr)
{
    uint64_t a = 1;
    while (a < 4096 && addr % (a * 2) == 0)
        a *= 2;
    return a;
}

bool is_prefix_word(const std::string& w)
{
    // Size and segment words lead the text where only a prefix carries them.
    static const std::set<std::string> words = { "lock", "rep", "repe", "repz", "repne", "repnz",
                                                 "bnd", "notrack", "xacquire", "xrelease",
                                                 "o16", "o32", "o64", "a16", "a32", "a64",
                                                 "cs", "ds", "es", "fs", "gs", "ss" };
    return words.count(w) != 0;
}

// Text goes to the file in blocks of this size.
constexpr size_t kOutBlock = size_t(1) << 20;

bool is_legacy_prefix(uint8_t b)
{
    switch (b) {
    case 0x66: case 0x67: case 0xF2: case 0xF3: case 0x2E:
    case 0x3E: case 0x26: case 0x36: case 0x64: case 0x65:
        return true;
    default:
        return false;
    }
}

// A jump in its two-byte form (jcc or jmp with an 8-bit distance) after
// branch-hint and segment prefixes: its opcode, else 0. An operand- or
// address-size prefix changes how the target is formed: not counted.
uint8_t short_jump_opcode(const uint8_t* b, int len)
{
    int i = 0;
    while (i < len && is_legacy_prefix(b[i]) && b[i] != 0x66 && b[i] != 0x67)
        ++i;
    if (i + 2 != len)
        return 0;
    return (b[i] >= 0x70 && b[i] <= 0x7F) || b[i] == 0xEB ? b[i] : 0;
}

} // namespace

void Writer::line(const std::string& text)
{
    m_out += text;
    m_out += '\n';
    // A cancelled job stops here rather than writing a large program out.
    if ((++m_line & 4095) == 0)
        tc::check_cancel();
    if (m_out_fd >= 0 && m_out.size() >= kOutBlock)
        flush_out();
}

void Writer::flush_out()
{
    if (!m_out_failed && !files::write_all(m_out_fd, m_out.data(), m_out.size()))
        m_out_failed = true;
    m_out.clear();
}

bool Writer::emit(const std::set<uint64_t>& as_bytes, LineMap* lines, const std::string& path)
{
    // A link someone put at the name is replaced, never written through.
    m_out_fd = files::open_regular(path, O_WRONLY | O_TRUNC, 0600);
    if (m_out_fd < 0)
        return false;
    m_out_failed = false;
    m_out.clear();
    m_out.reserve(kOutBlock + 4096);
    try {
        emit_all(as_bytes, lines);
    } catch (...) {
        close(m_out_fd);
        m_out_fd = -1;
        throw;
    }
    flush_out();
    bool ok = !m_out_failed && close(m_out_fd) == 0;
    m_out_fd = -1;
    std::string().swap(m_out);
    return ok;
}

std::string Writer::emit_text(const std::set<uint64_t>& as_bytes, LineMap* lines)
{
    m_out_fd = -1;
    m_out.clear();
    emit_all(as_bytes, lines);
    return std::move(m_out);
}

std::string Writer::rewrite(const dis::Insn& insn, bool* force_bytes) const
{
    *force_bytes = false;
    const std::string& text = insn.text;
    // The mnemonic is the first word that is not a prefix ("bnd jmp").
    size_t mnem = 0;
    bool bnd = false;
    size_t sp = std::string::npos;
    while (true) {
        sp = text.find(' ', mnem);
        std::string word = sp == std::string::npos ? std::string() : text.substr(mnem, sp - mnem);
        if (!is_prefix_word(word))
            break;
        bnd |= word == "bnd";
        mnem = sp + 1;
    }

    // A branch NASM cannot spell comes as its bytes, with its meaning beside
    // them; the meaning names the target.
    size_t meaning = text.rfind("db ", 0) == 0 ? text.find(" ; ") : std::string::npos;
    if (insn.has_target && meaning != std::string::npos) {
        dis::Insn said = insn;
        said.text = text.substr(meaning + 3);
        bool ignored = false;
        *force_bytes = true;
        return rewrite(said, &ignored);
    }
    if (insn.has_target && sp != std::string::npos) {
        if (auto own = m_ifunc_stub.find(insn.target); own != m_ifunc_stub.end() && !label(own->second).empty())
            return text.substr(0, sp) + " ifunc_" + hex(own->second);
        auto plt = m_plt.find(insn.target);
        if (plt != m_plt.end()) {
            // A function the source defines in the same section is called
            // directly: NASM makes no PLT relocation inside one section.
            uint64_t own = 0;
            bool local = m_taken.count(nasm_name(plt->second)) && m_img.find_symbol(plt->second, &own)
                && section_at(own) && section_at(own) == section_at(insn.addr);
            return text.substr(0, sp) + " " + nasm_name(plt->second) + (m_bits == 64 && !local ? " wrt ..plt" : "");
        }
        std::string target = label(insn.target);
        if (insn.is_jump && !insn.is_call && !target.empty()) {
            size_t i = 0;
            while (i < insn.len && is_legacy_prefix(insn.bytes[i]))
                ++i;
            uint8_t op = i < insn.len ? insn.bytes[i] : 0;
            const char* keyword = " near ";
            // A C program is rebuilt at new addresses, where distances
            // change: a jump is short only where that was proven to reach.
            if (op >= 0xE0 && op <= 0xE3)
                keyword = " ";
            else if (m_compiled)
                keyword = std::binary_search(m_short.begin(), m_short.end(), insn.addr) ? " short " : " near ";
            else if ((op >= 0x70 && op <= 0x7F) || op == 0xEB)
                keyword = " short ";
            // NASM refuses a bnd prefix on a short jmp.
            if (bnd && op == 0xEB && std::strcmp(keyword, " short ") == 0)
                *force_bytes = true;
            return text.substr(0, sp) + keyword + target;
        }
    }

    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        bool at_number = text[i] == '0' && i + 1 < text.size() && text[i + 1] == 'x'
            && (i == 0
                || (!std::isalnum(static_cast<unsigned char>(text[i - 1])) && text[i - 1] != '-'));
        if (!at_number) {
            out += text[i++];
            continue;
        }
        size_t end = i + 2;
        while (end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end])))
            ++end;
        if (end == i + 2 || end - i - 2 > 16) {
            out.append(text, i, end - i);
            i = end;
            continue;
        }
        uint64_t v = std::strtoull(text.substr(i + 2, end - i - 2).c_str(), nullptr, 16);
        auto got = insn.has_mem && v == insn.mem ? m_gotsym.find(v) : m_gotsym.end();
        // Position-independent code names an address only relative to rip
        // (or as a branch target); any other number is a plain value.
        bool may_be_address = !m_pic || (insn.has_mem && v == insn.mem && i >= 4 && text.compare(i - 4, 4, "rel ") == 0)
            || (insn.has_target && v == insn.target);
        std::string name = v > 255 && may_be_address ? address_name(v) : std::string();
        auto tls = insn.has_mem && v == insn.mem ? m_tls_got.find(v) : m_tls_got.end();
        auto own_tls = m_compiled && insn.has_mem && v == insn.mem ? m_own_tls.find(v) : m_own_tls.end();
        auto ifunc = insn.has_mem && v == insn.mem ? m_ifunc_slot.find(v) : m_ifunc_slot.end();
        const std::string stop = insn.has_mem && v == insn.mem ? stop_name(insn) : std::string();
        auto made = m_stop_names.find(v);
        if (!stop.empty() && (m_end_names.count(stop) || (made != m_stop_names.end() && made->second == stop)))
            out += stop;
        else if (got != m_gotsym.end())
            out += nasm_name(got->second) + " wrt " + got_wrt();
        else if (own_tls != m_own_tls.end())
            out += own_tls_name(own_tls->second) + " wrt ..gottpoff";
        else if (tls != m_tls_got.end())
            out += "got_" + hex(v);
        else if (ifunc != m_ifunc_slot.end() && !label(ifunc->second).empty())
            out += "ifunc_slot_" + hex(ifunc->second);
        else if (insn.has_mem && v == insn.mem && m_got_copy.count(v))
            out += "got_" + hex(v);
        else if (!name.empty())
            out += name;
        else
            out.append(text, i, end - i);
        i = end;
    }
    if (m_bits == 64 && insn.len == 10 && insn.bytes[0] >= 0x48 && insn.bytes[0] <= 0x4F && insn.bytes[1] >= 0xB8
        && insn.bytes[1] <= 0xBF) {
        size_t comma = out.find(", ");
        if (comma != std::string::npos)
            out.insert(comma + 2, "qword ");
    }
    // Its short form, the sign-extended 32 bits (REX.W C7 /0): for a
    // label NASM writes the ten-byte form unless told the width.
    if (m_bits == 64 && insn.len == 7 && insn.bytes[0] >= 0x48 && insn.bytes[0] <= 0x4F && insn.bytes[1] == 0xC7
        && (insn.bytes[2] & 0xF8) == 0xC0) {
        size_t comma = out.find(", ");
        const char next = comma == std::string::npos || comma + 2 >= out.size() ? '\0' : out[comma + 2];
        if (next && !std::isdigit(static_cast<unsigned char>(next)) && next != '-' && out.compare(comma + 2, 6, "dword ") != 0)
            out.insert(comma + 2, "dword ");
    }
    return out;
}

// A section name as NASM can read it: the file may name a section with
// blanks, a ';' or a line break, which would cut or split the line.
std::string section_name(const std::string& name)
{
    std::string s = name.empty() ? "_" : name;
    for (auto& c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && !std::strchr("._-$@", c))
            c = '_';
    return s;
}

// Where the section's own content starts: the linker puts the library
// objects it copies in (and the padding between them) first.
uint64_t Writer::first_own(const Sec& sec) const
{
    uint64_t a = sec.addr;
    const uint64_t end = sec.addr + sec.size;
    while (!sec.in_file && a < end) {
        if (m_copy.count(a)) {
            a += copy_size(a);
            continue;
        }
        auto next = m_copy.upper_bound(a);
        if (next == m_copy.end() || next->first >= end || m_names.count(a))
            break;
        auto named = m_names.upper_bound(a);
        if (named != m_names.end() && named->first < next->first)
            break;
        a = next->first;
    }
    return std::min(a, end);
}

std::string Writer::section_line(const Sec& sec) const
{
    std::string s = "section " + section_name(sec.name);
    bool standard = sec.name == ".text" || sec.name == ".data" || sec.name == ".rodata" || sec.name == ".bss";
    if (!standard) {
        s += sec.note ? " note" : sec.in_file ? " progbits" : " nobits";
        s += " alloc";
        s += sec.exec ? " exec" : " noexec";
        s += sec.write ? " write" : " nowrite";
        if (sec.tls)
            s += " tls";
        // Constructor arrays are read as one run of pointers: padding
        // between the runtime's entries and these would be called. The
        // thread-local segment takes its alignment from its sections, and
        // the code's fixed offsets from the thread pointer follow from it.
        if (m_compiled)
            s += " align=" + std::to_string(sec.array || sec.tls ? std::max<uint64_t>(sec.align, 1) : std::max<uint64_t>(sec.align, 16));
    }
    // Without the section's own alignment the linker would place it after
    // its predecessor with NASM's default, and every later address moves.
    // Thread-local sections keep their own: it sets the TLS segment's; so
    // do notes, which follow the program headers.
    if (!m_compiled) {
        // Unpaged segments take the largest alignment of their sections.
        bool own = sec.tls || sec.note || sec.joined || unpaged(m_layout);
        // After copied library objects, no more than the section had.
        uint64_t start = first_own(sec);
        uint64_t align = own ? std::max<uint64_t>(sec.align, 1) : alignment_for(start);
        if (!own && start != sec.addr)
            align = std::min(align, std::max<uint64_t>(sec.align, 1));
        if (align != default_alignment(sec.name))
            s += " align=" + std::to_string(align);
    } else if (standard && sec.align > default_alignment(sec.name)) {
        s += " align=" + std::to_string(sec.align);
    }
    return s;
}

// A function at an even address stays at one: C++ marks a pointer to a
// virtual member function by the lowest bit. A jump target inside a
// function needs no such care.
bool Writer::aligned_start(uint64_t addr) const
{
    if (!m_compiled || addr % 2)
        return false;
    auto named = m_names.find(addr);
    return named != m_names.end() && !named->second.empty()
        && (named->second.front().rfind("L_", 0) != 0 || m_address_taken.count(addr));
}

// The code of a C program is laid out anew: what lies between a jump and
// its target keeps its size, except that gaps the source leaves to cc
// vanish, each "align 2" before a function may add a byte, and jumps
// written near grow. A jump stays short when its distance with every such
// byte added still fits; widening one can push others out of range, so
// this repeats until none changes. Every size is then fixed: NASM has
// nothing left to choose, and each pass over the source lays it out alike.
void Writer::size_jumps(const std::set<uint64_t>& as_bytes)
{
    m_short.clear();
    if (!m_compiled)
        return;
    struct Jump {
        size_t at, to;
        uint8_t grow; // from the short to the near form
        bool near;
    };
    for (const auto& sec : m_secs) {
        if (!sec.exec || !sec.in_file)
            continue;
        const uint64_t end = sec.addr + sec.size;
        std::vector<uint64_t> addrs;
        std::vector<uint32_t> size, aligns; // aligns: written before or at the instruction
        std::vector<std::pair<size_t, uint64_t>> wanted; // instruction index, target
        uint32_t al = 0;
        for (uint64_t a = m_code.next(sec.addr); a < end;) {
            const Code c = m_code.at(a);
            if (aligned_start(a))
                ++al;
            const uint64_t off = sec.off + (a - sec.addr);
            const uint8_t* b = off + c.len <= m_img.m_data.size() ? m_img.m_data.data() + off : nullptr;
            uint8_t op = b ? short_jump_opcode(b, c.len) : 0;
            bool bnd_jmp = op == 0xEB && std::find(b, b + c.len - 2, 0xF2) != b + c.len - 2; // NASM has no short form
            if (op && !bnd_jmp && !as_bytes.count(a)) {
                uint64_t target = a + c.len + uint64_t(int64_t(int8_t(b[c.len - 1])));
                wanted.emplace_back(addrs.size(), target);
            }
            addrs.push_back(a);
            size.push_back(c.len);
            aligns.push_back(al);
            a = m_code.next(a + c.len);
        }
        std::vector<Jump> jumps;
        for (const auto& [at, target] : wanted) {
            uint8_t op = m_img.m_data[sec.off + (addrs[at] - sec.addr) + size[at] - 2];
            Jump j { at, 0, uint8_t(op == 0xEB ? 3 : 4), false };
            auto to = std::lower_bound(addrs.begin(), addrs.end(), target);
            // Only a target among the instructions written here is placed
            // by this section's layout.
            j.near = to == addrs.end() || *to != target || m_far.count(addrs[at]) || m_plt.count(target)
                || m_ifunc_stub.count(target) || label(target).empty();
            j.to = size_t(to - addrs.begin());
            if (j.near)
                size[at] += j.grow;
            jumps.push_back(j);
        }
        std::vector<uint64_t> pos(addrs.size());
        for (bool changed = true; changed;) {
            changed = false;
            uint64_t p = 0;
            for (size_t i = 0; i < addrs.size(); ++i) {
                pos[i] = p;
                p += size[i];
            }
            for (auto& j : jumps) {
                if (j.near)
                    continue;
                const uint64_t from = pos[j.at] + size[j.at];
                bool fits = j.to > j.at ? pos[j.to] - from + (aligns[j.to] - aligns[j.at]) <= 127
                                        : from - pos[j.to] + (aligns[j.at] - aligns[j.to]) <= 128;
                if (!fits) {
                    j.near = true;
                    size[j.at] += j.grow;
                    changed = true;
                }
            }
        }
        for (const auto& j : jumps)
            if (!j.near)
                m_short.push_back(addrs[j.at]);
    }
    std::sort(m_short.begin(), m_short.end());
}

bool Writer::widen_jumps(std::set<uint64_t>* refused)
{
    bool any = false;
    if (!m_compiled)
        return false;
    for (auto it = refused->begin(); it != refused->end();) {
        Code c = m_code.at(*it);
        uint64_t off = 0;
        bool jump = c.len && m_img.addr_to_off(*it, &off) && off + c.len <= m_img.m_data.size()
            && short_jump_opcode(m_img.m_data.data() + off, c.len);
        if (jump && m_far.insert(*it).second) {
            it = refused->erase(it);
            any = true;
        } else {
            ++it;
        }
    }
    return any;
}

void Writer::emit_all(const std::set<uint64_t>& as_bytes, LineMap* lines)
{
    size_jumps(as_bytes);
    m_line = 0;
    m_emitted.clear();
    m_unproven.clear();
    m_unproven_count = 0;
    lines->clear();

    open_after_image();
    line(m_bits == 16 ? "bits 16" : m_bits == 32 ? "bits 32" : "bits 64");
    if (m_flat) {
        line("org 0x" + hex(m_org));
    } else {
        std::set<std::string> globals;
        if (m_compiled) {
            globals.insert("main");
            // The linker makes a slot only for a global symbol.
            for (uint64_t at : own_tls_addresses())
                globals.insert(own_tls_name(at));
            for (const auto& name : exported_labels())
                globals.insert(name);
        } else {
            auto it = m_names.find(m_img.m_entry);
            if (it != m_names.end())
                globals.insert(it->second.begin(), it->second.end());
            for (uint64_t at : { m_init, m_fini })
                if (auto n = m_names.find(at); m_own_addresses && n != m_names.end())
                    for (const char* name : { "_init", "_fini" })
                        if (std::find(n->second.begin(), n->second.end(), name) != n->second.end())
                            globals.insert(name);
            for (const auto& name : exported_labels())
                globals.insert(name);
        }
        for (const auto& g : globals)
            line("global " + g);
        for (const auto& u : extern_order())
            line("extern " + nasm_name(u) + (m_weak.count(u) ? ":weak" : ""));
    }
    // Code comes after the data it reads: NASM sizes an instruction that
    // names a label it has not yet seen as if it were absolute, one byte
    // too long, and the correction costs a whole extra pass over the
    // source. The sections are declared first, in the file's order, so the
    // object keeps that order.
    std::vector<const Sec*> order;
    for (const auto& sec : m_secs)
        if (m_flat || !sec.exec)
            order.push_back(&sec);
    for (const auto& sec : m_secs)
        if (!m_flat && sec.exec)
            order.push_back(&sec);
    bool declared = !std::equal(order.begin(), order.end(), m_secs.begin(), [](const Sec* a, const Sec& b) { return a == &b; });
    if (declared) {
        line("");
        for (const auto& sec : m_secs)
            line(section_line(sec));
    }
    for (const Sec* s : order) {
        const Sec& sec = *s;
        line("");
        if (!m_flat)
            line(declared ? "section " + section_name(sec.name) : section_line(sec));
        if (sec.tls && !sec.in_file) {
            emit_tbss(sec);
            continue;
        }
        if (sec.array) {
            emit_array(sec);
            continue;
        }
        emit_section(sec, as_bytes, lines);
        uint64_t end = sec.addr + sec.size;
        end_labels_at(end);
        if (auto stop = m_stop_names.find(end); stop != m_stop_names.end() && bounded_section(end, true) == &sec
            && m_emitted.insert(stop->second).second)
            line(stop->second + ":");
        // (Nor where the library objects the linker copies in start: the
        // names there are the library's.)
        bool next_starts_there = std::any_of(m_secs.begin(), m_secs.end(), [&](const Sec& other) { return other.addr == end; });
        if (!next_starts_there && !m_copy.count(end))
            labels_at(end);
    }
    if (!m_flat)
        emit_own_slots();
    for (const auto& l : m_unwind)
        line(l);
    if (relinked_in_place() && !m_plt.empty()) {
        line("");
        line(std::string("section ") + kStubNames + " progbits alloc exec nowrite align=16");
        for (const auto& [stub, name] : m_plt)
            line("    jmp " + nasm_name(name) + " wrt ..plt");
    }
    // The stack's permissions come from this marker (without it the linker
    // makes the stack executable), and its header counts among those that
    // the first loaded sections follow.
    int stack = m_flat ? -1 : stack_flags(m_layout);
    if (stack >= 0) {
        line("");
        line(std::string("section .note.GNU-stack noalloc ") + (stack & 1 ? "exec" : "noexec") + " nowrite progbits");
    }
    emit_after_image();
}

// A number left in an operand (or in the bytes of an instruction written
// as db) that is an address of the original program: cc places everything
// anew, so it would point elsewhere. In position-independent code only a
// RIP-relative operand or a branch target is an address.
void Writer::note_unproven(const dis::Insn& insn, const std::string& text, bool as_bytes)
{
    auto in_image = [&](uint64_t v) { return in_original(v); };
    const std::string& t = as_bytes ? insn.text : text;
    uint64_t found = 0;
    if (as_bytes && insn.has_target && !m_plt.count(insn.target) && in_image(insn.target))
        found = insn.target;
    for (size_t i = 0; !found && (i = t.find("0x", i)) != std::string::npos; i += 2) {
        if (i > 0 && (std::isalnum(static_cast<unsigned char>(t[i - 1])) || t[i - 1] == '-'))
            continue;
        uint64_t v = std::strtoull(t.c_str() + i + 2, nullptr, 16);
        // A RIP-relative operand is an address wherever it points (the end
        // of a section the linker makes, say): cc moves it.
        bool rip = i >= 4 && t.compare(i - 4, 4, "rel ") == 0;
        bool address = !m_pic || rip || (insn.has_target && v == insn.target);
        if (v > 255 && address && (in_image(v) || rip) && !(insn.has_target && m_plt.count(v)))
            found = v;
    }
    if (!found)
        found = offset_table_number(insn);
    if (found)
        unproven(found);
}

namespace {

// The 64-bit immediate of "mov r64, imm64", when insn is one.
bool wide_immediate(const dis::Insn& insn, uint64_t* value)
{
    if (insn.len != 10 || (insn.bytes[0] & 0xF8) != 0x48 || (insn.bytes[1] & 0xF8) != 0xB8)
        return false;
    *value = numfmt::le_value(insn.bytes + 2, 8);
    return true;
}

} // namespace

uint64_t Writer::offset_table_number(const dis::Insn& insn)
{
    uint64_t k = 0;
    const uint64_t table = offset_table();
    if (!table || !wide_immediate(insn, &k))
        return 0;
    if (loads_table_base(insn.addr, k))
        return table;
    return large_model() && in_original(table + k) ? table + k : 0;
}

// The number is the table's distance from an instruction a few bytes away.
bool Writer::loads_table_base(uint64_t addr, uint64_t value) const
{
    const uint64_t from = offset_table() - value;
    return m_code.count(from) && (from > addr ? from - addr : addr - from) < 64;
}

bool Writer::large_model()
{
    if (m_large_model < 0) {
        m_large_model = 0;
        for (const auto& [addr, code] : m_code) {
            uint64_t v = 0;
            if (code.len == 10 && offset_table() && wide_immediate(insn_at(addr), &v) && loads_table_base(addr, v)) {
                m_large_model = 1;
                break;
            }
        }
    }
    return m_large_model == 1;
}

bool Writer::in_original(uint64_t v) const
{
    for (const auto& s : m_img.m_sections)
        if (s.addr && v >= s.addr && v - s.addr < s.size)
            return true;
    return false;
}

void Writer::unproven(uint64_t value)
{
    if (m_unproven.size() < 3)
        m_unproven.emplace_back(m_line + 1, value);
    ++m_unproven_count;
}

void Writer::emit_instruction(const dis::Insn& insn, const std::set<uint64_t>& as_bytes, LineMap* lines)
{
    if (aligned_start(insn.addr) && m_emitted.count(m_names.at(insn.addr).front()) == 0)
        line("    align 2");
    labels_at(insn.addr);
    lines->add(m_line + 1, insn.addr);
    std::string text;
    bool bytes = false;
    std::string written = instruction_line(insn, as_bytes.count(insn.addr) != 0, &text, &bytes);
    if (m_compiled)
        note_unproven(insn, text, bytes);
    line(written);
    if (auto after = m_after.find(insn.addr); after != m_after.end())
        line(after->second + ":");
}

std::string Writer::instruction_line(const dis::Insn& insn, bool as_bytes, std::string* text, bool* bytes) const
{
    bool force_bytes = false;
    *text = rewrite(insn, &force_bytes);
    bool multi_operand_nop = insn.text.rfind("nop ", 0) == 0 && insn.text.find(", ") != std::string::npos;
    auto spelled = m_spelling.find(insn.addr);
    if (spelled != m_spelling.end() && !as_bytes) {
        *text = spelled->second;
        force_bytes = multi_operand_nop = false;
    }
    *bytes = force_bytes || multi_operand_nop || as_bytes;
    if (!*bytes)
        return "    " + pad(*text) + "; " + hex(insn.addr);
    std::string db = "db ";
    for (int i = 0; i < insn.len; ++i)
        db += (i ? ", " : "") + byte_item(insn.bytes[i]);
    return "    " + pad(db) + "; " + hex(insn.addr) + "  " + *text;
}

// The slots of the linker's table that the code reads, and for indirect
// functions of the program a stub each that jumps through a slot of its
// own. cc's linker would make IRELATIVE relocations only for functions it
// is told are indirect, which NASM cannot say; so a constructor that runs
// before all others (the pre-initialisation array) calls each resolver.
// It also fills the slots that hold a library's thread-local variable as
// an offset from the thread pointer: NASM cannot mark an import as
// thread-local, which the linker wants for such a reference, so the offset
// is taken from where the variable lies in this thread.
void Writer::emit_own_slots()
{
    const bool is64 = m_bits == 64;
    const std::string word = is64 ? "    dq " : "    dd ";
    std::set<uint64_t> resolvers;
    for (const auto* m : { &m_ifunc_stub, &m_ifunc_slot })
        for (const auto& [at, resolver] : *m)
            if (!label(resolver).empty())
                resolvers.insert(resolver);
    std::map<uint64_t, std::string> tls;
    for (const auto& [slot, name] : m_tls_got)
        if (m_used.count("dlsym") && is64)
            tls.emplace(slot, name);
    if (m_got_copy.empty() && resolvers.empty() && tls.empty())
        return;
    line("");
    line(std::string("section .data.got_copy progbits alloc noexec write align=") + (is64 ? "8" : "4"));
    for (const auto& [slot, value] : m_got_copy) {
        line("got_" + hex(slot) + ":");
        std::string held = got_copy_value(slot);
        if (held.rfind("0x", 0) == 0)
            unproven(value);
        line(word + held);
    }
    for (const auto& [slot, name] : tls) {
        line("got_" + hex(slot) + ":");
        line(word + "0");
        line("tls_name_" + hex(slot) + ":");
        line("    db \"" + name + "\", 0");
    }
    for (uint64_t r : resolvers) {
        line("ifunc_slot_" + hex(r) + ":");
        line(word + "0");
    }
    if (resolvers.empty() && tls.empty())
        return;
    line("");
    line("section .text");
    for (uint64_t r : resolvers) {
        line("ifunc_" + hex(r) + ":");
        line(std::string("    jmp ") + (is64 ? "[rel " : "[") + "ifunc_slot_" + hex(r) + "]");
    }
    // Called with the stack aligned as at any call: one push (64-bit) or
    // twelve bytes (32-bit) keep it so for the calls.
    line("own_slots_setup:");
    line(is64 ? "    push rbx" : "    sub esp, 12");
    for (uint64_t r : resolvers) {
        line("    call " + label(r));
        line(std::string("    mov ") + (is64 ? "[rel " : "[") + "ifunc_slot_" + hex(r) + "], " + (is64 ? "rax" : "eax"));
    }
    for (const auto& [slot, name] : tls) {
        line("    xor edi, edi"); // RTLD_DEFAULT
        line("    lea rsi, [rel tls_name_" + hex(slot) + "]");
        line("    call dlsym wrt ..plt");
        line("    sub rax, [fs:0]");
        line("    mov [rel got_" + hex(slot) + "], rax");
    }
    line(is64 ? "    pop rbx" : "    add esp, 12");
    line("    ret");
    line("");
    line(std::string("section .preinit_array preinit_array alloc noexec write align=") + (is64 ? "8" : "4"));
    line(word + "own_slots_setup");
}

void Writer::emit_tbss(const Sec& sec)
{
    uint64_t a = sec.addr;
    for (uint64_t next : own_tls_addresses()) {
        if (next < sec.addr || next >= sec.addr + sec.size)
            continue;
        if (next > a)
            line("    resb " + std::to_string(next - a));
        if (m_emitted.insert(own_tls_name(next)).second)
            line(own_tls_name(next) + ":");
        a = next;
    }
    line("    resb " + std::to_string(sec.addr + sec.size - a));
}

void Writer::emit_array(const Sec& sec)
{
    // Its bounds as the carried C library's start code names them (that
    // code never runs in the rebuild, which starts as cc's start files do).
    labels_at(sec.addr);
    for (uint64_t slot : m_own_slots) {
        std::string target = label(m_relative.at(slot));
        if (slot >= sec.addr && slot < sec.addr + sec.size && !target.empty())
            line((m_bits == 64 ? "    dq " : "    dd ") + target);
    }
    const uint64_t end = sec.addr + sec.size;
    end_labels_at(end);
    if (std::none_of(m_secs.begin(), m_secs.end(), [&](const Sec& other) { return other.addr == end; }))
        labels_at(end);
}

void Writer::emit_section(const Sec& sec, const std::set<uint64_t>& as_bytes, LineMap* lines)
{
    const uint64_t end = sec.addr + sec.size;
    const bool code = sec.exec && sec.in_file;
    auto next_above = [&](const auto& map, uint64_t a) {
        auto it = map.upper_bound(a);
        return it == map.end() ? end : std::min<uint64_t>(it->first, end);
    };

    // The next instruction at or after a; a only grows, so the search
    // through a long data run is done once, not once per line of it.
    uint64_t next_code = sec.addr;
    auto code_from = [&](uint64_t a) {
        if (next_code < a)
            next_code = m_code.next(a);
        return std::min(next_code, end);
    };

    uint64_t a = sec.addr;
    bool skipped = false; // bytes before a that the source leaves out
    while (a < end) {
        Code insn = code ? m_code.at(a) : Code();
        if (insn.len) {
            emit_instruction(insn_at(a), as_bytes, lines);
            a += insn.len;
            continue;
        }
        if (sec.exec && m_compiled) {
            // cc brings the C runtime's own code back.
            a = code_from(a + 1);
            continue;
        }
        const uint64_t word = m_bits == 64 ? 8 : 4;
        if (sec.in_file && a + word <= end && (m_relative.count(a) || m_absym.count(a))) {
            auto abs = m_absym.find(a);
            std::string name = abs != m_absym.end() ? nasm_name(abs->second) : address_name(m_relative.at(a));
            auto addend = m_addend.find(a);
            if (abs != m_absym.end() && addend != m_addend.end())
                name += addend->second < 0 ? " - " + std::to_string(0 - uint64_t(addend->second))
                                           : " + " + std::to_string(addend->second);
            // The labels come once the slot is known to be a pointer: a data
            // run would otherwise put its alignment between them and it.
            if (!name.empty()) {
                labels_at(a);
                line((word == 8 ? "    dq " : "    dd ") + name);
                a += word;
                continue;
            }
            // The loader would have put an address there; the bytes keep
            // only the old link's number.
            if (m_compiled && abs == m_absym.end() && program_data(a) && !runtime_data(a)) {
                labels_at(a);
                unproven(m_relative.at(a));
                emit_data(sec.off + (a - sec.addr), word);
                a += word;
                continue;
            }
        }
        // The loader puts there what the source cannot name.
        if (m_compiled && sec.in_file && m_unnamed_reloc.count(a) && a + word <= end && program_data(a)
            && !runtime_data(a)) {
            labels_at(a);
            const uint64_t off = sec.off + (a - sec.addr);
            unproven(off + word <= m_img.m_data.size() ? numfmt::le_value(&m_img.m_data[off], size_t(word)) : 0);
            emit_data(off, word);
            a += word;
            continue;
        }
        if (m_copy.count(a)) {
            // The library's object: the linker puts it elsewhere. Rebuilt
            // through cc, its room stays, so that what follows keeps its
            // offset and an aligned load its alignment.
            const uint64_t size = std::min(copy_size(a), end - a);
            if (m_compiled)
                line((sec.in_file ? "    times " : "    resb ") + std::to_string(size) + (sec.in_file ? " db 0" : ""));
            skipped = !m_compiled;
            a += size;
            continue;
        }
        auto table = m_jtab.find(a);
        if (table != m_jtab.end()) {
            labels_at(a);
            std::string base = label(a);
            for (uint64_t t : table->second) {
                std::string target = label(t);
                if (target.empty() || base.empty()) {
                    if (m_compiled)
                        unproven(t);
                    line("    dd " + std::to_string(int64_t(t - a)));
                }
                else
                    line("    dd " + target + " - " + base);
            }
            a += 4 * table->second.size();
            continue;
        }

        // The section keeps its alignment, so every byte written keeps its
        // offset from the one before, and an object its alignment. Only
        // after a stretch left to the linker is the offset lost: the next
        // label gets back the alignment its address had. Anywhere else an
        // alignment could move a field away from its object.
        if (m_compiled && skipped && m_names.count(a)) {
            uint64_t k = 1;
            for (uint64_t c = 2; c <= std::max<uint64_t>(sec.align, 16) && c <= 4096; c *= 2)
                if (a % c == 0)
                    k = c;
            if (k > 1)
                line((sec.in_file ? "    align " : "    alignb ") + std::to_string(k));
            skipped = false;
        }
        labels_at(a);
        uint64_t run_end = std::min({ end, next_above(m_names, a), next_above(m_jtab, a), next_above(m_copy, a) });
        if (code)
            run_end = std::min(run_end, code_from(a + 1));
        run_end = std::min({ run_end, next_above(m_relative, a), next_above(m_absym, a), next_above(m_unnamed_reloc, a) });
        if (sec.in_file && m_compiled && !m_pic && !sec.exec) {
            // At a fixed address pointers carry no relocation: a word that
            // is an address of the original but was not proven a pointer
            // keeps its old value, whatever its bytes look like. (A static
            // program's carried C library data is not counted: the library
            // is linked again and never reads it.)
            for (uint64_t w = (a + word - 1) / word * word; w + word <= run_end; w += word) {
                const uint64_t off = sec.off + (w - sec.addr);
                if (off + word > m_img.m_data.size())
                    break;
                const uint64_t v = numfmt::le_value(&m_img.m_data[off], size_t(word));
                if (v > 0xFFFF && in_original(v) && program_data(w) && !runtime_data(w))
                    unproven(v);
            }
        }
        if (sec.in_file)
            emit_data(sec.off + (a - sec.addr), run_end - a);
        else if (m_compiled || !m_copy.count(run_end) || m_names.count(a))
            line("    resb " + std::to_string(run_end - a));
        else // padding between the library objects the linker copies in,
             // which it puts there itself
            skipped = true;
        a = run_end;
    }
}

void Writer::emit_data(uint64_t off, uint64_t n)
{
    const auto& data = m_img.m_data;
    if (off >= data.size())
        return;
    n = std::min<uint64_t>(n, data.size() - off);
    const uint8_t* p = data.data() + off;
    auto zeros_from = [&](uint64_t i) {
        uint64_t z = 0;
        while (i + z < n && p[i + z] == 0)
            ++z;
        return z;
    };
    uint64_t i = 0;
    while (i < n) {
        uint64_t zeros = zeros_from(i);
        if (zeros >= kZeroRun) {
            line("    times " + std::to_string(zeros) + " db 0");
            i += zeros;
            continue;
        }
        uint64_t j = std::min<uint64_t>(i + kChunk, n);
        if (printable(p[i])) {
            uint64_t t = i;
            while (t < n && t - i < kMaxText && (printable(p[t]) || p[t] == 0x09 || p[t] == 0x0A))
                ++t;
            if (t < n && p[t] == 0)
                ++t;
            if (t - i > kChunk)
                j = t;
        }
        for (uint64_t q = i + 1; q < j; ++q) {
            if (q + kZeroRun <= n && zeros_from(q) >= kZeroRun) {
                j = q;
                break;
            }
        }
        std::string items;
        for (uint64_t k = i; k < j;) {
            uint64_t s = k;
            while (s < j && printable(p[s]) && p[s] != '"')
                ++s;
            if (!items.empty())
                items += ", ";
            if (s - k >= 3) {
                items += '"' + std::string(reinterpret_cast<const char*>(p + k), s - k) + '"';
                k = s;
            } else {
                items += byte_item(p[k]);
                ++k;
            }
        }
        line("    db " + items);
        i = j;
    }
}

} // namespace reasm
